/*
 * Shows the artifacts of one CI run, or of one job in it, in a modal dialog and starts a download
 * dialog for a chosen artifact. The dialog keeps the run, job and scope key it was opened with,
 * and redraws its whole list whenever the controller reports a change. Each redraw first checks
 * that the controller still stands on that same selection; if not, a notice replaces the list.
 * Downloads go back through the controller behind a guarded pointer, and openArtifactList finishes
 * only once the dialog is destroyed.
 */
#include "features/pipelines/presentation/run_artifacts.h"

#include "core/platform/async.h"
#include "features/pipelines/presentation/artifact_dialog.h"
#include "features/pipelines/presentation/ci_view_elements.h"
#include "shared/kit/elided_label.h"
#include "shared/kit/format_bytes.h"
#include "shared/kit/settings_rows.h"
#include "shared/kit/small_controls.h"
#include "shared/theme/app_icons.h"
#include "shared/theme/app_theme_builder.h"

#include <QDateTime>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

namespace quorl {

using namespace Qt::StringLiterals;

namespace {

QString localTime(Micros time) { return toDateTime(time).toLocalTime().toString(u"yyyy-MM-dd HH:mm:ss.zzz"_s); }

// Builds up to two lines: size, file type, then the id and the expired mark when they apply, such
// as "<size> · zip #42 · Expired", with the expiry time below if one is known.
QString artifactSubtitle(const CiArtifact &artifact)
{
    QString text = formatBytes(artifact.size) + u" · "_s + artifact.fileType;
    if (artifact.id)
        text += u" #"_s + *artifact.id;
    if (artifact.expired)
        text += u" · Expired"_s;
    // Cutting at the first dot drops the milliseconds: "2031-05-01 12:30:00.250" becomes
    // "2031-05-01 12:30:00".
    if (artifact.expiresAt)
        text += u"\nExpires "_s + localTime(*artifact.expiresAt).section(u'.', 0, 0);
    return text;
}

QString jobExpiry(const CiJob &job)
{
    // Erasure wins over any expiry time, since an erased job has no artifacts left to expire.
    if (job.erased)
        return u"Job erased; artifacts removed."_s;
    if (!job.artifactsExpireAt)
        return u"Expiry not provided by the provider."_s;
    const bool past = *job.artifactsExpireAt < nowMicros();
    return (past ? u"Expired"_s : u"Expires"_s) + u": "_s + localTime(*job.artifactsExpireAt);
}

// The parameters are taken by value so that the coroutine owns them while it is suspended;
// references could dangle once a redraw drops the row. The controller is checked once, before the
// call, and is not touched after the await.
QCoro::Task<QByteArray> downloadThrough(QPointer<PipelineController> ci, CiArtifact artifact,
                                        std::optional<QString> jobId)
{
    if (!ci)
        throw CiFailure(PipelineController::downloadUnavailable);
    QCoro::Task<QByteArray> call = ci->downloadArtifact(std::move(artifact), std::move(jobId));
    QByteArray bytes = co_await std::move(call);
    co_return bytes;
}

QLabel *note(const QString &text, const QString &key, QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    label->setObjectName(key);
    label->setWordWrap(true);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    setTextInk(label, appThemeOf(parent)->look.secondaryText);
    return label;
}

}  // namespace

// Captures the selection that valid() later compares with the controller. Requires a selected run,
// which openArtifactList checks beforehand.
ArtifactListDialog::ArtifactListDialog(PipelineController &ci, bool runLevel, QWidget *parent,
                                       std::function<void(QString)> openLink)
    : QDialog(parent), _ci(&ci), _runLevel(runLevel), _job(ci.job), _scope(ci.detailScopeKey()),
      _openLink(std::move(openLink))
{
    setObjectName(u"artifact-list-dialog"_s);
    setModal(true);
    if (ci.run)
        _run = *ci.run;
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(20, 16, 20, 16);
    _title = new QLabel(this);
    _title->setObjectName(u"artifact-list-title"_s);
    _title->setFont(appThemeOf(this)->text.titleLarge);
    column->addWidget(_title);
    auto *scroll = new QScrollArea(this);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setMinimumSize(500, 320);
    auto *list = new QWidget(scroll);
    _rows = new QVBoxLayout(list);
    _rows->setContentsMargins(0, 0, 0, 0);
    _rows->setSpacing(6);
    scroll->setWidget(list);
    column->addWidget(scroll, 1);
    auto *actions = new QHBoxLayout;
    actions->addStretch(1);
    // Without a link handler there is no button and _openButton is not set here, hence the test in
    // _render().
    if (_openLink) {
        const QString provider = ci.identity && ci.identity->provider == CiProvider::github ? u"GitHub"_s : u"GitLab"_s;
        _openButton = new QPushButton(u"Open in "_s + provider, this);
        _openButton->setObjectName(u"artifact-list-open"_s);
        connect(_openButton, &QPushButton::clicked, this, [this] {
            if (_openLink)
                _openLink(_runLevel ? _run.webUrl : _job ? _job->webUrl : QString());
        });
        actions->addWidget(_openButton);
    }
    auto *close = new QPushButton(u"Close"_s, this);
    close->setObjectName(u"artifact-list-close"_s);
    connect(close, &QPushButton::clicked, this, &QDialog::reject);
    actions->addWidget(close);
    column->addLayout(actions);

    // Queued, so a redraw runs from the event loop rather than inside the controller call that
    // emitted the change. Connected before the load starts, so that its changes are not missed.
    connect(&ci, &PipelineController::changed, this, &ArtifactListDialog::_render, Qt::QueuedConnection);
    if (_runLevel && ci.run)
        detach(ci.loadRunArtifacts());
    _render();
}

// True while the controller still shows the run, scope and, for a job list, the job this dialog
// was opened for. Selecting another run, say 12 after 11, makes it false.
bool ArtifactListDialog::valid() const
{
    if (!_ci || !_ci->run || _ci->run->id != _run.id || _ci->detailScopeKey() != _scope)
        return false;
    return _runLevel || (_job && _ci->job && _ci->job->id == _job->id);
}

void ArtifactListDialog::_render()
{
    clearLayoutLater(_rows);
    QWidget *list = _rows->parentWidget();
    if (_openButton)
        _openButton->setVisible(valid());
    // Must come before the code below, which dereferences _ci and, for a job list, _job.
    if (!valid()) {
        _title->setText(u"Connection changed"_s);
        _rows->addWidget(note(u"Verify access and select the run again."_s, u"artifact-list-invalid"_s, list));
        _rows->addStretch(1);
        return;
    }
    PipelineController &ci = *_ci;
    _title->setText(_runLevel ? u"Artifacts · Run #"_s + _run.id : u"Artifacts · Job #"_s + _job->id);
    const QString projectPath = ci.project ? ci.project->path : ci.identity ? ci.identity->projectPath : QString();
    _rows->addWidget(note(projectPath + u" · Run #"_s + _run.id, u"artifact-list-project"_s, list));
    _rows->addWidget(note(_runLevel
                              ? u"GitHub attaches artifacts to the run. Job and attempt attribution are not provided."_s
                              : jobExpiry(*_job),
                          u"artifact-list-scope"_s, list));
    if (_runLevel && ci.busy) {
        auto *bar = new QProgressBar(list);
        // An empty range makes Qt show a moving busy indicator instead of a percentage.
        bar->setRange(0, 0);
        bar->setTextVisible(false);
        bar->setFixedHeight(4);
        _rows->addWidget(bar);
    }
    if (_runLevel && ci.artifactsError)
        _rows->addWidget(note(*ci.artifactsError, u"artifact-list-error"_s, list));
    // Run artifacts are read live from the controller and can grow between redraws; job artifacts
    // come from the job captured at construction.
    const QList<CiArtifact> artifacts = _runLevel ? ci.artifacts : _job->artifacts;
    // While a load is in progress an empty list proves nothing yet, so the message waits.
    if (artifacts.isEmpty() && !ci.busy)
        _rows->addWidget(note(u"No artifact metadata available."_s, u"artifact-list-empty"_s, list));
    const std::optional<QString> jobId = _runLevel ? std::nullopt : std::optional<QString>(_job->id);
    for (const CiArtifact &artifact : artifacts) {
        auto *download = flatIconButton(u"Download and inspect ZIP"_s, list);
        download->setObjectName(u"artifact-download-"_s + artifact.name);
        download->setIcon(appIcon(AppIcon::download, appThemeOf(this)->look.secondaryText));
        // Disabled for an expired artifact and, in a job list, for every artifact of an erased
        // job. _job is read only when the list is not run level.
        download->setEnabled(!artifact.expired && !(!_runLevel && _job->erased));
        const QPointer<PipelineController> controller(_ci);
        // Captures copies, because the loop's artifact and list are gone by the time of the click.
        connect(download, &QToolButton::clicked, this, [this, controller, artifact, jobId] {
            ArtifactDialogInputs inputs;
            inputs.name = artifact.name;
            // Leaves out the dialog itself, so a download depends only on the controller, whose
            // guarded pointer is tested when the download starts.
            inputs.download = [controller, artifact, jobId] { return downloadThrough(controller, artifact, jobId); };
            detach(openArtifactDialog(QPointer<QWidget>(this), std::move(inputs)));
        });
        AppListItem::Fields fields;
        fields.title = artifact.name;
        fields.subtitle = artifactSubtitle(artifact);
        fields.trailing = download;
        auto *row = new AppListItem(std::move(fields), list);
        row->setObjectName(u"artifact-row-"_s + artifact.name);
        _rows->addWidget(row);
    }
    if (_runLevel && ci.artifactsNextPage) {
        auto *more = new QPushButton(u"Load more artifacts"_s, list);
        more->setObjectName(u"artifact-list-more"_s);
        more->setFlat(true);
        // Disabled during a load so that a second click cannot request a further page on top of
        // it.
        more->setEnabled(!ci.busy);
        connect(more, &QPushButton::clicked, this, [controller = _ci] {
            if (controller)
                detach(controller->loadRunArtifacts(true));
        });
        _rows->addWidget(more);
    }
    _rows->addWidget(
        note(u"Download a ZIP to inspect files, compare images or save it locally."_s, u"artifact-list-hint"_s, list));
    _rows->addStretch(1);
}

// Opens the dialog without blocking the event loop and suspends until it is gone. Returns at once
// when the controller or its run is missing.
QCoro::Task<> openArtifactList(QPointer<QWidget> parent, QPointer<PipelineController> ci, bool runLevel,
                               std::function<void(QString)> openLink)
{
    if (!ci || !ci->run)
        co_return;
    auto *dialog = new ArtifactListDialog(*ci, runLevel, parent, std::move(openLink));
    // Closing has to delete the dialog, because the wait below ends on its destroyed signal.
    // Deletion along with the parent ends it too.
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    Completer<void> closed;
    const Future<void> done = closed.future();
    QObject::connect(dialog, &QObject::destroyed, [closed]() mutable { closed.complete(); });
    dialog->open();
    co_await done;
}

}  // namespace quorl
