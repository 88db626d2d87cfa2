#pragma once

// Which area and section of a repository window its window state shows.

#include "shared/chrome/workbench_chrome.h"

namespace quorl {

struct WindowUi;

// Agents while sessions or activity is shown, else pipelines while pipelines is, else repository.
WorkbenchArea currentArea(const WindowUi &ui);
// The section the window shows now.
WorkbenchSection currentSection(const WindowUi &ui);

}  // namespace quorl
