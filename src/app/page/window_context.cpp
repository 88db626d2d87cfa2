/*
 * Builds the strings that identify and name a context; the header's equality and hash both rest on
 * the key, so altering its parts alters which contexts count as the same.
 */
#include "app/page/window_context.h"

#include "core/platform/platform_services.h"

namespace quorl {

QString WindowContext::key() const
{
    std::optional<QString> changeId;
    if (path && change)
        changeId = change->id();
    return windowContextKey(workspaceId, path, changeId);
}

QString WindowContext::label() const
{
    if (!path)
        return QStringLiteral("quorl");
    const GitRepository repository{*path, {}, {}};
    QString text = QStringLiteral("quorl · ") + repository.name();
    if (change)
        text += QStringLiteral(" · ") + change->path;
    return text;
}

}  // namespace quorl
