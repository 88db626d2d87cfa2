/*
 * Turns a request for a file or folder into a panel and a task that yields the chosen path or
 * nothing. The pick functions each build a FilePanelRequest and pass it to present, which hands it
 * to the replaceable presenter or, when that is empty, to showFileDialog. That one opens a
 * QFileDialog on the active window, set up by configureFileDialog, and awaits its end. The
 * presenter is shared by the whole process.
 */
#include "shared/platform/file_panels.h"

#include "core/platform/async.h"

#include <QApplication>
#include <QFileDialog>
#include <QGridLayout>
#include <QLabel>
#include <QTimer>
#include <QPointer>


using namespace Qt::StringLiterals;

namespace quorl {

// Extensions are stored without a dot: "json" and "zun" under the label "Palette" give "Palette
// (*.json *.zun)".
QString FileTypeGroup::nameFilter() const
{
    QStringList patterns;
    for (const QString &extension : extensions)
        patterns << u"*."_s + extension;
    return label + u" ("_s + patterns.join(u' ') + u')';
}

const FileTypeGroup &jsonFileGroup()
{
    static const FileTypeGroup group{u"JSON"_s, u"public.json"_s, {u"json"_s}};
    return group;
}

const FileTypeGroup &paletteFileGroup()
{
    static const FileTypeGroup group{u"Palette"_s, u"public.json"_s, {u"json"_s, u"zun"_s}};
    return group;
}

namespace {

// A local static, so it exists, empty, from the first use on, whichever source file's statics are
// initialised first.
FilePanelPresenter &presenter()
{
    static FilePanelPresenter current;
    return current;
}

QCoro::Task<std::optional<QString>> present(FilePanelRequest request)
{
    if (presenter())
        return presenter()(std::move(request));
    return showFileDialog(std::move(request));
}

}  // namespace

void setFilePanelPresenter(FilePanelPresenter replacement) { presenter() = std::move(replacement); }

QCoro::Task<std::optional<QString>> presentFilePanel(FilePanelRequest request) { return present(std::move(request)); }

void configureFileDialog(QFileDialog &dialog, const FilePanelRequest &request)
{
    QStringList filters;
    for (const auto &group : request.groups)
        filters << group.nameFilter();
    switch (request.kind) {
    case FilePanelRequest::Kind::openFile:
        dialog.setAcceptMode(QFileDialog::AcceptOpen);
        dialog.setFileMode(QFileDialog::ExistingFile);
        break;
    case FilePanelRequest::Kind::saveFile:
        dialog.setAcceptMode(QFileDialog::AcceptSave);
        dialog.setFileMode(QFileDialog::AnyFile);
        // The first extension of the first group completes a name typed without one: "report" is
        // saved as "report.json".
        if (!request.groups.isEmpty() && !request.groups.first().extensions.isEmpty())
            dialog.setDefaultSuffix(request.groups.first().extensions.first());
        dialog.selectFile(request.suggestedName);
        break;
    case FilePanelRequest::Kind::folder:
        dialog.setAcceptMode(QFileDialog::AcceptOpen);
        dialog.setFileMode(QFileDialog::Directory);
        dialog.setOption(QFileDialog::ShowDirsOnly, true);
        // With no text given, the dialog keeps its own button label.
        if (!request.confirmText.isEmpty())
            dialog.setLabelText(QFileDialog::Accept, request.confirmText);
        break;
    }
    if (!filters.isEmpty())
        dialog.setNameFilters(filters);
    if (!request.note.isEmpty()) {
        // Only the toolkit's own panel has room for a note.
        dialog.setOption(QFileDialog::DontUseNativeDialog, true);
        // Asked for after the option above, since a dialog showing a native panel need not have a
        // widget layout. If the layout is not a grid, the note is left out.
        if (auto *grid = qobject_cast<QGridLayout *>(dialog.layout())) {
            auto *note = new QLabel(request.note, &dialog);
            note->setObjectName(u"file-panel-note"_s);
            note->setWordWrap(true);
            // rowCount() is the first row below the existing ones; the note spans every column
            // there.
            grid->addWidget(note, grid->rowCount(), 0, 1, grid->columnCount());
        }
    }
}

QCoro::Task<std::optional<QString>> showFileDialog(FilePanelRequest request)
{
    return showFileDialogOn(QApplication::activeWindow(), std::move(request));
}

QCoro::Task<std::optional<QString>> showFileDialogOn(QWidget *window, FilePanelRequest request)
{
    // A guarded pointer, because the window owns the dialog and may delete it while this coroutine
    // is suspended.
    QPointer<QFileDialog> dialog = new QFileDialog(window);
    // The dialog has to outlive its closing: the selected files are read from it after the await.
    dialog->setAttribute(Qt::WA_DeleteOnClose, false);
    configureFileDialog(*dialog, request);
    Completer<int> finished;
    const Future<int> result = finished.future();
    // Queued, so the coroutine resumes on a later turn and not inside the dialog's own signal. If
    // the dialog dies before delivery, this call is dropped and the destroyed handler below gives
    // the answer.
    QObject::connect(
        dialog.data(), &QDialog::finished, dialog.data(), [finished](int code) mutable { finished.complete(code); },
        Qt::QueuedConnection);
    // Answered after the dialog has gone: QWidget tells of its destruction while it is half destroyed.
    QObject::connect(dialog.data(), &QObject::destroyed, [finished]() mutable {
        // This also runs after a normal answer, once deleteLater has removed the dialog, so
        // complete must tolerate a second call.
        QTimer::singleShot(0, [finished]() mutable { finished.complete(QDialog::Rejected); });
    });
    dialog->open();
    const int code = co_await result;
    // The dialog went away with its window: that counts as cancelled, and nothing of it may be
    // touched.
    if (!dialog)
        co_return std::nullopt;
    std::optional<QString> chosen;
    const QStringList files = dialog->selectedFiles();
    // The result code decides, as a cancelled dialog can still report a selection. Only the first
    // path is used; the file modes set above allow just one.
    if (code == QDialog::Accepted && !files.isEmpty() && !files.first().isEmpty())
        chosen = files.first();
    dialog->deleteLater();
    co_return chosen;
}

QCoro::Task<std::optional<QString>> pickJsonFile()
{
    return present(FilePanelRequest{FilePanelRequest::Kind::openFile, {jsonFileGroup()}, {}, {}});
}

QCoro::Task<std::optional<QString>> pickJsonSaveFile(QString suggestedName, QString note)
{
    // The values follow the field order of FilePanelRequest; the empty fourth one is confirmText,
    // which only folder panels use.
    return present(FilePanelRequest{
        FilePanelRequest::Kind::saveFile, {jsonFileGroup()}, std::move(suggestedName), {}, std::move(note)});
}

QCoro::Task<std::optional<QString>> pickPaletteFile()
{
    return present(FilePanelRequest{FilePanelRequest::Kind::openFile, {paletteFileGroup()}, {}, {}});
}

QCoro::Task<std::optional<QString>> pickFolder(QString confirmText)
{
    return present(FilePanelRequest{FilePanelRequest::Kind::folder, {}, {}, std::move(confirmText)});
}

}  // namespace quorl
