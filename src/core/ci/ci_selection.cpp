/*
 * Converts the pipeline selection and the log position to JSON and back, field by field. Writing
 * puts out the values as they are; reading enforces the types and limits, since the saved text may
 * hold anything. The two readers differ in strictness: a selection throws on a text member of the
 * wrong type, while a log position is given up only when its key is unusable. Both share small
 * helpers for members that need more than a plain lookup.
 */
#include "core/ci/ci_selection.h"

#include "core/state/errors.h"

#include <algorithm>
#include <limits>
#include <string>

using namespace Qt::StringLiterals;

namespace quorl {

namespace {

// Absent and null both read as empty, which stands for "not set"; any other non-text value throws
// and names the member.
QString selectionText(const Json &object, const char *key)
{
    const Json *value = jsonMember(object, key);
    if (!value || value->is_null())
        return {};
    if (!value->is_string())
        throw FormatError(u"The saved CI selection has a malformed \""_s + QString::fromLatin1(key) + u"\"."_s);
    return fromStd(value->get_ref<const std::string &>());
}

// An integer member clamped to low..high (integers beyond 64 bits too); none for any other value.
std::optional<qint64> clampedInteger(const Json &object, const char *key, qint64 low, qint64 high)
{
    const Json *value = jsonMember(object, key);
    if (!value || !value->is_number_integer())
        return std::nullopt;
    // Compared as unsigned before narrowing, because a value above the signed range would turn
    // negative in a cast: 18446744073709551615 with a high of 16777216 gives 16777216. This needs
    // a high that is not negative.
    if (value->is_number_unsigned()) {
        const auto u = value->get<std::uint64_t>();
        return u > std::uint64_t(high) ? high : std::max(low, qint64(u));
    }
    return std::clamp(value->get<qint64>(), low, high);
}

}  // namespace

Json CiSelection::toJson() const
{
    Json downstreamIds = Json::array();
    for (const QString &id : downstream)
        downstreamIds.push_back(toStd(id));
    Json out = Json::object();
    appendJsonMember(out, "host", toStd(host));
    appendJsonMember(out, "project", toStd(project));
    appendJsonMember(out, "account", toStd(account));
    appendJsonMember(out, "ref", toStd(ref));
    appendJsonMember(out, "sha", toStd(sha));
    appendJsonMember(out, "status", toStd(status));
    appendJsonMember(out, "actor", toStd(actor));
    appendJsonMember(out, "event", toStd(event));
    appendJsonMember(out, "workflow", toStd(workflow));
    appendJsonMember(out, "runId", toStd(runId));
    appendJsonMember(out, "jobId", toStd(jobId));
    appendJsonMember(out, "provider", toStd(toName(provider)));
    // An unset attempt is written as null, which is not a positive integer, so reading leaves it
    // unset again.
    appendJsonMember(out, "attempt", attempt ? Json(*attempt) : Json(nullptr));
    appendJsonMember(out, "downstream", std::move(downstreamIds));
    return out;
}

CiSelection CiSelection::fromJson(const Json &value)
{
    CiSelection selection;
    if (value.is_null())
        return selection;
    if (!value.is_object())
        throw FormatError(u"The saved CI selection is not an object."_s);
    selection.host = selectionText(value, "host");
    selection.project = selectionText(value, "project");
    selection.account = selectionText(value, "account");
    selection.ref = selectionText(value, "ref");
    selection.sha = selectionText(value, "sha");
    selection.status = selectionText(value, "status");
    selection.actor = selectionText(value, "actor");
    selection.event = selectionText(value, "event");
    selection.workflow = selectionText(value, "workflow");
    selection.runId = selectionText(value, "runId");
    selection.jobId = selectionText(value, "jobId");
    // Everything but the exact text "github" becomes gitlab, including a missing provider.
    selection.provider = jsonString(value, "provider") == u"github"_s ? CiProvider::github : CiProvider::gitlab;
    // Zero and negative attempts are ignored, which keeps the field either unset or positive.
    if (const std::optional<qint64> attempt = jsonInt(value, "attempt"); attempt && *attempt > 0)
        selection.attempt = attempt;
    if (const Json *ids = jsonMember(value, "downstream"); ids && ids->is_array()) {
        for (const Json &id : *ids) {
            // The limit counts accepted ids, not array entries: with 3 unusable entries at the
            // front, reading goes on to the 15th entry before it stops at 12.
            if (selection.downstream.size() == downstreamLimit)
                break;
            if (!id.is_string())
                continue;
            QString text = fromStd(id.get_ref<const std::string &>());
            if (isCiIdentifier(text))
                selection.downstream.append(std::move(text));
        }
    }
    return selection;
}

Json CiLogPosition::toJson() const
{
    Json choices = Json::object();
    for (auto it = overrides.cbegin(); it != overrides.cend(); ++it)
        appendJsonMember(choices, toStd(it.key()), it.value());
    Json out = Json::object();
    appendJsonMember(out, "key", toStd(key));
    appendJsonMember(out, "query", toStd(query));
    appendJsonMember(out, "match", match);
    appendJsonMember(out, "line", line);
    appendJsonMember(out, "atEnd", atEnd);
    appendJsonMember(out, "overrides", std::move(choices));
    return out;
}

std::optional<CiLogPosition> CiLogPosition::fromJson(const Json &value)
{
    if (!value.is_object())
        return std::nullopt;
    const std::optional<QString> key = jsonString(value, "key");
    // The key ties the position to one job log, so without it the other members have no meaning
    // and nothing is returned.
    if (!key || key->isEmpty() || key->size() > keyLimit)
        return std::nullopt;
    CiLogPosition position;
    position.key = *key;
    // A query that is too long is dropped whole, not cut, because a shortened text would search
    // for something else. 201 characters leave it empty.
    if (const std::optional<QString> query = jsonString(value, "query"); query && query->size() <= queryLimit)
        position.query = *query;
    // A number out of range is clamped and a non-integer takes the default: match 2000000 becomes
    // 1048576, match -7 becomes -1, and match 1.5 also ends as -1.
    position.match = clampedInteger(value, "match", -1, matchLimit).value_or(-1);
    position.line = clampedInteger(value, "line", 0, lineLimit).value_or(0);
    position.atEnd = jsonBool(value, "atEnd") == true;
    if (const Json *choices = jsonMember(value, "overrides"); choices && choices->is_object()) {
        qsizetype taken = 0;
        // Unlike the downstream ids, every member counts towards the limit, even one that is not a
        // boolean and is skipped, so at most 2000 members are visited.
        for (auto it = choices->begin(); it != choices->end() && taken < overrideLimit; ++it, ++taken) {
            if (it.value().is_boolean())
                position.overrides.insert(fromStd(it.key()), it.value().get<bool>());
        }
    }
    return position;
}

}  // namespace quorl
