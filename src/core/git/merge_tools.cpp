#include "core/git/merge_tools.h"

#include "core/state/errors.h"

using namespace Qt::StringLiterals;

namespace quorl {

MergeTools::MergeTools(GitService *service, QMap<QString, QString> repositories)
    : _service(service), _repositories(std::move(repositories))
{
}

const QStringList &MergeTools::knownToolIds()
{
    static const QStringList ids = {u"vscode"_s, u"meld"_s,  u"kdiff3"_s, u"bc"_s,
                                    u"p4merge"_s, u"smerge"_s, u"idea"_s,   u"opendiff"_s};
    return ids;
}

bool MergeTools::isAcceptedToolId(const QString &id)
{
    if (id == u"builtin"_s || knownToolIds().contains(id))
        return true;
    if (!id.startsWith(u"git:"_s) || id.size() < 5 || id.size() > 200)
        return false;
    for (QChar c : id) {
        if (c.unicode() < 0x20)
            return false;
    }
    return true;
}

void MergeTools::load(const Json *value)
{
    std::optional<QString> chosenDefault;
    QMap<QString, QString> chosen;
    if (value && !value->is_null()) {
        if (!value->is_object())
            throw FormatError(u"\"mergeTools\" must be an object"_s);
        if (const std::optional<QString> id = jsonString(*value, "default"); id && isAcceptedToolId(*id))
            chosenDefault = id;
        if (const Json *repositories = jsonMember(*value, "repositories"); repositories && !repositories->is_null()) {
            if (!repositories->is_object())
                throw FormatError(u"\"repositories\" of \"mergeTools\" must be an object"_s);
            for (const auto &[key, tool] : repositories->items()) {
                if (!tool.is_string())
                    continue;
                const QString id = fromStd(tool.get_ref<const std::string &>());
                if (isAcceptedToolId(id))
                    chosen.insert(fromStd(key), id);
            }
        }
    }
    _default = std::move(chosenDefault);
    _repositories = std::move(chosen);
}

Json MergeTools::toJson() const
{
    Json repositories = Json::object();
    for (auto it = _repositories.constBegin(); it != _repositories.constEnd(); ++it)
        repositories[toStd(it.key())] = toStd(it.value());
    Json object = Json::object();
    object["default"] = _default ? Json(toStd(*_default)) : Json(nullptr);
    object["repositories"] = std::move(repositories);
    return object;
}

}  // namespace quorl
