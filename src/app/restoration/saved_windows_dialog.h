#pragma once

// The saved-windows dialog: every window the archive keeps, open or closed, with search, reopen
// and forget. It completes with the id of the window to reopen, or none.

#include "app/restoration/saved_windows_texts.h"
#include "app/restoration/window_archive.h"

#include <QList>
#include <QString>

#include <QCoroTask>

#include <functional>
#include <optional>

class QWidget;

namespace quorl {

struct SavedWindowsData {
    QList<SavedWindow> windows;
    QString query;
    bool busy = false;
    std::optional<QString> message;

    // An absent message keeps the current one; clearMessage replaces it by none.
    SavedWindowsData copyWith(std::optional<QList<SavedWindow>> windows = std::nullopt,
                              std::optional<QString> query = std::nullopt, std::optional<bool> busy = std::nullopt,
                              std::optional<QString> message = std::nullopt, bool clearMessage = false) const;
};

struct SavedWindowsInputs {
    // Newest first.
    QList<SavedWindow> windows;
    WorkspaceName workspaceName;
    std::function<bool(const QString &windowId)> isOpen;
    std::function<QCoro::Task<>(QStringList windowIds)> forget;
};

// Opens the dialog over parent's window and completes when it closes.
QCoro::Task<std::optional<QString>> showSavedWindowsDialog(QWidget *parent, SavedWindowsInputs inputs);

}  // namespace quorl
