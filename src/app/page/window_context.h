#pragma once

// The identity of what a page shows: a workspace home, a repository, or one change of a repository.

#include "core/git/git_model.h"

#include <QHashFunctions>
#include <QString>

#include <optional>

namespace quorl {

struct WindowContext {
    QString workspaceId;
    std::optional<QString> path;       // none: the workspace home
    std::optional<GitChange> change;   // none: the whole repository

    static WindowContext home(QString workspaceId) { return {std::move(workspaceId), std::nullopt, std::nullopt}; }
    static WindowContext repository(QString workspaceId, QString path)
    {
        return {std::move(workspaceId), std::move(path), std::nullopt};
    }

    bool isHome() const { return !path.has_value(); }
    // workspaceId|launcher for a home (its change plays no part), else workspaceId|path| and the
    // change's id or "repository".
    QString key() const;
    // "quorl", else "quorl · " and the path's last segment, then " · " and the change's path.
    QString label() const;

    // Equal exactly when the keys are.
    bool operator==(const WindowContext &other) const { return key() == other.key(); }
};

inline size_t qHash(const WindowContext &context, size_t seed = 0) noexcept { return qHash(context.key(), seed); }

}  // namespace quorl

template<>
struct std::hash<quorl::WindowContext> {
    size_t operator()(const quorl::WindowContext &context) const noexcept { return quorl::qHash(context); }
};
