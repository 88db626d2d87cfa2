#pragma once

// Open and save panels for JSON and palette files, and a folder chooser. They are shown with
// QFileDialog; tests put a presenter of their own in its place.

#include <QList>
#include <QString>
#include <QStringList>

#include <QCoroTask>

#include <functional>
#include <optional>

class QFileDialog;
class QWidget;

namespace quorl {

struct FileTypeGroup {
    QString label;
    QString uniformType;
    QStringList extensions;

    // "JSON (*.json)"
    QString nameFilter() const;

    bool operator==(const FileTypeGroup &) const = default;
};

// "JSON": "public.json", json.
const FileTypeGroup &jsonFileGroup();
// "Palette": "public.json", json and zun.
const FileTypeGroup &paletteFileGroup();

struct FilePanelRequest {
    enum class Kind { openFile, saveFile, folder };

    Kind kind = Kind::openFile;
    QList<FileTypeGroup> groups;
    // The file name a save panel suggests.
    QString suggestedName;
    // The confirm button's text of a folder chooser.
    QString confirmText;
    // A sentence the panel shows under its fields (what the file will hold, say).
    QString note;

    bool operator==(const FilePanelRequest &) const = default;
};

// Shows a panel; the chosen path, or none when cancelled.
using FilePanelPresenter = std::function<QCoro::Task<std::optional<QString>>(FilePanelRequest request)>;

// Replaces how panels are shown (an empty presenter brings QFileDialog back).
void setFilePanelPresenter(FilePanelPresenter presenter);

// Shows a panel through the presenter in place (QFileDialog unless replaced).
QCoro::Task<std::optional<QString>> presentFilePanel(FilePanelRequest request);
// The QFileDialog presenter.
QCoro::Task<std::optional<QString>> showFileDialog(FilePanelRequest request);
// A QFileDialog as a sheet on window: open() makes it modal to that window only.
QCoro::Task<std::optional<QString>> showFileDialogOn(QWidget *window, FilePanelRequest request);
// Sets a dialog up for a request.
void configureFileDialog(QFileDialog &dialog, const FilePanelRequest &request);

QCoro::Task<std::optional<QString>> pickJsonFile();
QCoro::Task<std::optional<QString>> pickJsonSaveFile(QString suggestedName, QString note = {});
QCoro::Task<std::optional<QString>> pickPaletteFile();
QCoro::Task<std::optional<QString>> pickFolder(QString confirmText);

}  // namespace quorl
