/*
 * Builds the widgets that show one pipeline run: its jobs grouped by stage, the log of the
 * selected job, its linked pipelines and a dialog with a job's steps. CiRunDetails::render is the
 * entry point: it remembers the bloc, passes it to the panes that are currently wanted and then
 * lets _arrange decide what is visible and how large. Each of the three panes keeps a snapshot of
 * the data it last drew and returns early while that is unchanged, so render can be called often.
 * Clicks go back to the bloc or its controller through a QPointer, and their results show up with
 * the next render.
 */
#include "features/pipelines/presentation/ci_run_details.h"

#include "app/page/window_bloc.h"
#include "core/platform/async.h"
#include "features/pipelines/presentation/ci_log_view.h"
#include "features/pipelines/presentation/ci_run_views.h"
#include "features/pipelines/presentation/ci_view_elements.h"
#include "features/pipelines/presentation/run_artifacts.h"
#include "shared/kit/app_menu.h"
#include "shared/kit/custom_tooltip.h"
#include "shared/kit/elided_label.h"
#include "shared/kit/panel_divider.h"
#include "shared/kit/small_controls.h"
#include "shared/theme/app_icons.h"
#include "shared/theme/app_theme_builder.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QScopeGuard>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <charconv>

using namespace Qt::StringLiterals;

namespace quorl {

namespace {

// The lowest width of the jobs pane beside the log. ciJobsSplit uses it as the lower bound of two
// clamps, so it has to stay below the 340 that is the upper bound there.
constexpr double detailJobsMin = 220;
constexpr double detailJobsWidth = 260;
constexpr double detailJobsHeight = 200;
// The body width at which the jobs move beside the log. At 700 they sit side by side, at 699 they
// are stacked.
constexpr int detailSideBySide = 700;

// Hides the piece at once but leaves its deletion to the event loop, because a rebuild can start
// from a click inside that very piece. Clearing the caller's pointer through the reference makes a
// second call do nothing.
void retireDetailPiece(QWidget *&content)
{
    if (!content)
        return;
    content->hide();
    content->deleteLater();
    content = nullptr;
}

// The icon is tinted with the theme's colour when the button is made, so a theme change needs a
// new button; the panes get one by dropping their snapshot.
QToolButton *detailIconButton(const QString &key, AppIcon icon, const QString &tooltip, QWidget *parent)
{
    auto *button = flatIconButton(tooltip, parent);
    button->setObjectName(key);
    button->setIcon(appIcon(icon, appThemeOf(parent)->look.secondaryText));
    return button;
}

QLabel *detailSecondary(const QString &text, QWidget *parent, bool elided = false)
{
    QLabel *label = elided ? new ElidedLabel(text, parent) : new QLabel(text, parent);
    setTextInk(label, appThemeOf(parent)->look.secondaryText);
    return label;
}

// The text can be selected with the mouse so that an error message can be copied.
QLabel *detailNotice(const QString &text, const QString &key, QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    label->setObjectName(key);
    label->setWordWrap(true);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    label->setContentsMargins(12, 6, 12, 6);
    return label;
}

// Makes the attempt a part of the log's position key, where a missing attempt still needs a text
// of its own: attempt 2 gives "2", none gives "null".
QString detailAttemptText(const std::optional<qint64> &attempt)
{
    return attempt ? QString::number(*attempt) : u"null"_s;
}

// The returned function holds the bloc weakly, so it may outlive the panel; a link chosen after
// the bloc is gone does nothing.
std::function<void(QString)> detailLinkOpener(QPointer<PipelinesPanelBloc> holder)
{
    return [holder](QString url) {
        if (holder)
            detach(holder->open(std::move(url)));
    };
}

// A stage's header: the chevron of its state, its name cut with an ellipsis and its job count.
class CiStageHeader : public QAbstractButton {
public:
    // The name is stored as the button's text, although paintEvent draws it by hand, and the
    // semi-bold font is set on the widget itself so that sizeHint and the eliding measure with the
    // font that is painted.
    CiStageHeader(const QString &name, int count, bool collapsed, QWidget *parent)
        : QAbstractButton(parent), _count(QString::number(count)), _collapsed(collapsed)
    {
        setText(name);
        setAccessibleName(name);
        setCursor(Qt::PointingHandCursor);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        QFont semi = font();
        semi.setWeight(QFont::DemiBold);
        setFont(semi);
    }

    // The height follows the font, with 12 pixels of padding shared above and below; the width is
    // only a hint, since the horizontal policy is Expanding.
    QSize sizeHint() const override { return {120, fontMetrics().height() + 12}; }
    QSize minimumSizeHint() const override { return {40, sizeHint().height()}; }

protected:
    // Draws the hover tint, the chevron, the name and then the count directly behind the name. The
    // count is measured before the name is cut, so a long name loses letters and the count stays
    // readable.
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        const AppThemeRef theme = appThemeOf(this);
        const QColor secondary = theme->look.secondaryText;
        // Keyboard focus gets the same tint as the mouse, which is the only sign of focus this
        // header paints.
        if (underMouse() || hasFocus()) {
            QColor hover = theme->color(SchemeRole::onSurface);
            hover.setAlphaF(0.06);
            painter.fillRect(rect(), hover);
        }
        const int glyph = 16;
        const QRect chevron(8, (height() - glyph) / 2, glyph, glyph);
        paintAppIcon(painter, chevron, _collapsed ? AppIcon::chevronRight : AppIcon::expandMore, secondary);
        QFont small = font();
        small.setWeight(QFont::Normal);
        const QFontMetrics countMetrics(small);
        const int countWidth = countMetrics.horizontalAdvance(_count);
        const int left = chevron.right() + 6;
        // The 18 pixels are the gap of 6 before the count, 4 spare pixels in its rectangle and 8
        // at the right edge. With a width of 260 and a count 7 wide, left is 29 and the name gets
        // 260 - 29 - 7 - 18 = 206. A very narrow header gives 0 instead of a negative width.
        const int available = std::max(0, width() - left - countWidth - 18);
        const QString name = fontMetrics().elidedText(text(), Qt::ElideRight, available);
        painter.setPen(theme->color(SchemeRole::onSurface));
        painter.drawText(QRect(left, 0, available, height()), Qt::AlignVCenter | Qt::AlignLeft, name);
        painter.setFont(small);
        painter.setPen(secondary);
        // fontMetrics() is still that of the widget's semi-bold font although the painter now has
        // the lighter one, so this is the width the name was really drawn with.
        const int after = left + fontMetrics().horizontalAdvance(name) + 6;
        painter.drawText(QRect(after, 0, countWidth + 4, height()), Qt::AlignVCenter | Qt::AlignLeft, _count);
    }
    // paintEvent reads underMouse(), so entering and leaving must each ask for a repaint or the
    // tint would lag behind the pointer.
    void enterEvent(QEnterEvent *event) override
    {
        QAbstractButton::enterEvent(event);
        update();
    }
    void leaveEvent(QEvent *event) override
    {
        QAbstractButton::leaveEvent(event);
        update();
    }

private:
    QString _count;
    bool _collapsed;
};

}  // namespace

// Formats a step's duration with at least one decimal: 3 becomes "3.0s", 1.25 stays "1.25s".
QString ciStepSeconds(double seconds)
{
    char buffer[64];
    // The shortest form that reads back as the same number, never in exponent notation.
    const auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, seconds, std::chars_format::fixed);
    // Fixed notation can need more than the 64 characters of the buffer, as 1e70 does with its 71
    // digits. to_chars then reports an error and the text comes from QString::number with its
    // default of six decimals.
    QString text = error == std::errc() ? QString::fromLatin1(buffer, end - buffer) : QString::number(seconds, 'f');
    // The shortest form of a whole number has no decimal point, so ".0" is added to keep the
    // durations alike.
    if (!text.contains(u'.'))
        text += u".0"_s;
    return text + u's';
}

// Works out the direction of the split and the limits and size of the jobs pane from the body's
// size. Only the saved size for the chosen direction is read. The saved values may lie outside the
// limits; they are clamped here and not changed at their source.
CiJobsSplit ciJobsSplit(QSize body, double savedWidth, double savedHeight)
{
    CiJobsSplit split;
    split.sideBySide = body.width() >= detailSideBySide;
    if (split.sideBySide) {
        split.min = detailJobsMin;
        // The upper limit is 42 percent of the width, within 220 and 340. A body 700 wide gives
        // 294, so a saved width of 320 is shown as 294; a body 1000 wide gives 420, which is cut
        // to 340, and the 320 is kept.
        split.max = std::clamp(0.42 * body.width(), detailJobsMin, 340.0);
        split.value = std::clamp(savedWidth, split.min, split.max);
    } else {
        split.max = std::clamp(0.5 * body.height(), 80.0, 480.0);
        // The maximum has to be known first, because the minimum may not exceed it: std::clamp
        // requires ordered bounds. A body 600 high gives limits of 140 and 300. One 100 high gives
        // a maximum of 80, and the usual minimum of 140 drops to 80 as well.
        split.min = std::clamp(140.0, 80.0, split.max);
        split.value = std::clamp(savedHeight, split.min, split.max);
    }
    return split;
}

CiJobsPane::CiJobsPane(QWidget *parent) : QWidget(parent)
{
    setObjectName(u"ci-jobs-pane"_s);
    _column = new QVBoxLayout(this);
    _column->setContentsMargins(0, 0, 0, 0);
}

// Colours and icons are fixed when the widgets are built. Dropping the snapshot draws nothing by
// itself; it makes the next render rebuild the content even if the data is the same.
void CiJobsPane::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    if (ciThemeChanged(event))
        _shown.reset();
}

// Rebuilds the whole list whenever anything in the snapshot differs. Whatever a widget here shows
// has to be part of Shown, or a change to it would leave the old widgets standing.
void CiJobsPane::render(PipelinesPanelBloc &bloc)
{
    const PipelineController &ci = bloc.ci();
    const PipelinesPanelData &data = bloc.value();
    // Of the selected job only the id matters here, because it just marks a tile. The jobs
    // themselves are compared through the stages, and busy is included because it switches the
    // texts and the button for more jobs.
    const Shown shown{data.stages,     data.collapsedStages, ci.job ? std::optional(ci.job->id) : std::nullopt,
                      ci.jobsNextPage, ci.jobsError,         ci.busy,
                      ci.jobs.size(),  bloc.providerLabel()};
    if (_shown == shown)
        return;
    _shown = shown;
    retireDetailPiece(_content);
    _content = new QWidget(this);
    _column->addWidget(_content);
    // Shown once filled: children made after a show wait a turn for their own.
    const auto reveal = qScopeGuard([this] { _content->show(); });
    auto *column = new QVBoxLayout(_content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    auto *heading =
        new CiPaneHeading(u"Jobs"_s, int(ci.jobs.size()),
                          ci.jobsNextPage ? std::optional(u"More jobs available"_s) : std::nullopt, _content);
    heading->setObjectName(u"ci-jobs-heading"_s);
    column->addWidget(heading);
    // A load error takes the place of the usual hint, even while a new load is running. The early
    // return still shows the content, since the guard above runs on every way out.
    if (ci.jobs.isEmpty()) {
        auto *empty = new CiEmptyState(ci.busy ? u"Loading jobs…"_s : u"No jobs available"_s,
                                       ci.jobsError.value_or(u"Open "_s + shown.provider + u" for details."_s),
                                       AppIcon::build, _content);
        empty->setObjectName(u"ci-jobs-empty"_s);
        column->addWidget(empty, 1);
        return;
    }
    CiTileColumn tiles(_content);
    QWidget *list = tiles.list;
    QVBoxLayout *rows = tiles.rows;
    const AppThemeRef theme = appThemeOf(this);
    QPointer<PipelinesPanelBloc> holder(&bloc);
    for (const CiStage &stage : data.stages) {
        const bool collapsed = data.collapsedStages.contains(stage.name);
        // A stage without a name gets no header and so offers no way to fold it. The check further
        // down lists its jobs even if the empty name is among the collapsed stages.
        if (!stage.name.isEmpty()) {
            auto *header = new CiStageHeader(stage.name, int(stage.jobs.size()), collapsed, list);
            header->setObjectName(u"ci-stage:"_s + stage.name);
            setAppTooltip(header, stage.name);
            // The click handler needs its own copy of the name, because stage refers into the
            // bloc's data, which may have changed by the time of the click.
            const QString name = stage.name;
            connect(header, &QAbstractButton::clicked, this, [holder, name] {
                if (holder)
                    holder->toggleStage(name);
            });
            rows->addWidget(header);
        }
        if (collapsed && !stage.name.isEmpty())
            continue;
        for (const CiJob &job : stage.jobs) {
            // The handler carries a copy of the whole job as it was when the tile was built. A
            // later change to the stages alters the snapshot, and the rebuilt tiles then carry the
            // newer job.
            auto *tile = new CiSelectionTile(
                shown.jobId == job.id,
                [holder, job] {
                    if (holder)
                        detach(holder->openJob(job));
                },
                list);
            tile->setObjectName(u"ci-job:"_s + job.id);
            setAppTooltip(tile, job.stage + u" / "_s + job.name + u"\nJob #"_s + job.id);
            auto *first = new QHBoxLayout;
            auto *name = new ElidedLabel(job.name, tile);
            QFont medium = name->font();
            medium.setWeight(QFont::Medium);
            name->setFont(medium);
            first->addWidget(name, 1);
            if (job.duration)
                first->addWidget(detailSecondary(ciDuration(*job.duration), tile));
            tile->content()->addLayout(first);
            auto *second = new QHBoxLayout;
            auto *number =
                detailSecondary(u"Job #"_s + job.id + (job.allowFailure ? u" · Allowed to fail"_s : QString()), tile);
            number->setObjectName(u"ci-job-number"_s);
            number->setWordWrap(true);
            second->addWidget(number, 1);
            second->addWidget(new CiStatusLabel(job.status, tile));
            tile->content()->addLayout(second);
            rows->addWidget(tile);
        }
    }
    // The button is disabled during a load. It is enabled again by a rebuild, which happens
    // because busy is part of the snapshot.
    if (ci.jobsNextPage)
        tiles.addLoadMore(u"Load more jobs"_s, u"ci-jobs-more"_s, !ci.busy, [holder] {
            if (holder)
                detach(holder->ci().moreJobs());
        });
    tiles.finish(column);
}

CiJobLogPane::CiJobLogPane(QWidget *parent) : QWidget(parent)
{
    setObjectName(u"ci-job-log-pane"_s);
    _column = new QVBoxLayout(this);
    _column->setContentsMargins(0, 0, 0, 0);
    _column->setSpacing(0);
}

// Only the snapshot is dropped, not _logKey. The next render therefore makes a new header but
// keeps a log view that is already open, along with the reader's place in it.
void CiJobLogPane::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    if (ciThemeChanged(event))
        _shown.reset();
}

// The header and the body live for different lengths of time. The header is rebuilt on any change
// in the snapshot, such as busy or compact, while an open log view is kept for as long as its key
// stays the same, so that such changes don't throw away its search, folding or scroll position.
void CiJobLogPane::render(PipelinesPanelBloc &bloc, bool compact)
{
    PipelineController &ci = bloc.ci();
    QString positionKey;
    QString viewKey;
    if (ci.job && ci.run) {
        // positionKey names the scope, run, attempt and job, for example "scope|42|1|7"; viewKey
        // adds the time the log was loaded. Fetching the same job's log again keeps the first and
        // changes the second, so a new view is built that can still recognise the saved position.
        positionKey = ci.detailScopeKey().value_or(u"null"_s) + u'|' + ci.run->id + u'|'
                      + detailAttemptText(ci.run->attempt) + u'|' + ci.job->id;
        viewKey = positionKey + u'|' + (ci.logLoadedAt ? toIso8601(*ci.logLoadedAt) : QString());
    }
    const Shown shown{ci.job, compact, ci.busy, ci.log.has_value(), ci.logError, ci.log ? viewKey : QString()};
    if (_shown == shown)
        return;
    // Has to be worked out before the body is retired and before _logKey is replaced, as it
    // compares the view on screen with the log that is wanted now.
    const bool sameLog = _log && ci.log && _logKey == viewKey;
    _shown = shown;
    retireDetailPiece(_header);
    if (!sameLog) {
        // _log points to the same widget as _body, so it is cleared together with it and never
        // outlasts the body it stands for.
        _log = nullptr;
        retireDetailPiece(_body);
    }
    QPointer<PipelinesPanelBloc> holder(&bloc);
    if (!ci.job) {
        _log = nullptr;
        // Repeats the retirement for the case where sameLog has kept the body; otherwise the
        // pointer is already null and this does nothing. The header is gone by now and is not
        // rebuilt without a job.
        retireDetailPiece(_body);
        auto *empty =
            new CiEmptyState(u"Select a job to read its log"_s,
                             u"Choose a job from the stage list to inspect its output."_s, AppIcon::terminal, this);
        empty->setObjectName(u"ci-log-empty"_s);
        _body = empty;
        _column->addWidget(_body, 1);
        _body->show();
        return;
    }
    // This refers into the controller, which may select another job later. The handlers below
    // therefore capture job by value.
    const CiJob &job = *ci.job;
    const AppThemeRef theme = appThemeOf(this);
    _header = new QWidget(this);
    _header->setObjectName(u"ci-job-log-header"_s);
    const auto reveal = qScopeGuard([this] { _header->show(); });
    auto *headerColumn = new QVBoxLayout(_header);
    headerColumn->setContentsMargins(10, 6, 10, 6);
    headerColumn->setSpacing(2);
    auto *first = new QHBoxLayout;
    // In the compact layout the list of jobs is hidden while a job is open, so this button is the
    // way back to it.
    if (compact) {
        auto *back = detailIconButton(u"ci-jobs-back"_s, AppIcon::chevronLeft, u"Back to jobs"_s, _header);
        connect(back, &QToolButton::clicked, this, [holder] {
            if (holder)
                holder->backToJobs();
        });
        first->addWidget(back);
    }
    auto *name = new ElidedLabel(job.name, _header);
    name->setObjectName(u"ci-job-name"_s);
    setAppTooltip(name, job.name);
    QFont semi = name->font();
    semi.setWeight(QFont::DemiBold);
    name->setFont(semi);
    first->addWidget(name, 1);
    auto *refresh = detailIconButton(u"ci-log-refresh"_s, AppIcon::refresh, u"Refresh log"_s, _header);
    refresh->setEnabled(!ci.busy);
    // Refreshing means selecting the same job again.
    connect(refresh, &QToolButton::clicked, this, [holder, job] {
        if (holder)
            detach(holder->ci().selectJob(job));
    });
    first->addWidget(refresh);
    // The menu's choice opens dialogs with this pane as their parent, so the handler checks that
    // both the pane and the bloc still exist.
    QPointer<QWidget> self(this);
    auto *actions = new AppMenuButton<QString>(
        [holder, job]() {
            std::vector<AppMenuEntry<QString>> entries;
            if (!holder || !holder->ci().identity)
                return entries;
            const CiCapabilities caps = holder->ci().identity->capabilities;
            if (caps.has(CiCapability::steps))
                entries.push_back(AppMenuItem<QString>{.value = u"steps"_s,
                                                       .label = u"Steps"_s,
                                                       .icon = AppIcon::build,
                                                       .detail = QString::number(job.steps.size()),
                                                       .key = u"ci-job-action-steps"_s});
            if (caps.has(CiCapability::artifactMetadata))
                entries.push_back(AppMenuItem<QString>{.value = u"artifacts"_s,
                                                       .label = u"Artifacts"_s,
                                                       .icon = AppIcon::archive,
                                                       .detail = QString::number(job.artifacts.size()),
                                                       .key = u"ci-job-action-artifacts"_s});
            entries.push_back(AppMenuItem<QString>{.value = u"open"_s,
                                                   .label = u"Open job in "_s + holder->providerLabel(),
                                                   .icon = AppIcon::openInNew,
                                                   .key = u"ci-job-action-open"_s});
            return entries;
        },
        [holder, self, job](const QString &choice) {
            if (!holder || !self)
                return;
            if (choice == u"artifacts"_s)
                detach(openArtifactList(self, &holder->ci(), false, detailLinkOpener(holder)));
            else if (choice == u"steps"_s)
                detach(openCiSteps(self, &holder->ci()));
            else
                detach(holder->open(job.webUrl));
        },
        _header, AppMenuAlign::end);
    actions->setObjectName(u"ci-job-actions"_s);
    setAppTooltip(actions, u"Job actions"_s);
    actions->setIcon(appIcon(AppIcon::moreVert, theme->look.secondaryText));
    actions->setAutoRaise(true);
    first->addWidget(actions);
    headerColumn->addLayout(first);
    auto *second = new QHBoxLayout;
    second->addWidget(new CiStatusLabel(job.status, _header));
    auto *facts = detailSecondary(
        u"Job #"_s + job.id + (job.duration ? u" · "_s + ciDuration(*job.duration) : QString()), _header);
    facts->setObjectName(u"ci-job-facts"_s);
    second->addWidget(facts, 1);
    headerColumn->addLayout(second);
    auto *rule = new QFrame(_header);
    rule->setFrameShape(QFrame::HLine);
    rule->setFixedHeight(1);
    headerColumn->addWidget(rule);
    // A kept body is still in the column, so the new header has to go in at the top; appending it
    // would put it below the log.
    _column->insertWidget(0, _header);

    // The log on screen is still the right one and only its header was out of date.
    if (sameLog)
        return;
    if (!ci.log) {
        auto *empty = new CiEmptyState(ci.busy ? u"Loading log…"_s : u"Log unavailable"_s,
                                       ci.logError.value_or(u"Log not available."_s), AppIcon::terminal, this);
        empty->setObjectName(u"ci-log-empty"_s);
        _body = empty;
        _column->addWidget(_body, 1);
        _body->show();
        return;
    }
    CiLogViewInputs inputs;
    // The view gets its own unchangeable copy, so the controller can replace or drop its log while
    // the view is still painting this one.
    inputs.log = std::make_shared<const CiLog>(*ci.log);
    inputs.provider = bloc.value().provider;
    inputs.fetchedAt = ci.logLoadedAt.value_or(Micros{});
    // The view gets positionKey and not viewKey, because the load time in the latter would make
    // every position saved before a refresh look foreign.
    inputs.positionKey = positionKey;
    inputs.position = bloc.logPosition();
    inputs.onPosition = [holder](const CiLogPosition &position) {
        if (holder)
            holder->setLogPosition(position);
    };
    _log = new CiLogView(std::move(inputs), this);
    // Recorded only when a view is made, so the key describes the log on screen and not the one
    // last asked for.
    _logKey = viewKey;
    _body = _log;
    _column->addWidget(_body, 1);
    _body->show();
}

CiLinkedRuns::CiLinkedRuns(QWidget *parent) : QWidget(parent)
{
    setObjectName(u"ci-linked-runs"_s);
    _column = new QVBoxLayout(this);
    _column->setContentsMargins(0, 0, 0, 0);
}

void CiLinkedRuns::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    if (ciThemeChanged(event))
        _shown.reset();
}

// Follows the same scheme as the jobs pane: compare the snapshot, retire the old content and build
// it anew. A theme change resets the snapshot to force this.
void CiLinkedRuns::render(PipelinesPanelBloc &bloc)
{
    const PipelineController &ci = bloc.ci();
    const Shown shown{ci.triggers, ci.triggersNextPage, ci.triggersError, ci.busy};
    if (_shown == shown)
        return;
    _shown = shown;
    retireDetailPiece(_content);
    _content = new QWidget(this);
    _column->addWidget(_content);
    // Shown once filled: children made after a show wait a turn for their own.
    const auto reveal = qScopeGuard([this] { _content->show(); });
    auto *column = new QVBoxLayout(_content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    QPointer<PipelinesPanelBloc> holder(&bloc);
    auto *header = new QHBoxLayout;
    header->setContentsMargins(12, 8, 12, 4);
    auto *title = new QLabel(u"Linked pipelines"_s, _content);
    QFont semi = title->font();
    semi.setWeight(QFont::DemiBold);
    title->setFont(semi);
    header->addWidget(title, 1);
    auto *refresh = detailIconButton(u"ci-linked-refresh"_s, AppIcon::refresh, u"Refresh linked pipelines"_s, _content);
    refresh->setEnabled(!ci.busy);
    connect(refresh, &QToolButton::clicked, this, [holder] {
        if (holder)
            detach(holder->ci().loadTriggers());
    });
    header->addWidget(refresh);
    column->addLayout(header);
    // An error is shown even when links are already loaded, with a remark that those are the
    // earlier ones. Without an error there is a notice only while the list is empty, telling a
    // running load from a finished one.
    if (ci.triggersError)
        column->addWidget(detailNotice(
            *ci.triggersError + (ci.triggers.isEmpty() ? QString() : u" Showing previously loaded links."_s),
            u"ci-linked-notice"_s, _content));
    else if (ci.triggers.isEmpty())
        column->addWidget(
            detailNotice(ci.busy ? u"Loading linked pipelines…"_s : u"No linked pipelines reported for this run."_s,
                         u"ci-linked-notice"_s, _content));
    CiTileColumn tiles(_content);
    QWidget *list = tiles.list;
    QVBoxLayout *rows = tiles.rows;
    const AppThemeRef theme = appThemeOf(this);
    for (const CiTrigger &trigger : ci.triggers) {
        const QString id = trigger.id;
        auto *tile = new CiSelectionTile(
            false,
            [holder, id] {
                // The tile's enabled state dates from the last render, so busy is checked again at
                // the moment of the click.
                if (holder && !holder->ci().busy)
                    detach(holder->followTrigger(id));
            },
            list);
        tile->setObjectName(u"ci-trigger:"_s + trigger.id);
        // Only a trigger with a known downstream run can be followed. The others stay in the list,
        // disabled, with the reason as their text.
        tile->setEnabled(trigger.downstream.has_value() && !ci.busy);
        auto *first = new QHBoxLayout;
        auto *name =
            new ElidedLabel(trigger.stage.isEmpty() ? trigger.name : trigger.stage + u" / "_s + trigger.name, tile);
        name->setObjectName(u"ci-trigger-title"_s);
        first->addWidget(name, 1);
        first->addWidget(new CiStatusLabel(trigger.status, tile));
        if (trigger.downstream) {
            auto *chevron = new QLabel(tile);
            chevron->setPixmap(appIcon(AppIcon::chevronRight, theme->look.secondaryText).pixmap(16, 16));
            first->addWidget(chevron);
        }
        tile->content()->addLayout(first);
        if (const auto &down = trigger.downstream) {
            tile->content()->addWidget(
                detailSecondary(u"Trigger #"_s + trigger.id + u" · Run #"_s + down->run.id, tile));
            // Prefers the project's path and falls back to its id, as in "Project #12". The label
            // is elided because paths can be long.
            auto *project = detailSecondary(down->projectPath ? *down->projectPath
                                                              : u"Project #"_s + down->projectId.value_or(QString()),
                                            tile, true);
            project->setObjectName(u"ci-trigger-project"_s);
            tile->content()->addWidget(project);
            auto *third = new QHBoxLayout;
            third->addWidget(detailSecondary(down->run.ref + u" · "_s + ciShort(down->run.sha), tile), 1);
            third->addWidget(new CiStatusLabel(down->run.status, tile));
            tile->content()->addLayout(third);
        } else {
            auto *why = detailSecondary(
                u"Trigger #"_s + trigger.id + u'\n' + trigger.unavailable.value_or(u"Linked run unavailable."_s), tile);
            why->setObjectName(u"ci-trigger-unavailable"_s);
            why->setWordWrap(true);
            tile->content()->addWidget(why);
        }
        rows->addWidget(tile);
    }
    // Passing true asks for further links, whereas the refresh button above calls the same method
    // without it.
    if (ci.triggersNextPage)
        tiles.addLoadMore(u"Load more linked pipelines"_s, u"ci-linked-more"_s, !ci.busy, [holder] {
            if (holder)
                detach(holder->ci().loadTriggers(true));
        });
    tiles.finish(column);
}

// Builds the fixed frame once; render later only fills the panes and switches their visibility.
// The jobs, both dividers, the log and the linked pipelines share one layout, and _arrange hides
// those that don't apply.
CiRunDetails::CiRunDetails(WindowBloc *page, QWidget *parent) : QWidget(parent), _page(page)
{
    setObjectName(u"ci-run-details"_s);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    _empty = new CiEmptyState(u"Select a pipeline run"_s, u"Choose a run to view its stages, jobs and logs."_s,
                              AppIcon::rocket, this);
    _empty->setObjectName(u"ci-details-empty"_s);
    column->addWidget(_empty, 1);
    _shownRun = new QWidget(this);
    auto *runColumn = new QVBoxLayout(_shownRun);
    runColumn->setContentsMargins(0, 0, 0, 0);
    runColumn->setSpacing(0);
    _summary = new CiRunSummary(_shownRun);
    runColumn->addWidget(_summary);
    _notice = detailNotice(QString(), u"ci-details-notice"_s, _shownRun);
    runColumn->addWidget(_notice);
    _body = new QWidget(_shownRun);
    _body->setObjectName(u"ci-details-body"_s);
    // The split depends on the size of the body, not of this widget: the summary and the notice
    // above it take height, and the notice comes and goes.
    _body->installEventFilter(this);
    _splitLayout = new QBoxLayout(QBoxLayout::LeftToRight, _body);
    _splitLayout->setContentsMargins(0, 0, 0, 0);
    _splitLayout->setSpacing(0);
    _jobs = new CiJobsPane(_body);
    _splitLayout->addWidget(_jobs);
    // These bounds and values only serve until the first _arrange in a split layout, which
    // replaces them with those from ciJobsSplit.
    PanelDividerOptions width;
    width.label = u"Pipeline jobs width"_s;
    width.value = detailJobsWidth;
    width.min = detailJobsMin;
    width.max = 340;
    width.defaultValue = detailJobsWidth;
    _widthDivider = addPanelDivider(_splitLayout, u"ci-jobs-divider"_s, width, _body);
    // A drag is first stored in the page's sizes and then applied by _arrange, which reads it back
    // from there and sets the divider. Without a page there is nowhere to keep the size, so the
    // request is ignored.
    connect(_widthDivider, &PanelDivider::changeRequested, this, [this](double value) {
        if (!_page)
            return;
        _page->sizes.ciJobsWidth = value;
        _page->markChanged();
        _arrange();
    });
    PanelDividerOptions height;
    height.label = u"Pipeline jobs height"_s;
    height.value = detailJobsHeight;
    height.min = 80;
    height.max = 480;
    height.defaultValue = detailJobsHeight;
    height.axis = Qt::Vertical;
    _heightDivider = addPanelDivider(_splitLayout, u"ci-jobs-height-divider"_s, height, _body);
    connect(_heightDivider, &PanelDivider::changeRequested, this, [this](double value) {
        if (!_page)
            return;
        _page->sizes.ciJobsHeight = value;
        _page->markChanged();
        _arrange();
    });
    _logPane = new CiJobLogPane(_body);
    // Ignored makes the layout disregard the log's size hint, so the content of the log can't push
    // the split around; the pane takes what the jobs leave over.
    _logPane->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Ignored);
    _splitLayout->addWidget(_logPane, 1);
    _linked = new CiLinkedRuns(_body);
    _splitLayout->addWidget(_linked, 1);
    runColumn->addWidget(_body, 1);
    column->addWidget(_shownRun, 1);
    _shownRun->hide();
}

// Fills only the panes that belong to the current mode. The others keep their old content and
// catch up when they are next rendered, as their snapshot then differs. _arrange comes last
// because it needs the bloc and the compact flag stored here.
void CiRunDetails::render(PipelinesPanelBloc &bloc, bool compact)
{
    _bloc = &bloc;
    _compact = compact;
    PipelineController &ci = bloc.ci();
    _empty->setVisible(!ci.run);
    _shownRun->setVisible(ci.run.has_value());
    // Without a run the panes are left as they are, hidden together with _shownRun.
    if (!ci.run)
        return;
    _summary->render(bloc, compact);
    _notice->setText(ci.notice.value_or(QString()));
    _notice->setVisible(ci.notice.has_value());
    if (bloc.value().linkedOpen) {
        _linked->render(bloc);
    } else {
        _jobs->render(bloc);
        _logPane->render(bloc, compact);
    }
    _arrange();
}

bool CiRunDetails::eventFilter(QObject *watched, QEvent *event)
{
    // The event is only observed and passed on, so the body still handles its own resize.
    if (watched == _body && event->type() == QEvent::Resize)
        _arrange();
    return QWidget::eventFilter(watched, event);
}

// Chooses between three layouts: linked pipelines alone, one pane at a time when compact, or jobs
// and log with a divider. It runs after a render, a resize and a divider drag, so it must give the
// same result when repeated.
void CiRunDetails::_arrange()
{
    // The body can be resized before the first render, when there is no bloc to ask yet.
    if (!_bloc)
        return;
    const bool linked = _bloc->value().linkedOpen;
    const bool job = _bloc->ci().job.has_value();
    _linked->setVisible(linked);
    if (linked) {
        for (QWidget *w : {static_cast<QWidget *>(_jobs), static_cast<QWidget *>(_logPane),
                           static_cast<QWidget *>(_widthDivider), static_cast<QWidget *>(_heightDivider)})
            w->hide();
        return;
    }
    if (_compact) {
        _widthDivider->hide();
        _heightDivider->hide();
        _jobs->setVisible(!job);
        _logPane->setVisible(job);
        // Lifts the fixed width or height left by an earlier split; otherwise the list would stay
        // that size instead of filling the compact view.
        _jobs->setMinimumSize(0, 0);
        _jobs->setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
        return;
    }
    // The saved sizes are read afresh and never overwritten with the clamped ones. A saved width
    // of 320 shrinks to 294 in a body 700 wide and returns to 320 once the body is 800 wide, where
    // the limit is 336.
    const double savedWidth = _page ? _page->sizes.ciJobsWidth : detailJobsWidth;
    const double savedHeight = _page ? _page->sizes.ciJobsHeight : detailJobsHeight;
    _split = ciJobsSplit(_body->size(), savedWidth, savedHeight);
    _jobs->show();
    _logPane->show();
    if (_split.sideBySide) {
        _splitLayout->setDirection(QBoxLayout::LeftToRight);
        // setFixedHeight in the stacked layout sets both the minimum and the maximum height, so
        // both are released before the width is fixed. The other branch does the same for the
        // width.
        _jobs->setMinimumHeight(0);
        _jobs->setMaximumHeight(QWIDGETSIZE_MAX);
        // The pane gets whole pixels, cut off and not rounded, while the divider keeps the exact
        // value: a body 701 wide has a limit of 294.42, which gives a pane of 294.
        _jobs->setFixedWidth(int(_split.value));
        _widthDivider->setBounds(_split.min, _split.max);
        _widthDivider->setValue(_split.value);
        _widthDivider->show();
        _heightDivider->hide();
    } else {
        _splitLayout->setDirection(QBoxLayout::TopToBottom);
        _jobs->setMinimumWidth(0);
        _jobs->setMaximumWidth(QWIDGETSIZE_MAX);
        _jobs->setFixedHeight(int(_split.value));
        _heightDivider->setBounds(_split.min, _split.max);
        _heightDivider->setValue(_split.value);
        _heightDivider->show();
        _widthDivider->hide();
    }
}

// Remembers the scope and a copy of the job at the time of opening. The rows are drawn from that
// copy, so later loads don't change the steps shown; the controller is only asked whether the copy
// still applies.
CiStepsDialog::CiStepsDialog(PipelineController &ci, QWidget *parent)
    : QDialog(parent), _ci(&ci), _scope(ci.detailScopeKey())
{
    setObjectName(u"ci-steps-dialog"_s);
    setModal(true);
    if (ci.job)
        _job = *ci.job;
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(20, 16, 20, 16);
    _title = new QLabel(this);
    _title->setObjectName(u"ci-steps-title"_s);
    _title->setFont(appThemeOf(this)->text.titleLarge);
    column->addWidget(_title);
    auto *scroll = new QScrollArea(this);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setMinimumSize(500, 320);
    auto *list = new QWidget(scroll);
    _rows = new QVBoxLayout(list);
    _rows->setContentsMargins(0, 0, 0, 0);
    scroll->setWidget(list);
    column->addWidget(scroll, 1);
    auto *actions = new QHBoxLayout;
    actions->addStretch(1);
    auto *close = new QPushButton(u"Close"_s, this);
    close->setObjectName(u"ci-steps-close"_s);
    connect(close, &QPushButton::clicked, this, &QDialog::reject);
    actions->addWidget(close);
    column->addLayout(actions);
    // The queued connection lets the controller finish its change first; the rows are rebuilt from
    // the event loop and not in the middle of the signal.
    connect(&ci, &PipelineController::changed, this, &CiStepsDialog::_render, Qt::QueuedConnection);
    _render();
}

// The copy applies only while the scope is the same and the same job is still selected. Selecting
// another job therefore invalidates the dialog too, as does opening it without a job.
bool CiStepsDialog::valid() const
{
    return _ci && _ci->detailScopeKey() == _scope && _ci->job && _ci->job->id == _job.id;
}

// Rebuilds the rows on every change without comparing snapshots. An invalid state is not
// remembered: if the scope and the job match again at a later change, the steps come back.
void CiStepsDialog::_render()
{
    clearLayoutLater(_rows);
    QWidget *list = _rows->parentWidget();
    if (!valid()) {
        _title->setText(u"Connection changed"_s);
        _rows->addWidget(detailNotice(u"Select the job again after verifying access."_s, u"ci-steps-invalid"_s, list));
        _rows->addStretch(1);
        return;
    }
    _title->setText(u"Steps · Job #"_s + _job.id);
    // The notice stands alone in this case, since the loop below has nothing to add.
    if (_job.steps.isEmpty())
        _rows->addWidget(detailNotice(u"No step metadata available."_s, u"ci-steps-empty"_s, list));
    for (const CiStep &step : _job.steps) {
        auto *row = new QWidget(list);
        row->setObjectName(u"ci-step:"_s + QString::number(step.number));
        auto *rowColumn = new QVBoxLayout(row);
        rowColumn->setContentsMargins(4, 4, 4, 4);
        rowColumn->addWidget(new ElidedLabel(QString::number(step.number) + u". "_s + step.name, row));
        auto *facts = new QHBoxLayout;
        facts->addWidget(new CiStatusLabel(step.status, row));
        if (step.duration) {
            auto *seconds = detailSecondary(ciStepSeconds(*step.duration), row);
            seconds->setObjectName(u"ci-step-seconds"_s);
            facts->addWidget(seconds);
        }
        facts->addStretch(1);
        rowColumn->addLayout(facts);
        _rows->addWidget(row);
    }
    // Takes up the spare height so that a few rows stay at the top. It is added again each time
    // because the layout is cleared before each rebuild.
    _rows->addStretch(1);
}

// Opens the steps dialog and finishes once it has been destroyed. Both pointers are weak because
// the caller may run this detached; without a controller or a selected job it ends without showing
// anything.
QCoro::Task<> openCiSteps(QPointer<QWidget> parent, QPointer<PipelineController> ci)
{
    if (!ci || !ci->job)
        co_return;
    auto *dialog = new CiStepsDialog(*ci, parent);
    // The wait below ends with the dialog's destruction, so closing it has to delete it; a dialog
    // that was merely hidden would leave the coroutine suspended.
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    Completer<void> closed;
    const Future<void> done = closed.future();
    // Listening to destroyed and not to a result also covers the dialog being deleted along with
    // its parent.
    QObject::connect(dialog, &QObject::destroyed, [closed]() mutable { closed.complete(); });
    // open() returns at once and the dialog runs in the normal event loop, which is why its end
    // has to be awaited separately.
    dialog->open();
    co_await done;
}

}  // namespace quorl
