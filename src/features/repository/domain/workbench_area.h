#pragma once

// The areas of a repository window and the sections shown in them.

#include <QString>

namespace quorl {

struct WindowUi;

enum class WorkbenchArea { repository, pipelines, agents };
enum class WorkbenchSection { changes, history, pipelines, sessions, activity };

// Agents while sessions or activity is shown, else pipelines while pipelines is, else repository.
WorkbenchArea currentArea(const WindowUi &ui);
// The section the window shows now.
WorkbenchSection currentSection(const WindowUi &ui);

}  // namespace quorl
