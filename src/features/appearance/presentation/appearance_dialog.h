#pragma once

// The appearance dialog: the light-or-dark choice, the palette of each side, the contrast level and
// the user's own palettes (new, edit, import, export, delete). Every choice goes straight to the
// settings store; the dialog shows what the store holds, again after each of its notifications.

#include <QCoroTask>
#include <QDialog>
#include <QString>

#include <functional>
#include <optional>

namespace quorl {

class GitWorkspace;

// Asks for a palette file to open; none when cancelled.
using PaletteOpenPicker = std::function<QCoro::Task<std::optional<QString>>()>;
// Asks where to save, suggesting a file name; none when cancelled.
using PaletteSavePicker = std::function<QCoro::Task<std::optional<QString>>(QString suggestedName)>;

class AppearanceDialog : public QDialog {
public:
    AppearanceDialog(GitWorkspace &store, PaletteOpenPicker pickOpen, PaletteSavePicker pickSave,
                     QWidget *parent = nullptr);
};

// Opens the dialog over parent's window and completes when it closes.
QCoro::Task<> showAppearanceDialog(QWidget *parent, GitWorkspace &store, PaletteOpenPicker pickOpen,
                                   PaletteSavePicker pickSave);

// The dialog with the app's file panels.
QCoro::Task<> showAppearanceDialog(QWidget *parent, GitWorkspace &store);

}  // namespace quorl
