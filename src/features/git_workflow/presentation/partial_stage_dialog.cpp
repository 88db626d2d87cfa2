/*
 * Shows a parsed text diff as a checkable list and applies the ticked added and removed lines
 * through Git. The bloc holds the ticks, the busy flag and the last error; user actions change it
 * through _set(), and each published change makes _render() refresh the widgets, while the list
 * model reads the same data directly. Ticks are row indexes into _lines, which is parsed from
 * _diff, so the two must stay in step until applySelectedLines() receives both the indexes and the
 * diff. An apply sets busy, runs the work, then either accepts the dialog or leaves it open with
 * the error.
 */
#include "features/git_workflow/presentation/partial_stage_dialog.h"

#include "core/platform/async.h"
#include "core/state/failures.h"
#include "shared/kit/custom_tooltip.h"
#include "shared/kit/small_controls.h"
#include "shared/theme/app_fonts.h"
#include "shared/theme/app_icons.h"
#include "shared/theme/app_theme_builder.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QAbstractListModel>
#include <QListView>
#include <QProgressBar>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

#include <QCoroSignal>

using namespace Qt::StringLiterals;

namespace quorl {

namespace {

// In pixels; the hunk buttons are made 2 lower, 22, so that they fit inside their row.
constexpr int rowHeight = 24;

// Context and hunk rows fail this test, which is what keeps setLineSelected() and selectHunk()
// from ticking them.
bool changedLine(const DiffLine &line)
{
    return line.kind == DiffLineKind::added || line.kind == DiffLineKind::removed;
}

QString lineNumber(const std::optional<int> &number) { return number ? QString::number(*number) : u"–"_s; }

}  // namespace

// The rows of the diff: a checkbox per line, ticked from the dialog's selection; ticking asks the
// dialog, which decides.
class PartialStageRows : public QAbstractListModel {
public:
    // The dialog is both the QObject parent and the data source: the model dies with it and keeps
    // no copy of the lines.
    explicit PartialStageRows(PartialStageDialog *dialog) : QAbstractListModel(dialog), _dialog(dialog) {}

    int rowCount(const QModelIndex &parent) const override
    {
        // A valid parent is itself a row, and the rows of a flat list have no children. The model
        // sends no insert or reset signals, so changing _lines after construction would need them
        // added.
        return parent.isValid() ? 0 : int(_dialog->_lines.size());
    }

    QVariant data(const QModelIndex &index, int role) const override
    {
        if (!index.isValid() || index.row() >= _dialog->_lines.size())
            return {};
        const int row = index.row();
        const DiffLine &line = _dialog->_lines[row];
        const bool hunk = line.kind == DiffLineKind::hunk;
        switch (role) {
        case Qt::DisplayRole:
            // The widget placed on a hunk row already shows its text; returning it here would make
            // the view paint it a second time underneath.
            return hunk ? QVariant() : QVariant(line.text);
        case Qt::CheckStateRole:
            // An empty variant means no checkbox at all. Context rows do get one, which stays
            // unticked because their index is not in the set.
            if (hunk)
                return {};
            return _dialog->data().selected.contains(row) ? Qt::Checked : Qt::Unchecked;
        case Qt::ToolTipRole:
        case Qt::AccessibleDescriptionRole:
            return changedLine(line) ? QVariant(PartialStageDialog::lineDescription(line)) : QVariant();
        case Qt::SizeHintRole:
            // The view uses uniform item sizes and may measure one row for all, so every row has
            // to report the same height.
            return QSize(0, rowHeight);
        default:
            return {};
        }
    }

    Qt::ItemFlags flags(const QModelIndex &index) const override
    {
        if (!index.isValid() || index.row() >= _dialog->_lines.size())
            return Qt::NoItemFlags;
        const DiffLine &line = _dialog->_lines[index.row()];
        if (line.kind == DiffLineKind::hunk)
            return Qt::ItemIsEnabled;
        // While busy, changed rows fall through to the last return and lose the enabled flag:
        // their ticks stay visible but cannot be altered while those lines are being applied.
        if (changedLine(line) && !_dialog->data().busy)
            return Qt::ItemIsEnabled | Qt::ItemIsUserCheckable;
        return Qt::ItemIsUserCheckable;
    }

    bool setData(const QModelIndex &index, const QVariant &value, int role) override
    {
        if (role != Qt::CheckStateRole || !index.isValid())
            return false;
        // The model stores nothing itself. The dialog may ignore the request; a change it accepts
        // comes back through _render() and changedAll().
        _dialog->setLineSelected(index.row(), value.toInt() == Qt::Checked);
        return true;
    }

    // Every row may show another tick or state.
    void changedAll()
    {
        // With 5 rows the range runs from 0 to 4; with none there is no last row to name, so
        // nothing is sent.
        if (rowCount({}) > 0)
            Q_EMIT dataChanged(index(0), index(rowCount({}) - 1), {Qt::CheckStateRole});
    }

private:
    PartialStageDialog *_dialog;
};

// Members are initialised in declaration order, so _diff is filled before _lines is parsed from
// it; the parameter has been moved from by then. All widgets must exist before the first
// _render(), which uses them without null checks.
PartialStageDialog::PartialStageDialog(WorkflowGit git, GitChange change, QString diff, WorkflowPlan plan,
                                       GitWorkRunner work, QWidget *parent)
    : BusyDialog(parent), _git(std::move(git)), _change(std::move(change)), _diff(std::move(diff)), _plan(std::move(plan)),
      _work(std::move(work)), _lines(parseTextDiff(_diff)),
      _feature(std::make_shared<PartialStageDialogBloc>(PartialStageDialogData{}))
{
    setObjectName(u"partial-stage-dialog"_s);
    setModal(true);
    setWindowTitle(titleText(_change));
    resize(1000, 720);
    const AppThemeRef theme = appThemeOf(parent ? parent : this);
    const QColor secondary = toQColor(theme->tokens().secondaryTextColor());

    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(20, 16, 20, 16);
    column->setSpacing(8);
    auto *header = new QHBoxLayout;
    auto *title = new QLabel(titleText(_change), this);
    title->setObjectName(u"partial-stage-title"_s);
    title->setFont(appTextFont(17, QFont::DemiBold));
    title->setTextFormat(Qt::PlainText);
    header->addWidget(title, 1);
    _close = flatIconButton(u"Close"_s, this);
    _close->setObjectName(u"partial-stage-close"_s);
    _close->setIcon(appIcon(AppIcon::close, secondary));
    connect(_close, &QToolButton::clicked, this, &QDialog::reject);
    header->addWidget(_close);
    column->addLayout(header);

    _progress = new QProgressBar(this);
    _progress->setObjectName(u"partial-stage-progress"_s);
    // A range of 0 to 0 makes the bar show endless activity, as the work reports no progress.
    _progress->setRange(0, 0);
    _progress->setTextVisible(false);
    _progress->setFixedHeight(4);
    column->addWidget(_progress);

    _error = new QLabel(this);
    _error->setObjectName(u"partial-stage-error"_s);
    _error->setWordWrap(true);
    _error->setTextFormat(Qt::PlainText);
    _error->setTextInteractionFlags(Qt::TextSelectableByMouse);
    setTextInk(_error, theme->color(SchemeRole::error));
    column->addWidget(_error);

    _rows = new PartialStageRows(this);
    _list = new QListView(this);
    _list->setObjectName(u"partial-stage-lines"_s);
    _list->setUniformItemSizes(true);
    _list->setSelectionMode(QAbstractItemView::NoSelection);
    _list->setFont(appMonoFont(12));
    // The model must be set before the loop below, because setIndexWidget() accepts only indexes
    // of the view's current model.
    _list->setModel(_rows);
    QPointer<PartialStageDialog> self(this);
    // A hunk row carries its button; every other row is painted by the view.
    for (int index = 0; index < _lines.size(); ++index) {
        const DiffLine &line = _lines[index];
        if (line.kind != DiffLineKind::hunk)
            continue;
        auto *row = new QWidget(_list);
        auto *rowLayout = new QHBoxLayout(row);
        rowLayout->setContentsMargins(4, 0, 4, 0);
        rowLayout->setSpacing(8);
        auto *text = new QLabel(line.text, row);
        text->setTextFormat(Qt::PlainText);
        text->setFont(appMonoFont(12));
        setTextInk(text, secondary);
        rowLayout->addWidget(text, 1);
        auto *select = dialogButton(u"Select hunk"_s, u"select-hunk-"_s + QString::number(index), false, row);
        select->setFlat(true);
        select->setFixedHeight(rowHeight - 2);
        connect(select, &QPushButton::clicked, this, [self, index] {
            if (self)
                self->selectHunk(index);
        });
        _hunkButtons.append(select);
        rowLayout->addWidget(select);
        _list->setIndexWidget(_rows->index(index, 0), row);
    }
    column->addWidget(_list, 1);

    auto *buttons = new QHBoxLayout;
    buttons->addStretch(1);
    _apply = dialogButton(QString(), u"partial-stage-apply"_s, true, this);
    connect(_apply, &QPushButton::clicked, this, &PartialStageDialog::apply);
    buttons->addWidget(_apply);
    column->addLayout(buttons);

    connect(_feature.get(), &QWBlocBase::published, this, [this] { _render(); });
    // Nothing has been published yet, so the first state is drawn by hand.
    _render();
}

PartialStageDialog::~PartialStageDialog()
{
    // The published handler captures this, so it is cut off before the bloc closes. The bloc then
    // moves into the coroutine, which keeps it alive until close() has finished; data() must not
    // be called after that move.
    QObject::disconnect(_feature.get(), nullptr, this, nullptr);
    auto closing = [](std::shared_ptr<PartialStageDialogBloc> bloc) -> QCoro::Task<> { co_await bloc->close(); };
    detach(closing(std::move(_feature)));
}

QString PartialStageDialog::titleText(const GitChange &change)
{
    return (change.scope == ChangeScope::staged ? u"Unstage"_s : u"Stage"_s) + u" parts · "_s + change.path;
}

QString PartialStageDialog::lineDescription(const DiffLine &line)
{
    return u"Before "_s + lineNumber(line.oldLine) + u" · After "_s + lineNumber(line.newLine);
}

QModelIndex PartialStageDialog::lineIndex(int index) const { return _rows->index(index, 0); }

bool PartialStageDialog::_toggleable(int index) const
{
    return index >= 0 && index < _lines.size() && changedLine(_lines[index]);
}

void PartialStageDialog::_set(PartialStageDialogData next)
{
    // Equal data is not published: ticking a line that is already ticked causes no redraw.
    if (next == data())
        return;
    _feature->update(std::move(next));
}

void PartialStageDialog::setLineSelected(int index, bool selected)
{
    if (data().busy || !_toggleable(index))
        return;
    QSet<int> next = data().selected;
    if (selected)
        next.insert(index);
    else
        next.remove(index);
    _set(data().withSelected(std::move(next)));
}

void PartialStageDialog::selectHunk(int index)
{
    if (data().busy || index < 0 || index >= _lines.size() || _lines[index].kind != DiffLineKind::hunk)
        return;
    // Ticks are only added, so choices made in other hunks stay. With a hunk at 0, context at 1, a
    // removed line at 2, an added line at 3 and a hunk at 4, selecting 0 adds 2 and 3 and stops at
    // 4.
    QSet<int> next = data().selected;
    for (int at = index + 1; at < _lines.size() && _lines[at].kind != DiffLineKind::hunk; ++at)
        if (changedLine(_lines[at]))
            next.insert(at);
    _set(data().withSelected(std::move(next)));
}

void PartialStageDialog::apply()
{
    if (data().busy || data().selected.isEmpty())
        return;
    detach(_applying(QPointer<PartialStageDialog>(this)));
}

QCoro::Task<> PartialStageDialog::_applying(QPointer<PartialStageDialog> self)
{
    // A QCoro task starts running at once, so self is still alive here and busy is set before
    // apply() returns; a second click then finds it set and does nothing.
    self->_set(self->data().withBusy(true).withError(std::nullopt));
    // The work gets its own copies, because the dialog can be destroyed while Git is still
    // running.
    const WorkflowGit git = self->_git;
    const GitChange change = self->_change;
    const QString diff = self->_diff;
    const QSet<int> lines = self->data().selected;
    const WorkflowPlan plan = self->_plan;
    std::function<QCoro::Task<>()> work = [git, change, diff, lines, plan]() -> QCoro::Task<> {
        QCoro::Task<> applying = git.applySelectedLines(change, diff, lines, plan);
        co_await applying;
    };
    const GitWorkRunner runner = self->_work;
    // Capturing by reference works because runner and work live in this coroutine's frame, which
    // stays suspended until the steps have ended.
    std::function<QCoro::Task<>()> steps = [&]() -> QCoro::Task<> {
        if (runner) {
            QCoro::Task<> running = runner(work);
            co_await running;
        } else {
            QCoro::Task<> running = work();
            co_await running;
        }
    };
    QCoro::Task<std::optional<QString>> guarded = failureTextOf(std::move(steps));
    const std::optional<QString> failure = co_await guarded;
    // The dialog may have gone during the wait, and no member may be touched then.
    if (!self)
        co_return;
    if (failure) {
        // The error and the end of busy go out as one change. The ticks are kept, so the user can
        // try again.
        self->_set(self->data().withError(*failure).withBusy(false));
        co_return;
    }
    // Busy is cleared first so that refusesClose() no longer objects when the dialog is accepted.
    self->_set(self->data().withBusy(false));
    self->accept();
}

bool PartialStageDialog::refusesClose() const { return data().busy; }

void PartialStageDialog::_render()
{
    const PartialStageDialogData &d = data();
    _close->setEnabled(!d.busy);
    _progress->setVisible(d.busy);
    _error->setVisible(d.error.has_value());
    _error->setText(d.error.value_or(QString()));
    const std::pair<QSet<int>, bool> rows{d.selected, d.busy};
    // Only the ticks and the busy flag affect the rows, so a change of the error alone does not
    // repaint the list.
    if (_rowsShown != rows) {
        _rowsShown = rows;
        static_cast<PartialStageRows *>(_rows)->changedAll();
    }
    for (QPushButton *button : std::as_const(_hunkButtons))
        button->setEnabled(!d.busy);
    _apply->setText(u"Apply "_s + QString::number(d.selected.size()) + u" selected lines"_s);
    _apply->setEnabled(!d.busy && !d.selected.isEmpty());
}

QCoro::Task<bool> openPartialStageDialog(QPointer<PartialStageDialog> dialog)
{
    if (!dialog)
        co_return false;
    // Replaces the application-wide modality that setModal(true) chose in the constructor, so only
    // the parent's window is blocked.
    dialog->setWindowModality(Qt::WindowModal);
    dialog->open();
    auto finished = qCoro(dialog.data(), &QDialog::finished);
    const int result = co_await finished;
    // Deletion is deferred because this code resumes from the dialog's own finished signal.
    if (dialog)
        dialog->deleteLater();
    co_return result == QDialog::Accepted;
}

}  // namespace quorl
