/*
 * Downloads a CI artifact's ZIP, unpacks it and shows one file or one golden failure at a time in
 * a before/after preview. The work runs as coroutines through _run, which lets one proceed at a
 * time and turns exceptions into the issue text. Results, like the user's choices, go into an
 * ArtifactDialogData value through _set, and buildFeature derives the widgets from that value, so
 * handlers change state rather than widgets. The view can be destroyed at a co_await, so
 * coroutines hold it by QPointer and test that before using it again.
 */
#include "features/pipelines/presentation/artifact_dialog.h"

#include "app/page/app_services.h"
#include "core/images/review_preferences.h"
#include "core/pipelines/artifact_zip.h"
#include "core/platform/background.h"
#include "core/state/describe_error.h"
#include "features/images/presentation/remote_preview.h"
#include "shared/kit/app_select.h"
#include "shared/kit/small_controls.h"
#include "shared/platform/file_panels.h"
#include "shared/theme/app_icons.h"
#include "shared/theme/app_theme_builder.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

#include <QCoroFuture>

namespace quorl {

using namespace Qt::StringLiterals;

namespace {

const FileTypeGroup &zipFileGroup()
{
    static const FileTypeGroup group{u"ZIP artifact"_s, u"public.zip-archive"_s, {u"zip"_s}};
    return group;
}

// Takes the bytes by value so that they live in the coroutine's own frame. The load callbacks
// below are plain lambdas that call this; a coroutine lambda would read its captures from the
// closure object, which may be gone when it resumes.
QCoro::Task<RemotePreviewBytes> heldBytes(RemotePreviewBytes bytes) { co_return bytes; }

// Checkable, so Qt flips the checked state on each click by itself. The click handlers in the
// constructor have to undo that flip.
QPushButton *chip(const QString &key, QWidget *parent)
{
    auto *button = new QPushButton(parent);
    button->setObjectName(key);
    button->setCheckable(true);
    button->setFlat(true);
    button->setCursor(Qt::PointingHandCursor);
    return button;
}

}  // namespace

// Builds the widgets once and leaves their content to buildFeature. From here on the inputs are
// read through _inputs, since the parameter has been moved from.
ArtifactDialogView::ArtifactDialogView(ArtifactDialogInputs inputs, QWidget *parent)
    : FeatureViewState<ArtifactDialogData>(parent), _inputs(std::move(inputs))
{
    setObjectName(u"artifact-dialog-view"_s);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(20, 16, 20, 16);
    column->setSpacing(10);

    auto *titleRow = new QHBoxLayout;
    auto *title = new QLabel(u"Artifact · "_s + _inputs.name, this);
    title->setObjectName(u"artifact-title"_s);
    title->setFont(appThemeOf(this)->text.titleLarge);
    titleRow->addWidget(title, 1);
    auto *close = flatIconButton(u"Close"_s, this);
    close->setObjectName(u"artifact-close"_s);
    close->setIcon(appIcon(AppIcon::close, appThemeOf(this)->look.secondaryText));
    connect(close, &QToolButton::clicked, this, &ArtifactDialogView::closeRequested);
    titleRow->addWidget(close);
    column->addLayout(titleRow);

    _progress = new QProgressBar(this);
    _progress->setObjectName(u"artifact-progress"_s);
    // Equal limits make Qt draw a moving busy bar; the size of the download is not known here.
    // buildFeature shows the bar only while busy is set.
    _progress->setRange(0, 0);
    _progress->setTextVisible(false);
    _progress->setFixedHeight(4);
    column->addWidget(_progress);

    _issue = new QLabel(this);
    _issue->setObjectName(u"artifact-issue"_s);
    _issue->setWordWrap(true);
    _issue->setTextInteractionFlags(Qt::TextSelectableByMouse);
    column->addWidget(_issue);

    auto *buttons = new QHBoxLayout;
    _saveButton = new QPushButton(u"Save ZIP…"_s, this);
    _saveButton->setObjectName(u"artifact-save"_s);
    connect(_saveButton, &QPushButton::clicked, this, &ArtifactDialogView::save);
    buttons->addWidget(_saveButton);
    _compareButton = new QPushButton(u"Compare with saved artifact ZIP…"_s, this);
    _compareButton->setObjectName(u"artifact-compare"_s);
    connect(_compareButton, &QPushButton::clicked, this, &ArtifactDialogView::compare);
    buttons->addWidget(_compareButton);
    buttons->addStretch(1);
    column->addLayout(buttons);

    auto *chips = new QHBoxLayout;
    _allChip = chip(u"artifact-group-all"_s, this);
    connect(_allChip, &QPushButton::clicked, this, [this] {
        // Puts the chip back to what the state says before asking for a change. When the file view
        // is already on, _set sees an equal state and no render follows, so without this line the
        // click would leave the chip unchecked while its view is shown.
        _allChip->setChecked(!data().failuresView);
        setFailuresView(false);
    });
    chips->addWidget(_allChip);
    _failuresChip = chip(u"artifact-group-failures"_s, this);
    connect(_failuresChip, &QPushButton::clicked, this, [this] {
        // Unlike the chip for all files, this one works both ways: a second click returns to the
        // files. The wanted value is read first, then the chip's own flip is undone and the render
        // sets the final look.
        const bool on = !data().failuresView;
        _failuresChip->setChecked(data().failuresView);
        setFailuresView(on);
    });
    chips->addWidget(_failuresChip);
    chips->addStretch(1);
    column->addLayout(chips);

    _failureSelect = new AppSelect<QString>(this);
    _failureSelect->setObjectName(u"artifact-failure-select"_s);
    _failureSelect->setSemanticLabel(u"Golden failure"_s);
    _failureSelect->connectChangeRequested(this, [this](const QString &name) { setSelectedFailure(name); });
    // The three selects stay disabled until a render has given them options.
    _failureSelect->setEnabled(false);
    column->addWidget(_failureSelect);
    _viewSelect = new AppSelect<GoldenFailureView>(this);
    _viewSelect->setObjectName(u"artifact-view-select"_s);
    _viewSelect->setSemanticLabel(u"Image view"_s);
    _viewSelect->connectChangeRequested(this, [this](const GoldenFailureView &view) { setFailureView(view); });
    _viewSelect->setEnabled(false);
    column->addWidget(_viewSelect);
    _fileSelect = new AppSelect<QString>(this);
    _fileSelect->setObjectName(u"artifact-file-select"_s);
    _fileSelect->setSemanticLabel(u"File"_s);
    _fileSelect->connectChangeRequested(this, [this](const QString &path) { setSelected(path); });
    _fileSelect->setEnabled(false);
    column->addWidget(_fileSelect);

    _bodyLayout = new QVBoxLayout;
    _bodyLayout->setContentsMargins(0, 0, 0, 0);
    _message = new QLabel(this);
    _message->setObjectName(u"artifact-message"_s);
    _message->setAlignment(Qt::AlignCenter);
    setTextInk(_message, appThemeOf(this)->look.secondaryText);
    _bodyLayout->addWidget(_message, 1);
    column->addLayout(_bodyLayout, 1);

    // One preferences object serves each preview this view creates. Previews get it as a raw
    // pointer, so it has to outlive them; the destructor takes care of that order.
    _imagePreferences = AppServicesScope::read(this)->makeImagePreferences();
    // Opening starts at once; the holder exists from here on.
    detach(_run(Self(this), [](Self self) { return _open(std::move(self)); }));
}

ArtifactDialogView::~ArtifactDialogView()
{
    // Previews share the preferences: they go first, those waiting for deletion too.
    _preview = nullptr;
    // _renderBody retires previews with deleteLater, so several may still be children here. Left
    // to the QWidget destructor, they would be deleted after the members, with their preferences
    // pointer already dangling.
    qDeleteAll(findChildren<RemotePreview *>(Qt::FindDirectChildrenOnly));
    if (_imagePreferences) {
        // Closing is asynchronous and outlasts this object. The shared pointer is passed as a
        // parameter, not captured, so the coroutine frame owns the preferences until close() has
        // finished; a capture would die with the temporary lambda.
        std::shared_ptr<ImageReviewPreferences> preferences(std::move(_imagePreferences));
        detach([](std::shared_ptr<ImageReviewPreferences> held) -> QCoro::Task<> {
            co_await held->close();
        }(std::move(preferences)));
    }
}

std::unique_ptr<ArtifactDialogView::Bloc> ArtifactDialogView::createFeatureBloc()
{
    return std::make_unique<ArtifactDialogBloc>(ArtifactDialogData{});
}

// The single way into the state. An equal value is dropped, so setting what is already set causes
// no update.
void ArtifactDialogView::_set(ArtifactDialogData next)
{
    if (next == data())
        return;
    feature().update(std::move(next));
}

// Wraps an action with the busy flag and the error text. A call made while another action runs is
// dropped, not queued. The check and the setting of busy have no co_await between them, so two
// actions cannot both pass. Starting an action also clears the issue of the one before.
QCoro::Task<> ArtifactDialogView::_run(Self self, Action action)
{
    if (!self || self->data().busy)
        co_return;
    {
        ArtifactDialogData next = self->data();
        next.busy = true;
        next.issue.reset();
        self->_set(std::move(next));
    }
    std::optional<QString> issue;
    try {
        // The action parameter is kept in this coroutine's frame, so the callable stays alive for
        // as long as the task it started.
        QCoro::Task<> running = action(self);
        co_await running;
    } catch (...) {
        issue = describeError(std::current_exception());
    }
    if (!self)
        co_return;
    // The state is read afresh, because the action has usually changed it. Writing back a copy
    // taken before the co_await would lose the archive or the files just loaded. After a failure
    // the changes made up to that point stay.
    ArtifactDialogData next = self->data();
    next.busy = false;
    if (issue)
        next.issue = issue;
    self->_set(std::move(next));
}

QCoro::Task<> ArtifactDialogView::_open(Self self)
{
    // Without a download callback the view ends up idle with no files, and the body says there is
    // nothing to preview.
    if (!self->_inputs.download)
        co_return;
    QCoro::Task<QByteArray> downloading = self->_inputs.download();
    QByteArray archive = co_await downloading;
    // A download that comes after the dialog closed is not read.
    if (!self)
        co_return;
    {
        // Stored before unpacking, so an archive that cannot be read still enables the Save button
        // once _run has cleared busy.
        ArtifactDialogData next = self->data();
        next.archive = archive;
        self->_set(std::move(next));
    }
    QCoro::Task<ArtifactFiles> reading = readArtifactArchiveInBackground(std::move(archive));
    ArtifactFiles files = co_await reading;
    if (!self)
        co_return;
    ArtifactDialogData next = self->data();
    // These values are worked out while files still holds its content; the move into the shared
    // pointer comes last. The first file and the first failure become the selection, and the view
    // opens on the failures when there is at least one.
    next.selected = files.isEmpty() ? std::nullopt : std::optional<QString>(files.at(0).first);
    next.failures = groupGoldenFailures(files.paths());
    next.selectedFailure = next.failures.isEmpty() ? std::nullopt : std::optional<QString>(next.failures.first().name);
    next.failuresView = !next.failures.isEmpty();
    next.files = std::make_shared<const ArtifactFiles>(std::move(files));
    self->_set(std::move(next));
}

// Lets the user pick a ZIP and makes it the before side. A cancelled panel changes nothing, and a
// ZIP that cannot be read reaches _run as an exception with the former baseline still in place.
QCoro::Task<> ArtifactDialogView::_compare(Self self)
{
    FilePanelRequest request;
    request.kind = FilePanelRequest::Kind::openFile;
    request.groups = {zipFileGroup()};
    QCoro::Task<std::optional<QString>> picking = presentFilePanel(std::move(request));
    const std::optional<QString> path = co_await picking;
    if (!self || !path)
        co_return;
    QCoro::Task<ArtifactFiles> reading = readComparisonZip(*path);
    ArtifactFiles baseline = co_await reading;
    if (!self)
        co_return;
    ArtifactDialogData next = self->data();
    // Applies when the artifact gave no selection. It must come before the move of baseline below.
    if (!next.selected && !baseline.isEmpty())
        next.selected = baseline.at(0).first;
    next.baseline = std::make_shared<const ArtifactFiles>(std::move(baseline));
    // The baseline is used in the file view only, so the view switches there. The new revision
    // becomes part of the preview key: with the same file selected, the key goes from "1:a.png" to
    // "2:a.png", and _renderBody builds a new preview with the new before side.
    next.failuresView = false;
    next.revision += 1;
    self->_set(std::move(next));
}

QCoro::Task<> ArtifactDialogView::_save(Self self)
{
    // Copies the archive out of the state, so the write does not depend on the view. That is why
    // self is not tested after the file panel: the save goes on even if the dialog was closed
    // meanwhile.
    const std::optional<QByteArray> archive = self->data().archive;
    if (!archive)
        co_return;
    FilePanelRequest request;
    request.kind = FilePanelRequest::Kind::saveFile;
    request.groups = {zipFileGroup()};
    request.suggestedName = artifactZipFileName(self->_inputs.name);
    QCoro::Task<std::optional<QString>> picking = presentFilePanel(std::move(request));
    const std::optional<QString> path = co_await picking;
    if (!path)
        co_return;
    // Takes its arguments by value and captures nothing, since it runs in the background and must
    // not touch the view or the state.
    const auto write = [](QString target, QByteArray bytes) {
        saveArtifactZip(target, bytes);
        return true;
    };
    auto writing = startInBackground(write, *path, *archive);
    BackgroundOutcome<bool> outcome = co_await writing;
    outcome.take();
}

void ArtifactDialogView::compare()
{
    detach(_run(Self(this), [](Self self) { return _compare(std::move(self)); }));
}

void ArtifactDialogView::save()
{
    detach(_run(Self(this), [](Self self) { return _save(std::move(self)); }));
}

// Moves through whichever list is shown, failures or files. No target means no move.
void ArtifactDialogView::stepImage(int delta)
{
    const std::optional<QString> target = data().stepTarget(delta);
    if (!target)
        return;
    if (data().failuresView)
        setSelectedFailure(target);
    else
        setSelected(target);
}

// This and the setters below change the state directly, without _run, so they do not set busy or
// clear the issue.
void ArtifactDialogView::setFailuresView(bool on)
{
    ArtifactDialogData next = data();
    next.failuresView = on;
    _set(std::move(next));
}

void ArtifactDialogView::setSelected(std::optional<QString> path)
{
    ArtifactDialogData next = data();
    next.selected = std::move(path);
    _set(std::move(next));
}

void ArtifactDialogView::setSelectedFailure(std::optional<QString> name)
{
    ArtifactDialogData next = data();
    next.selectedFailure = std::move(name);
    _set(std::move(next));
}

void ArtifactDialogView::setFailureView(GoldenFailureView view)
{
    ArtifactDialogData next = data();
    next.failureView = view;
    _set(std::move(next));
}

// Renders the whole state on each change. Options are set before values, so that a select already
// knows the entry it is told to show. The files and baseline pointers are dereferenced without a
// test, so a state must never hold a null one.
void ArtifactDialogView::buildFeature(const State &state)
{
    const ArtifactDialogData &data = *state.data();
    _progress->setVisible(data.busy);
    _issue->setText(data.issue.value_or(QString()));
    _issue->setVisible(data.issue.has_value());
    _saveButton->setEnabled(data.archive.has_value() && !data.busy);
    _compareButton->setEnabled(!data.files->isEmpty() && !data.busy);

    const QStringList paths = data.allPaths();
    _allChip->setText(u"Files · Shown "_s + QString::number(paths.size()));
    _allChip->setChecked(!data.failuresView);
    _allChip->setEnabled(!data.busy);
    _failuresChip->setText(u"Golden failures ("_s + QString::number(data.failures.size()) + u')');
    _failuresChip->setChecked(data.failuresView);
    _failuresChip->setEnabled(!data.busy);

    // Null in the file view, and also in the failures view when there is nothing to show. The two
    // failure selects depend on this pointer, not on failuresView alone.
    const GoldenFailure *shown = data.failuresView ? data.shownFailure() : nullptr;
    _failureSelect->setVisible(shown != nullptr);
    _viewSelect->setVisible(shown != nullptr);
    _fileSelect->setVisible(!data.failuresView);
    std::optional<GoldenFailureView> shownView;
    if (shown) {
        std::vector<AppSelectOption<QString>> failures;
        failures.reserve(std::size_t(data.failures.size()));
        for (const GoldenFailure &failure : data.failures)
            failures.push_back({failure.name, goldenFailureLabel(failure)});
        _failureSelect->setOptions(std::move(failures));
        // Relies on shown being non-null only when selectedFailure has a value.
        _failureSelect->setValue(*data.selectedFailure);
        _failureSelect->setEnabled(!data.busy);
        // The view chosen by the user may not exist for this failure. Only the displayed value
        // falls back; data.failureView keeps the choice, so it applies again at the next failure
        // that has it.
        shownView = shown->fallback(data.failureView);
        std::vector<AppSelectOption<GoldenFailureView>> views;
        for (GoldenFailureView view :
             {GoldenFailureView::compare, GoldenFailureView::expected, GoldenFailureView::actual,
              GoldenFailureView::isolatedDiff, GoldenFailureView::maskedDiff}) {
            AppSelectOption<GoldenFailureView> option{view, goldenFailureViewLabel(view)};
            option.enabled = shown->available(view);
            option.key = u"artifact-view-"_s + toName(view);
            views.push_back(std::move(option));
        }
        _viewSelect->setOptions(std::move(views));
        _viewSelect->setValue(*shownView);
        _viewSelect->setEnabled(true);
    }
    if (!data.failuresView) {
        std::vector<AppSelectOption<QString>> files;
        files.reserve(std::size_t(paths.size()));
        for (const QString &path : paths)
            files.push_back({path, data.fileLabel(path)});
        _fileSelect->setOptions(std::move(files));
        if (data.selected)
            _fileSelect->setValue(*data.selected);
        _fileSelect->setEnabled(!data.busy);
    }
    _renderBody(data);
}

// Shows either a message or a preview. The key names what the preview displays; an empty key means
// that the message is shown instead.
void ArtifactDialogView::_renderBody(const ArtifactDialogData &data)
{
    const QString revision = QString::number(data.revision);
    const GoldenFailure *shown = data.failuresView ? data.shownFailure() : nullptr;
    QString key;
    QString message;
    if (data.failuresView && !shown)
        message = u"No golden failures."_s;
    else if (!data.failuresView && !data.selected)
        message = data.busy ? u"Downloading artifact…"_s : u"No previewable files."_s;
    else if (shown)
        key = u"failure-"_s + revision + u':' + shown->name + u':' + toName(shown->fallback(data.failureView));
    else
        key = revision + u':' + *data.selected;

    _message->setText(message);
    _message->setVisible(key.isEmpty());
    // Renders also happen for changes such as busy going on or off. With the same key the existing
    // preview stays, which keeps it from loading again.
    if (key == _previewKey && (_preview || key.isEmpty()))
        return;
    _previewKey = key;
    if (_preview) {
        _bodyLayout->removeWidget(_preview);
        _preview->hide();
        // The call may have come from this preview's own previous or next callback, by way of
        // stepImage. Deleting it at once would destroy an object whose code is still running, so
        // it is hidden now and deleted from the event loop.
        _preview->deleteLater();
        _preview = nullptr;
    }
    if (key.isEmpty())
        return;

    RemotePreviewInputs inputs;
    inputs.preferences = _imagePreferences.get();
    // With fewer than two entries the callbacks stay empty. They hold the view weakly, as the
    // preview keeps them.
    if (data.stepCount() >= 2) {
        const Self self(this);
        inputs.onPrevious = [self] {
            if (self)
                self->stepImage(-1);
        };
        inputs.onNext = [self] {
            if (self)
                self->stepImage(1);
        };
    }
    if (shown) {
        const GoldenFailureView view = shown->fallback(data.failureView);
        inputs.path = shown->name;
        inputs.beforeLabel = u"Expected"_s;
        inputs.afterLabel = view == GoldenFailureView::compare ? u"Actual"_s : goldenFailureViewLabel(view);
        inputs.showPresence = false;
        inputs.measurePixels = view == GoldenFailureView::compare;
        // The bytes are taken now and copied into the callback, so loading needs neither the view
        // nor the state and can be repeated.
        RemotePreviewBytes bytes = goldenFailureBytes(*shown, *data.files, view);
        inputs.load = [bytes] { return heldBytes(bytes); };
    } else {
        const QString path = *data.selected;
        inputs.path = path;
        inputs.beforeLabel = u"Comparison ZIP"_s;
        inputs.afterLabel = u"Selected artifact"_s;
        // Until a comparison ZIP with files is loaded the before side is always empty, so presence
        // and pixel differences would have nothing to compare with.
        inputs.showPresence = !data.baseline->isEmpty();
        inputs.measurePixels = !data.baseline->isEmpty();
        RemotePreviewBytes bytes;
        // A path found in only one of the two archives leaves the other side at its default.
        if (const QByteArray *before = data.baseline->find(path))
            bytes.first = *before;
        if (const QByteArray *after = data.files->find(path))
            bytes.second = *after;
        inputs.load = [bytes] { return heldBytes(bytes); };
    }
    _preview = new RemotePreview(std::move(inputs), this);
    _preview->setProperty("previewKey", key);
    _bodyLayout->addWidget(_preview, 1);
    _preview->show();
}

ArtifactDialog::ArtifactDialog(ArtifactDialogInputs inputs, QWidget *parent) : QDialog(parent)
{
    setObjectName(u"artifact-dialog"_s);
    // Reads the name before inputs is moved into the view below.
    setWindowTitle(u"Artifact · "_s + inputs.name);
    setModal(true);
    resize(1050, 700);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    _view = new ArtifactDialogView(std::move(inputs), this);
    column->addWidget(_view);
    connect(_view, &ArtifactDialogView::closeRequested, this, &QDialog::reject);
}

// The dialog deletes itself on closing, and its destroyed signal completes the future. Waiting for
// destruction rather than for the finished signal also covers a parent that is deleted with the
// dialog open, so the caller is resumed in that case too.
QCoro::Task<> openArtifactDialog(QPointer<QWidget> parent, ArtifactDialogInputs inputs)
{
    auto *dialog = new ArtifactDialog(std::move(inputs), parent);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    Completer<void> closed;
    const Future<void> done = closed.future();
    QObject::connect(dialog, &QObject::destroyed, [closed]() mutable { closed.complete(); });
    dialog->open();
    co_await done;
}

}  // namespace quorl
