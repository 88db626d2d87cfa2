#pragma once

// What the app does with the Git changes that coding agents ask for.

#include "core/storage/json.h"

#include <QString>
#include <QStringView>

#include <optional>

namespace quorl {

enum class AgentWrites { off, ask, allow };

QString toName(AgentWrites value);
std::optional<AgentWrites> agentWritesFromName(QStringView name);
QString titleOf(AgentWrites value);
QString explanationOf(AgentWrites value);

// The value whose name equals the JSON text exactly; ask for anything else (absent included).
AgentWrites parseAgentWrites(const Json *value);

}  // namespace quorl
