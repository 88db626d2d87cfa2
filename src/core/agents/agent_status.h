#pragma once

// How a coding agent is doing, the groups its statuses are counted in, and which product runs it.

#include <QString>
#include <QStringView>

#include <array>
#include <optional>

namespace quorl {

// In this order: glyphs pick their shape by it.
enum class AgentStatus { needsYou, failed, ready, working, running, idle, ended, unknown };

enum class AgentStatusGroup { needsYou, errors, working, ready, idle, other };

QString toName(AgentStatus status);
std::optional<AgentStatus> agentStatusFromName(QStringView name);
// "Needs you", "Errors", "Working", "Ready", "Idle", "Other"
QString labelOf(AgentStatusGroup group);

// How many agents stand in each group.
struct AgentStatusCounts {
    std::array<int, 6> counts{};

    int operator[](AgentStatusGroup group) const { return counts[std::size_t(group)]; }
    AgentStatusCounts with(AgentStatusGroup group, int count) const
    {
        AgentStatusCounts copy = *this;
        copy.counts[std::size_t(group)] = count;
        return copy;
    }
    bool operator==(const AgentStatusCounts &) const = default;
};

enum class AgentProvider { claudeCode, codex, claudeDesktop };

QString toName(AgentProvider provider);
std::optional<AgentProvider> agentProviderFromName(QStringView name);
// "Claude Code", "Codex", "Claude Desktop"
QString labelOf(AgentProvider provider);

}  // namespace quorl
