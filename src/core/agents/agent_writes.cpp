#include "core/agents/agent_writes.h"

using namespace Qt::StringLiterals;

namespace quorl {

QString toName(AgentWrites value)
{
    switch (value) {
    case AgentWrites::off:
        return u"off"_s;
    case AgentWrites::ask:
        return u"ask"_s;
    case AgentWrites::allow:
        return u"allow"_s;
    }
    return u"ask"_s;
}

std::optional<AgentWrites> agentWritesFromName(QStringView name)
{
    for (AgentWrites value : {AgentWrites::off, AgentWrites::ask, AgentWrites::allow}) {
        if (name == toName(value))
            return value;
    }
    return std::nullopt;
}

QString titleOf(AgentWrites value)
{
    switch (value) {
    case AgentWrites::off:
        return u"Off"_s;
    case AgentWrites::ask:
        return u"Ask every time"_s;
    case AgentWrites::allow:
        return u"Allow without asking"_s;
    }
    return {};
}

QString explanationOf(AgentWrites value)
{
    switch (value) {
    case AgentWrites::off:
        return u"Agents can only read."_s;
    case AgentWrites::ask:
        return u"quorl shows each change and runs it only after you approve it."_s;
    case AgentWrites::allow:
        return u"quorl runs requested changes at once. Git hooks and filters of the repository run without your review."_s;
    }
    return {};
}

AgentWrites parseAgentWrites(const Json *value)
{
    if (!value || !value->is_string())
        return AgentWrites::ask;
    return agentWritesFromName(fromStd(value->get_ref<const std::string &>())).value_or(AgentWrites::ask);
}

}  // namespace quorl
