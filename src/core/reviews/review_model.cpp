#include "core/reviews/review_model.h"

#include "core/state/errors.h"

#include <QRegularExpression>
#include <QSet>

using namespace Qt::StringLiterals;

namespace quorl {

namespace {

const QRegularExpression imageName(u"\\.(png|jpe?g|webp|svg)\\z"_s, QRegularExpression::CaseInsensitiveOption);

[[noreturn]] void wrongDraftType(const char *key)
{
    throw FormatError(u"The saved review draft has a malformed \""_s + QString::fromLatin1(key) + u"\"."_s);
}

QString draftText(const Json &object, const char *key)
{
    const Json *value = jsonMember(object, key);
    if (!value || !value->is_string())
        wrongDraftType(key);
    return fromStd(value->get_ref<const std::string &>());
}

qint64 integerOf(const Json &value, const char *key)
{
    if (value.is_number_unsigned()) {
        const auto u = value.get<std::uint64_t>();
        if (u > std::uint64_t(std::numeric_limits<qint64>::max()))
            wrongDraftType(key);
        return qint64(u);
    }
    return value.get<qint64>();
}

std::optional<qint64> optionalLine(const Json &object, const char *key)
{
    const Json *value = jsonMember(object, key);
    if (!value || value->is_null())
        return std::nullopt;
    if (!value->is_number_integer())
        wrongDraftType(key);
    return integerOf(*value, key);
}

Json jsonLine(const std::optional<qint64> &line) { return line ? Json(*line) : Json(nullptr); }

// The version part of a key of this identity, or none for another account or project.
std::optional<QStringView> versionOfKey(QStringView key, const QString &prefix)
{
    if (!key.startsWith(prefix))
        return std::nullopt;
    return key.mid(prefix.size());
}

QStringView requestIdOfVersion(QStringView version)
{
    const qsizetype colon = version.indexOf(u':');
    return colon < 0 ? version : version.first(colon);
}

}  // namespace

bool draftOnChangedLine(QStringView patch, const InlineReviewDraft &draft, bool strictLines)
{
    static const QRegularExpression hunk(u"\\A@@ -(\\d+)(?:,\\d+)? \\+(\\d+)(?:,\\d+)? @@"_s);
    std::optional<qint64> oldLine;
    std::optional<qint64> newLine;
    for (QStringView line : patch.split(u'\n')) {
        if (line.isEmpty())
            continue;
        if (line.startsWith(u"@@")) {
            if (const QRegularExpressionMatch header = hunk.match(line); header.hasMatch()) {
                bool oldOk = false;
                bool newOk = false;
                const qint64 oldStart = header.capturedView(1).toLongLong(&oldOk);
                const qint64 newStart = header.capturedView(2).toLongLong(&newOk);
                oldLine = oldOk ? std::optional<qint64>(oldStart) : std::nullopt;
                newLine = newOk ? std::optional<qint64>(newStart) : std::nullopt;
                continue;
            }
        }
        if (!oldLine || !newLine)
            continue;
        const QChar kind = line.front();
        if (kind == u'-') {
            if (draft.side == u"LEFT" && draft.line == *oldLine
                && (!strictLines || (draft.beforeLine == *oldLine && !draft.afterLine)))
                return true;
            ++*oldLine;
        } else if (kind == u'+') {
            if (draft.side == u"RIGHT" && draft.line == *newLine
                && (!strictLines || (draft.afterLine == *newLine && !draft.beforeLine)))
                return true;
            ++*newLine;
        } else if (kind == u' ') {
            ++*oldLine;
            ++*newLine;
        }
    }
    return false;
}

QString ReviewRequest::version() const { return id + u':' + baseSha + u':' + startSha + u':' + headSha; }

bool ReviewFile::image() const
{
    return imageName.match(path).hasMatch() || imageName.match(oldPath).hasMatch();
}

Json InlineReviewDraft::toJson() const
{
    Json out = Json::object();
    appendJsonMember(out, "path", toStd(path));
    appendJsonMember(out, "oldPath", toStd(oldPath));
    appendJsonMember(out, "body", toStd(body));
    appendJsonMember(out, "line", line);
    appendJsonMember(out, "side", toStd(side));
    appendJsonMember(out, "beforeLine", jsonLine(beforeLine));
    appendJsonMember(out, "afterLine", jsonLine(afterLine));
    appendJsonMember(out, "sentId", jsonOptional(sentId));
    return out;
}

InlineReviewDraft InlineReviewDraft::fromJson(const Json &object)
{
    if (!object.is_object())
        throw FormatError(u"A saved review draft is not an object."_s);
    InlineReviewDraft draft;
    draft.path = draftText(object, "path");
    draft.oldPath = draftText(object, "oldPath");
    draft.body = draftText(object, "body");
    draft.side = draftText(object, "side");
    const Json *line = jsonMember(object, "line");
    if (!line || !line->is_number_integer())
        wrongDraftType("line");
    draft.line = integerOf(*line, "line");
    draft.beforeLine = optionalLine(object, "beforeLine");
    draft.afterLine = optionalLine(object, "afterLine");
    if (const Json *sent = jsonMember(object, "sentId"); sent && !sent->is_null()) {
        if (!sent->is_string())
            wrongDraftType("sentId");
        draft.sentId = fromStd(sent->get_ref<const std::string &>());
    }
    return draft;
}

QString toName(ReviewDecision decision)
{
    switch (decision) {
    case ReviewDecision::comment:
        return u"comment"_s;
    case ReviewDecision::approve:
        return u"approve"_s;
    case ReviewDecision::requestChanges:
        return u"requestChanges"_s;
    }
    return u"comment"_s;
}

std::optional<ReviewDecision> reviewDecisionFromName(QStringView name)
{
    for (ReviewDecision decision : {ReviewDecision::comment, ReviewDecision::approve, ReviewDecision::requestChanges}) {
        if (name == toName(decision))
            return decision;
    }
    return std::nullopt;
}

bool ReviewDraftRecord::holdsWork() const { return !summary.trimmed().isEmpty() || !comments.isEmpty() || pending; }

Json ReviewDraftRecord::toJson() const
{
    Json drafts = Json::array();
    drafts.get_ref<Json::array_t &>().reserve(std::size_t(comments.size()));
    for (const InlineReviewDraft &draft : comments)
        drafts.push_back(draft.toJson());
    Json out = Json::object();
    appendJsonMember(out, "summary", toStd(summary));
    appendJsonMember(out, "comments", std::move(drafts));
    appendJsonMember(out, "decision", toStd(toName(decision)));
    appendJsonMember(out, "pending", pending);
    appendJsonMember(out, "summarySent", summarySent);
    return out;
}

ReviewDraftRecord ReviewDraftRecord::fromJson(const Json &value)
{
    if (!value.is_object())
        throw FormatError(u"The saved review draft record is not an object."_s);
    ReviewDraftRecord record;
    if (const Json *summary = jsonMember(value, "summary"); summary && !summary->is_null()) {
        if (!summary->is_string())
            wrongDraftType("summary");
        record.summary = fromStd(summary->get_ref<const std::string &>());
    }
    if (const Json *comments = jsonMember(value, "comments"); comments && !comments->is_null()) {
        if (!comments->is_array())
            wrongDraftType("comments");
        record.comments.reserve(qsizetype(comments->size()));
        for (const Json &comment : *comments)
            record.comments.append(InlineReviewDraft::fromJson(comment));
    }
    if (const Json *decision = jsonMember(value, "decision"); decision && !decision->is_null()) {
        const std::optional<ReviewDecision> named =
            decision->is_string() ? reviewDecisionFromName(fromStd(decision->get_ref<const std::string &>()))
                                  : std::nullopt;
        if (!named)
            throw FormatError(u"The saved review draft names an unknown decision."_s);
        record.decision = *named;
    }
    record.pending = jsonBool(value, "pending") == true;
    record.summarySent = jsonBool(value, "summarySent") == true;
    return record;
}

QString reviewDraftKey(const CiIdentity &identity, const ReviewRequest &request)
{
    return identity.key() + u'|' + request.version();
}

namespace review_drafts {

ReviewDraftRecord recordFor(const Json &drafts, const CiIdentity &identity, const ReviewRequest &request)
{
    if (!drafts.is_object())
        return {};
    const auto found = drafts.find(toStd(reviewDraftKey(identity, request)));
    if (found == drafts.end())
        return {};
    return ReviewDraftRecord::fromJson(*found);
}

void store(Json &drafts, const CiIdentity &identity, const ReviewRequest &request, const ReviewDraftRecord &record)
{
    if (!drafts.is_object())
        drafts = Json::object();
    drafts[toStd(reviewDraftKey(identity, request))] = record.toJson();
}

QStringList olderVersions(const Json &drafts, const CiIdentity &identity, const ReviewRequest &request)
{
    QStringList keys;
    if (!drafts.is_object())
        return keys;
    const QString prefix = identity.key() + u'|';
    const QString current = request.version();
    for (auto it = drafts.begin(); it != drafts.end(); ++it) {
        const QString key = fromStd(it.key());
        const std::optional<QStringView> version = versionOfKey(key, prefix);
        if (!version || *version == current || requestIdOfVersion(*version) != request.id)
            continue;
        try {
            if (ReviewDraftRecord::fromJson(it.value()).holdsWork())
                keys.append(key);
        } catch (const FormatError &) {
            // An unreadable record is kept as it is but not offered.
        }
    }
    return keys;
}

qsizetype pruneClosed(Json &drafts, const CiIdentity &identity, const QList<ReviewRequest> &requests)
{
    if (!drafts.is_object())
        return 0;
    QSet<QString> closed;
    QSet<QString> open;
    for (const ReviewRequest &request : requests)
        (request.open() ? open : closed).insert(request.id);
    // A request listed both ways (pages read at different times) counts as open.
    closed.subtract(open);
    if (closed.isEmpty())
        return 0;
    const QString prefix = identity.key() + u'|';
    const auto goes = [&](const std::string &key) {
        const QString text = fromStd(key);
        const std::optional<QStringView> version = versionOfKey(text, prefix);
        return version && closed.contains(requestIdOfVersion(*version).toString());
    };
    qsizetype removed = 0;
    for (auto it = drafts.begin(); it != drafts.end(); ++it)
        removed += goes(it.key()) ? 1 : 0;
    if (removed == 0)
        return 0;
    Json kept = Json::object();
    for (auto it = drafts.begin(); it != drafts.end(); ++it) {
        if (!goes(it.key()))
            appendJsonMember(kept, it.key(), std::move(it.value()));
    }
    drafts = std::move(kept);
    return removed;
}

}  // namespace review_drafts

}  // namespace quorl
