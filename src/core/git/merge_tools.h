#pragma once

// The user's choice of external merge tool: one default and one choice per repository (keyed by
// its common Git folder). The Git service creates it on first use; the settings store installs the
// save hook and loads the stored choices.

#include "core/storage/json.h"

#include <QMap>
#include <QString>
#include <QStringList>

#include <QCoroTask>

#include <functional>
#include <optional>

namespace quorl {

class GitService;

class MergeTools {
public:
    // Called with the new "mergeTools" value whenever a choice changes, and awaited before the
    // choice is taken over; fails when the settings cannot be written.
    using SaveHook = std::function<QCoro::Task<>(Json value)>;

    explicit MergeTools(GitService *service, QMap<QString, QString> repositories = {});

    GitService *service() const { return _service; }
    const std::optional<QString> &defaultToolId() const { return _default; }
    const QMap<QString, QString> &repositories() const { return _repositories; }

    // The ids of the known tools, in table order.
    static const QStringList &knownToolIds();
    // "builtin", a known tool's id, or "git:" + a name (5 to 200 characters, none below U+0020).
    static bool isAcceptedToolId(const QString &id);

    // Replaces the choices from the stored "mergeTools" value (none or null: no choices). Unusable
    // entries are dropped; a "repositories" member that is not an object throws FormatError.
    void load(const Json *value);
    // {"default": id or null, "repositories": {common Git folder: id}}
    Json toJson() const;

    SaveHook saveHook;

private:
    GitService *_service;
    std::optional<QString> _default;
    QMap<QString, QString> _repositories;
};

}  // namespace quorl
