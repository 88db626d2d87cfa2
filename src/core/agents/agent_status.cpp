/*
 * Turns agent statuses and providers into names and back, and gives status groups and providers
 * the labels users read. Names come from arrays indexed by the enum's value, labels from switches,
 * so rewording a label leaves the names alone.
 */
#include "core/agents/agent_status.h"

namespace quorl {

namespace {

// Must follow the order of AgentStatus, since toName indexes by the enum's value and
// agentStatusFromName casts the index back: "working" at index 3 is AgentStatus::working.
// Reordering just one side would silently shift both conversions.
constexpr std::array<const char *, 8> agentStatusNames = {"needsYou", "failed", "ready", "working",
                                                          "running",  "idle",   "ended", "unknown"};
constexpr std::array<const char *, 3> agentProviderNames = {"claudeCode", "codex", "claudeDesktop"};

}  // namespace

QString toName(AgentStatus status) { return QString::fromLatin1(agentStatusNames[std::size_t(status)]); }

std::optional<AgentStatus> agentStatusFromName(QStringView name)
{
    for (std::size_t i = 0; i < agentStatusNames.size(); ++i)
        if (name == QLatin1String(agentStatusNames[i]))
            return AgentStatus(i);
    // Unmatched text, such as "Ready" with a capital, ends here; AgentStatus::unknown is returned
    // only for the text "unknown".
    return std::nullopt;
}

QString labelOf(AgentStatusGroup group)
{
    switch (group) {
    case AgentStatusGroup::needsYou:
        return QStringLiteral("Needs you");
    case AgentStatusGroup::errors:
        return QStringLiteral("Errors");
    case AgentStatusGroup::working:
        return QStringLiteral("Working");
    case AgentStatusGroup::ready:
        return QStringLiteral("Ready");
    case AgentStatusGroup::idle:
        return QStringLiteral("Idle");
    case AgentStatusGroup::other:
        return QStringLiteral("Other");
    }
    return {};
}

QString toName(AgentProvider provider) { return QString::fromLatin1(agentProviderNames[std::size_t(provider)]); }

std::optional<AgentProvider> agentProviderFromName(QStringView name)
{
    for (std::size_t i = 0; i < agentProviderNames.size(); ++i)
        if (name == QLatin1String(agentProviderNames[i]))
            return AgentProvider(i);
    return std::nullopt;
}

QString labelOf(AgentProvider provider)
{
    switch (provider) {
    case AgentProvider::claudeCode:
        return QStringLiteral("Claude Code");
    case AgentProvider::codex:
        return QStringLiteral("Codex");
    case AgentProvider::claudeDesktop:
        return QStringLiteral("Claude Desktop");
    }
    return {};
}

}  // namespace quorl
