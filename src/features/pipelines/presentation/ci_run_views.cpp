/*
 * Draws the list of pipeline runs and the bar that sums up the selected run, and asks for an
 * attempt number in a dialog. The list and the bar work alike: render takes a snapshot of what it
 * would show, stops if it equals the last one drawn, and otherwise retires the old content widget
 * and builds a new one. Clicks go to the bloc through guarded pointers and don't touch the
 * widgets, so a later render has to bring the outcome to the screen. The attempt dialog reports
 * through a future that completes as it closes, and a coroutine waits on it before asking the bloc
 * for that attempt.
 */
#include "features/pipelines/presentation/ci_run_views.h"

#include "features/pipelines/presentation/ci_view_elements.h"
#include "features/pipelines/presentation/run_artifacts.h"
#include "shared/kit/custom_tooltip.h"
#include "shared/kit/elided_label.h"
#include "shared/kit/small_controls.h"
#include "shared/theme/app_icons.h"
#include "shared/theme/app_theme_builder.h"

#include <QApplication>
#include <QClipboard>
#include <QDateTime>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QScopeGuard>
#include <QScrollArea>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace quorl {

namespace {

QString runTimeLabel(Micros time) { return toDateTime(time).toLocalTime().toString(u"yyyy-MM-dd HH:mm:ss"_s); }

// The ink is read from the parent's theme once, here, so a theme change reaches these labels
// through a rebuild of the pane that holds them.
QLabel *runSecondary(const QString &text, QWidget *parent, bool elided = false)
{
    QLabel *label = elided ? new ElidedLabel(text, parent) : new QLabel(text, parent);
    setTextInk(label, appThemeOf(parent)->look.secondaryText);
    return label;
}

// Without a tone the icon takes the secondary text colour. The colour goes into the icon when it
// is made, so a new state or theme needs a new button.
QToolButton *runIconButton(const QString &key, AppIcon icon, const QString &tooltip, QWidget *parent,
                           std::optional<QColor> tone = std::nullopt)
{
    auto *button = flatIconButton(tooltip, parent);
    button->setObjectName(key);
    button->setIcon(appIcon(icon, tone.value_or(appThemeOf(parent)->look.secondaryText)));
    return button;
}

// Drops a rebuilt piece after the event that led here, which may be a click inside it.
void retireRunPiece(QWidget *&content)
{
    if (!content)
        return;
    // Deletion waits for the event loop, so the old piece is hidden now; otherwise it would stay
    // visible in the layout next to its replacement.
    content->hide();
    content->deleteLater();
    // The parameter is a reference to the caller's member, so clearing it leaves no pointer to a
    // dying widget and makes a second call do nothing.
    content = nullptr;
}

// The summary bar: the header bar colour with a rule below.
class RunSummaryBar : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        const AppThemeRef theme = appThemeOf(this);
        painter.fillRect(rect(), theme->look.chrome);
        painter.fillRect(QRect(0, height() - 1, width(), 1), theme->look.divider);
    }
};

}  // namespace

CiRunsPane::CiRunsPane(QWidget *parent) : QWidget(parent)
{
    setObjectName(u"ci-runs-pane"_s);
    _column = new QVBoxLayout(this);
    _column->setContentsMargins(0, 0, 0, 0);
    _column->setSpacing(0);
}

// Colours and icons are fixed when the rows are built, so equal data would otherwise keep the old
// theme. Forgetting the snapshot doesn't redraw by itself; it makes the next render rebuild.
void CiRunsPane::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    if (ciThemeChanged(event))
        _shown.reset();
}

void CiRunsPane::render(PipelinesPanelBloc &bloc)
{
    _bloc = &bloc;
    const PipelineController &ci = bloc.ci();
    const PipelinesPanelData &data = bloc.value();
    // The values are matched to the fields of Shown by position, so both orders must change
    // together. Whatever the code below reads from the controller or the filters has to be in here
    // too, or a change to it would not be drawn.
    const Shown shown{
        ci.runs,
        ci.runsNextPage.has_value(),
        ci.busy,
        ci.rootRunId(),
        ci.refreshedAt,
        !data.field(CiField::ref).isEmpty() || !data.field(CiField::sha).isEmpty() || !data.status.isEmpty()};
    // Leaving early keeps the existing widgets, and with them the scroll position, focus and
    // hover, when a render brings nothing new.
    if (_shown == shown)
        return;
    _shown = shown;
    retireRunPiece(_content);
    _content = new QWidget(this);
    _column->addWidget(_content);
    // Shown once filled: children made after a show wait a turn for their own.
    const auto reveal = qScopeGuard([this] { _content->show(); });
    auto *column = new QVBoxLayout(_content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    // Until a first refresh time is known the subtitle reads as loading, whatever the busy flag
    // says.
    const std::optional<QString> subtitle =
        ci.refreshedAt ? u"Updated "_s + runTimeLabel(*ci.refreshedAt) : std::optional<QString>(u"Loading…"_s);
    // The count is that of the runs loaded so far; with a next page pending there are more than it
    // shows.
    auto *heading = new CiPaneHeading(u"Runs"_s, int(ci.runs.size()), subtitle, _content);
    heading->setObjectName(u"ci-runs-heading"_s);
    column->addWidget(heading);
    if (ci.runs.isEmpty()) {
        auto *empty = new CiEmptyState(ci.busy ? u"Loading runs…"_s : u"No pipeline runs"_s,
                                       shown.filtered ? u"No runs match these filters."_s
                                                      : u"Runs for this project will appear here."_s,
                                       AppIcon::rocket, _content);
        empty->setObjectName(u"ci-runs-empty"_s);
        column->addWidget(empty, 1);
        // The guard set above also runs on this early return, so the empty state is shown.
        return;
    }
    CiTileColumn tiles(_content);
    tiles.scroll->setObjectName(u"ci-runs-list"_s);
    QWidget *list = tiles.list;
    QVBoxLayout *rows = tiles.rows;
    const AppThemeRef theme = appThemeOf(this);
    QPointer<PipelinesPanelBloc> holder(&bloc);
    // Each tile's callback owns a copy of its run, because the controller may replace the list
    // before the click. The bloc is held by a guarded pointer, so a click after its end does
    // nothing.
    for (const CiRun &run : ci.runs) {
        auto *tile = new CiSelectionTile(
            shown.root == run.id,
            [holder, run] {
                if (holder)
                    detach(holder->openRun(run));
            },
            list);
        tile->setObjectName(u"ci-run:"_s + run.id);
        // The tooltip carries the full commit hash and the name, which the row itself may shorten
        // or elide.
        setAppTooltip(tile, run.name + u'\n' + run.ref + u" · "_s + run.sha + u"\nRun #"_s + run.id);
        auto *first = new QHBoxLayout;
        auto *number = new ElidedLabel(u"#"_s + run.id, tile);
        QFont semi = number->font();
        semi.setWeight(QFont::DemiBold);
        number->setFont(semi);
        first->addWidget(number, 1);
        first->addWidget(new CiStatusLabel(run.status, tile));
        tile->content()->addLayout(first);
        if (!run.name.isEmpty())
            tile->content()->addWidget(new ElidedLabel(run.name, tile));
        auto *refLine = new QHBoxLayout;
        auto *branch = new QLabel(tile);
        branch->setPixmap(appIcon(AppIcon::branch, theme->look.secondaryText).pixmap(14, 14));
        refLine->addWidget(branch);
        refLine->addWidget(new ElidedLabel(run.ref, tile), 1);
        if (run.duration)
            refLine->addWidget(runSecondary(ciDuration(*run.duration), tile));
        tile->content()->addLayout(refLine);
        tile->content()->addWidget(runSecondary(ciShort(run.sha) + u" · "_s + run.event, tile, true));
        rows->addWidget(tile);
    }
    // The button exists while the controller holds a next page. It is disabled during a request so
    // a second click can't start another, and since busy is part of the snapshot, the end of the
    // request rebuilds it enabled.
    if (ci.runsNextPage)
        tiles.addLoadMore(u"Load more runs"_s, u"ci-runs-more"_s, !ci.busy, [holder] {
            if (holder)
                detach(holder->ci().refresh(true));
        });
    tiles.finish(column);
}

CiRunSummary::CiRunSummary(QWidget *parent) : QWidget(parent)
{
    setObjectName(u"ci-run-summary"_s);
    _column = new QVBoxLayout(this);
    _column->setContentsMargins(0, 0, 0, 0);
    _column->setSpacing(0);
}

void CiRunSummary::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    if (ciThemeChanged(event))
        _shown.reset();
}

void CiRunSummary::render(PipelinesPanelBloc &bloc, bool compact)
{
    _bloc = &bloc;
    const PipelineController &ci = bloc.ci();
    if (!ci.run) {
        // Without this reset, picking the same run again would match the old snapshot and return
        // early, leaving the bar blank because its content is retired here.
        _shown.reset();
        retireRunPiece(_content);
        return;
    }
    const CiCapabilities caps = ci.identity ? ci.identity->capabilities : CiCapabilities{};
    QString project;
    // A trail means this run was reached from another pipeline, so its project is named. The path
    // and id come from the project if loaded, else from the identity, else stay empty: path
    // "group/app" with id 17 gives "group/app · Project #17".
    if (!ci.trail.isEmpty()) {
        const QString path = ci.project ? ci.project->path : ci.identity ? ci.identity->projectPath : QString();
        const QString id = ci.project ? ci.project->id : ci.identity ? ci.identity->projectId : QString();
        project = path + u" · Project #"_s + id;
    }
    // The last trail entry is the direct parent, the one the back button's tooltip refers to.
    const QString from = ci.trail.isEmpty()
                             ? QString()
                             : u"From "_s + ci.trail.last().project.path + u" · Run #"_s + ci.trail.last().run.id;
    // Given by position, in the field order of Shown. The trail enters as its length plus the two
    // texts made from it, which covers all that the bar draws from the trail.
    const Shown shown{*ci.run,
                      compact,
                      ci.busy,
                      bloc.value().linkedOpen,
                      caps.has(CiCapability::downstream),
                      caps.has(CiCapability::runArtifacts),
                      ci.latestAttempt,
                      ci.trail.size(),
                      project,
                      from,
                      bloc.providerLabel()};
    if (_shown == shown)
        return;
    _shown = shown;
    retireRunPiece(_content);
    _content = new RunSummaryBar(this);
    _column->addWidget(_content);
    // Shown once filled: children made after a show wait a turn for their own.
    const auto reveal = qScopeGuard([this] { _content->show(); });
    const AppThemeRef theme = appThemeOf(this);
    const CiRun &run = *ci.run;
    QPointer<PipelinesPanelBloc> holder(&bloc);
    auto *column = new QVBoxLayout(_content);
    // The bottom margin is one pixel larger than the top one, which leaves room for the rule
    // painted along the lower edge.
    column->setContentsMargins(12, 8, 12, 9);
    column->setSpacing(4);

    auto *toolbar = new QHBoxLayout;
    // A wide frame with no trail gets no back button. With a trail the button appears in both
    // frames and names the parent pipeline; in the narrow frame without one it names the run list.
    // Both cases call the same back(), so the bloc decides where it leads.
    if (compact || !ci.trail.isEmpty()) {
        auto *back = runIconButton(u"ci-run-back"_s, AppIcon::chevronLeft,
                                   ci.trail.isEmpty() ? u"Back to runs"_s : u"Back to parent pipeline"_s, _content);
        back->setEnabled(!ci.busy);
        connect(back, &QToolButton::clicked, this, [holder] {
            if (holder)
                detach(holder->back());
        });
        toolbar->addWidget(back);
    }
    auto *title = new ElidedLabel(u"Run #"_s + run.id, _content);
    title->setObjectName(u"ci-run-title"_s);
    QFont semi = title->font();
    semi.setWeight(QFont::DemiBold);
    title->setFont(semi);
    toolbar->addWidget(title, 1);
    toolbar->addWidget(new CiStatusLabel(run.status, _content));
    if (shown.downstream) {
        const bool open = shown.linkedOpen;
        // Icon and tooltip name what a click leads to, not what is on screen: with the linked
        // pipelines open it offers the jobs, and the primary colour marks the open state.
        auto *linked = runIconButton(u"ci-linked-toggle"_s, open ? AppIcon::build : AppIcon::link,
                                     open ? u"Show jobs"_s : u"Linked pipelines"_s, _content,
                                     open ? std::optional(theme->color(SchemeRole::primary)) : std::nullopt);
        // The click sends the opposite of the state that was drawn. That stays correct because
        // linkedOpen is in the snapshot, so a change to it replaces this button and its captured
        // value.
        connect(linked, &QToolButton::clicked, this, [holder, open] {
            if (holder)
                holder->setLinkedOpen(!open);
        });
        toolbar->addWidget(linked);
    }
    if (shown.runArtifacts) {
        auto *artifacts = runIconButton(u"ci-run-artifacts"_s, AppIcon::archive, u"Run artifacts"_s, _content);
        artifacts->setEnabled(!ci.busy);
        connect(artifacts, &QToolButton::clicked, this, [this, holder] {
            if (holder)
                detach(openArtifactList(QPointer<QWidget>(this), &holder->ci(), true, [holder](QString url) {
                    // Checked again because the artifact list stays up after the click that opened
                    // it, and the bloc may be gone by the time a link is chosen.
                    if (holder)
                        detach(holder->open(std::move(url)));
                }));
        });
        toolbar->addWidget(artifacts);
    }
    auto *open = runIconButton(u"ci-run-open"_s, AppIcon::openInNew, u"Open run in "_s + shown.provider, _content);
    // Copied because run refers into the controller, where the selected run may be replaced or
    // cleared before the click.
    const QString url = run.webUrl;
    connect(open, &QToolButton::clicked, this, [holder, url] {
        if (holder)
            detach(holder->open(url));
    });
    toolbar->addWidget(open);
    column->addLayout(toolbar);

    auto *facts = new QHBoxLayout;
    facts->setSpacing(10);
    auto *branch = new QLabel(_content);
    branch->setPixmap(appIcon(AppIcon::branch, theme->look.secondaryText).pixmap(14, 14));
    facts->addWidget(branch);
    auto *ref = new ElidedLabel(run.ref, _content);
    ref->setObjectName(u"ci-run-ref"_s);
    // The cap makes a long branch name elide instead of pushing the commit, event and durations
    // out of the row.
    ref->setMaximumWidth(240);
    facts->addWidget(ref);
    auto *sha = new QToolButton(_content);
    sha->setObjectName(u"ci-run-sha"_s);
    sha->setAutoRaise(true);
    sha->setText(ciShort(run.sha));
    sha->setIcon(appIcon(AppIcon::copy, theme->look.secondaryText));
    sha->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    setAppTooltip(sha, u"Copy commit SHA: "_s + run.sha);
    // The button shows the short hash but copies the full one, held by value for the same reason
    // as the link above.
    const QString full = run.sha;
    connect(sha, &QToolButton::clicked, this, [full] { QApplication::clipboard()->setText(full); });
    facts->addWidget(sha);
    facts->addWidget(runSecondary(run.event, _content));
    if (run.duration) {
        auto *clock = new QLabel(_content);
        clock->setPixmap(appIcon(AppIcon::schedule, theme->look.secondaryText).pixmap(14, 14));
        facts->addWidget(clock);
        auto *duration = runSecondary(ciDuration(*run.duration), _content);
        duration->setObjectName(u"ci-run-duration"_s);
        facts->addWidget(duration);
    }
    if (run.queuedDuration) {
        auto *queued = runSecondary(u"Queued "_s + ciDuration(*run.queuedDuration), _content);
        queued->setObjectName(u"ci-run-queued"_s);
        facts->addWidget(queued);
    }
    facts->addStretch(1);
    column->addLayout(facts);

    if (!ci.trail.isEmpty()) {
        auto *line = new ElidedLabel(project, _content);
        line->setObjectName(u"ci-run-project"_s);
        setTextInk(line, theme->color(SchemeRole::primary));
        setAppTooltip(line, from);
        column->addWidget(line);
    }
    if (run.attempt || !run.name.isEmpty()) {
        auto *attemptLine = new QHBoxLayout;
        if (run.attempt) {
            // With no known latest attempt this one counts as the latest: attempt 2 reads "Attempt
            // 2 / 2", and "Attempt 2 / 5" once 5 is known.
            const qint64 latest = ci.latestAttempt.value_or(*run.attempt);
            auto *attempt = new QPushButton(
                u"Attempt "_s + QString::number(*run.attempt) + u" / "_s + QString::number(latest), _content);
            attempt->setObjectName(u"ci-run-attempt"_s);
            attempt->setFlat(true);
            attempt->setEnabled(!ci.busy);
            // The dialog's parent is the summary itself, not its content, which a render may
            // retire while the dialog is open.
            connect(attempt, &QPushButton::clicked, this,
                    [this, holder] { detach(chooseCiAttempt(QPointer<QWidget>(this), holder)); });
            attemptLine->addWidget(attempt);
        }
        if (!run.name.isEmpty()) {
            auto *name = runSecondary(run.name, _content, true);
            name->setObjectName(u"ci-run-name"_s);
            attemptLine->addWidget(name, 1);
        } else {
            attemptLine->addStretch(1);
        }
        column->addLayout(attemptLine);
    }
}

CiAttemptDialog::CiAttemptDialog(const QString &runId, qint64 latest, qint64 current, QWidget *parent)
    : QDialog(parent), _latest(latest)
{
    setObjectName(u"ci-attempt-dialog"_s);
    setModal(true);
    setWindowTitle(u"View attempt · Run #"_s + runId);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(20, 16, 20, 16);
    auto *title = new QLabel(u"View attempt · Run #"_s + runId, this);
    title->setObjectName(u"ci-attempt-title"_s);
    title->setFont(appThemeOf(this)->text.titleLarge);
    column->addWidget(title);
    _field = new QLineEdit(QString::number(current), this);
    _field->setObjectName(u"ci-attempt-field"_s);
    // This hint only steers on-screen keyboards. Other text can still be typed or pasted, so
    // _submit has to parse the field.
    _field->setInputMethodHints(Qt::ImhDigitsOnly);
    _field->setFixedWidth(300);
    column->addWidget(new LabeledField(u"Attempt (1–"_s + QString::number(latest) + u')', _field, false, this));
    _error = new QLabel(this);
    _error->setObjectName(u"ci-attempt-error"_s);
    setTextInk(_error, appThemeOf(this)->color(SchemeRole::error));
    _error->hide();
    column->addWidget(_error);
    auto *actions = new QHBoxLayout;
    actions->addStretch(1);
    auto *cancel = new QPushButton(u"Cancel"_s, this);
    cancel->setObjectName(u"ci-attempt-cancel"_s);
    // Push buttons in a dialog are auto-default unless told otherwise, and Enter in the field
    // would then click one. Both buttons turn it off.
    cancel->setAutoDefault(false);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    auto *view = new QPushButton(u"View attempt"_s, this);
    view->setObjectName(u"ci-attempt-view"_s);
    view->setAutoDefault(false);
    connect(view, &QPushButton::clicked, this, &CiAttemptDialog::_submit);
    actions->addWidget(cancel);
    actions->addWidget(view);
    column->addLayout(actions);
    // Enter in the field does not submit.
    connect(_field, &QLineEdit::returnPressed, this, [] {});
}

void CiAttemptDialog::_submit()
{
    if (const std::optional<qint64> n = ciParseAttempt(_field->text(), _latest)) {
        // Must be set before accept(), which runs done() and reads the choice there.
        _chosen = n;
        accept();
        return;
    }
    // A rejected entry keeps the dialog open with the text as typed; with 5 attempts the message
    // is "Choose a number from 1 to 5."
    _error->setText(u"Choose a number from 1 to "_s + QString::number(_latest) + u'.');
    _error->show();
}

// Accepting, Cancel and Escape all end up here, so the waiting coroutine resumes in each case.
// Anything but acceptance yields no value.
void CiAttemptDialog::done(int code)
{
    // The dialog closes before the result goes out. Its delete-on-close is deferred to the event
    // loop, so the members are still usable on the next line.
    QDialog::done(code);
    _done.complete(code == QDialog::Accepted ? _chosen : std::nullopt);
}

// Run as a detached task from the attempt button. Guarded pointers passed by value live in the
// coroutine's frame, so they can be tested again after the wait.
QCoro::Task<> chooseCiAttempt(QPointer<QWidget> parent, QPointer<PipelinesPanelBloc> bloc)
{
    if (!bloc || !bloc->ci().run || !parent)
        co_return;
    // The run and its scope are taken before the wait, so the request names the run the dialog was
    // opened on even if the selection moves meanwhile.
    const CiRun run = *bloc->ci().run;
    const std::optional<QString> scope = bloc->ci().detailScopeKey();
    // The upper bound falls back from the latest attempt to the run's own, then to 1. With no
    // latest and attempt 3 the range is 1–3 and the field starts at 3; with neither known it is
    // 1–1, starting at 1.
    const qint64 latest = bloc->ci().latestAttempt.value_or(run.attempt.value_or(1));
    auto *dialog = new CiAttemptDialog(run.id, latest, run.attempt.value_or(latest), parent);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    // Taken before opening, so the coroutine awaits its own future and never touches the dialog
    // again, which deletes itself on closing.
    const Future<std::optional<qint64>> result = dialog->result();
    dialog->open();
    const std::optional<qint64> chosen = co_await result;
    // Empty after a cancel; the bloc may also have been destroyed while the dialog was open.
    if (!chosen || !bloc)
        co_return;
    QCoro::Task<> viewing = bloc->viewAttempt(run.id, scope, *chosen);
    co_await viewing;
}

}  // namespace quorl
