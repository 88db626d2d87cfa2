/*
 * Maps the agent write setting to its name, title and explanation through one table each, and
 * reads the setting from JSON. Parsing matches names only, so titles and explanations can be
 * reworded without changing how a value is read.
 */
#include "core/agents/agent_writes.h"

#include "core/state/enum_names.h"

using namespace Qt::StringLiterals;

namespace quorl {

const Named<AgentWrites> agentWritesNames[] = {
    {AgentWrites::off, u"off"_s},
    {AgentWrites::ask, u"ask"_s},
    {AgentWrites::allow, u"allow"_s},
};

QString toName(AgentWrites value) { return nameIn(agentWritesNames, value, u"ask"_s); }

std::optional<AgentWrites> agentWritesFromName(QStringView name) { return valueIn(agentWritesNames, name); }

const Named<AgentWrites> agentWritesTitles[] = {
    {AgentWrites::off, u"Off"_s},
    {AgentWrites::ask, u"Ask every time"_s},
    {AgentWrites::allow, u"Allow without asking"_s},
};

QString titleOf(AgentWrites value) { return nameIn(agentWritesTitles, value); }

const Named<AgentWrites> agentWritesExplanations[] = {
    {AgentWrites::off, u"Agents can only read."_s},
    {AgentWrites::ask, u"quorl shows each change and runs it only after you approve it."_s},
    {AgentWrites::allow, u"quorl runs requested changes at once. Git hooks and filters of the repository run without your review."_s},
};

QString explanationOf(AgentWrites value) { return nameIn(agentWritesExplanations, value); }

AgentWrites parseAgentWrites(const Json *value)
{
    // The type check must come before get_ref, which throws when the value is not a string. A
    // missing value, a JSON true and an unknown name all give ask, so allow has to be spelled out.
    if (!value || !value->is_string())
        return AgentWrites::ask;
    return agentWritesFromName(fromStd(value->get_ref<const std::string &>())).value_or(AgentWrites::ask);
}

}  // namespace quorl
