/*
 * Previews which stale worktree metadata a prune would remove, and offers to put commits held only
 * by a missing worktree's detached HEAD on a branch first. _load() fills the bloc's data and
 * _render() draws it on each published change. Creating a branch goes from keep() to _keep() and
 * then through _load() again, so the preview and the stranded list are read afresh; busy spans
 * that whole path and only _load() ends it. The dialog prunes nothing itself: confirming hands the
 * preview back to the caller of showPruneWorktreesDialog().
 */
#include "features/git_workflow/presentation/prune_worktrees_dialog.h"

#include "core/platform/async.h"
#include "core/state/describe_error.h"
#include "core/state/failures.h"
#include "core/theme/theme_extensions.h"
#include "core/workflows/worktree_health_index.h"
#include "shared/kit/small_controls.h"
#include "shared/theme/app_fonts.h"
#include "shared/theme/app_theme_builder.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>

#include <QCoroSignal>

using namespace Qt::StringLiterals;

namespace quorl {

namespace {

// Width in pixels of the text column; the scroll area around it is 12 wider, 532.
constexpr int pruneWidth = 520;

// Plain text matters here because paths and Git output may contain characters that would otherwise
// be read as markup.
QLabel *pruneText(QWidget *parent, const QString &key, bool selectable)
{
    auto *label = new QLabel(parent);
    label->setObjectName(key);
    label->setWordWrap(true);
    label->setTextFormat(Qt::PlainText);
    if (selectable)
        label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    return label;
}

QString commitCount(int count) { return count == 1 ? u"1 commit"_s : QString::number(count) + u" commits"_s; }

}  // namespace

// The branch is consulted only when count is 0 or less. A count of 3 gives "3 commits only this
// detached HEAD reaches…", while 0 gives the sentence for a branch or for a detached commit that
// is still reachable.
QString worktreeCommitsNotice(const GitWorktree &worktree, int count)
{
    if (count <= 0)
        return worktree.fullBranchRef() ? u"The branch and its commits stay in the repository."_s
                                        : u"Its commit stays reachable from a branch, tag or remote."_s;
    return commitCount(count)
           + u" only this detached HEAD reaches will be kept by a recovery copy. Create a branch first to keep them "
             u"in your history."_s;
}

// No health means no notice, rather than an empty sentence.
std::optional<QString> worktreeHealthNotice(const std::optional<WorktreeHealth> &health)
{
    if (!health)
        return std::nullopt;
    return worktreeHealthSentence(*health);
}

// Builds the widgets, draws the state before any preview, and starts the first load last, since a
// QCoro task runs at once and may publish before the constructor returns.
PruneWorktreesDialog::PruneWorktreesDialog(PruneWorktreesInputs inputs, QWidget *parent)
    : BusyDialog(parent), _inputs(std::move(inputs)),
      _feature(std::make_shared<PruneWorktreesBloc>(PruneWorktreesData{}))
{
    setObjectName(u"prune-worktrees-dialog"_s);
    setModal(true);
    setWindowTitle(u"Prune stale worktree metadata?"_s);
    const AppThemeRef theme = appThemeOf(parent);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(24, 20, 24, 16);
    column->setSpacing(14);
    auto *title = new QLabel(windowTitle(), this);
    title->setObjectName(u"prune-title"_s);
    title->setWordWrap(true);
    title->setFont(theme->text.titleLarge);
    column->addWidget(title);

    auto *scroll = new QScrollArea(this);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto *body = new QWidget(scroll);
    body->setFixedWidth(pruneWidth);
    auto *content = new QVBoxLayout(body);
    content->setContentsMargins(0, 0, 0, 0);
    content->setSpacing(10);
    _preview = pruneText(body, u"prune-preview"_s, true);
    content->addWidget(_preview);
    _previewNote = pruneText(body, u"prune-preview-note"_s, false);
    _previewNote->setText(u"Only Git metadata of worktrees whose folders are gone is removed."_s);
    content->addWidget(_previewNote);

    auto *box = new QFrame(body);
    box->setObjectName(u"stranded-heads"_s);
    box->setFrameShape(QFrame::StyledPanel);
    box->setAutoFillBackground(true);
    const QColor warning = toQColor(StatusColors::ofTheme(theme->theme).warning);
    QPalette fill = box->palette();
    QColor wash = warning;
    wash.setAlphaF(0.14);
    fill.setColor(QPalette::Window, wash);
    box->setPalette(fill);
    // The object name in the selector keeps the border on the box alone: QLabel derives from
    // QFrame, so a rule for QFrame would frame every label inside as well.
    box->setStyleSheet(u"QFrame#stranded-heads { border: 1px solid %1; border-radius: 8px; }"_s.arg(warning.name()));
    auto *boxColumn = new QVBoxLayout(box);
    boxColumn->setContentsMargins(12, 10, 12, 10);
    boxColumn->setSpacing(8);
    auto *heading = pruneText(box, u"stranded-heading"_s, false);
    heading->setText(u"Keep these commits before pruning"_s);
    heading->setFont(appTextFont(13.5, QFont::DemiBold));
    boxColumn->addWidget(heading);
    auto *why = pruneText(box, u"stranded-explanation"_s, false);
    why->setText(u"A missing worktree’s detached HEAD is the only reference to them. Once its metadata is pruned, "
                 u"Git can delete them. A branch keeps them in your history."_s);
    boxColumn->addWidget(why);
    // Left empty here; _render() fills it with one row per stranded head.
    _strandedRows = new QVBoxLayout;
    _strandedRows->setSpacing(8);
    boxColumn->addLayout(_strandedRows);
    _stranded = box;
    content->addWidget(box);

    _error = pruneText(body, u"prune-error"_s, true);
    setTextInk(_error, theme->color(SchemeRole::error));
    content->addWidget(_error);
    content->addStretch(1);
    scroll->setWidget(body);
    scroll->setFixedWidth(pruneWidth + 12);
    _scroll = scroll;
    column->addWidget(scroll, 1);

    auto *buttons = new QHBoxLayout;
    buttons->setSpacing(8);
    buttons->addStretch(1);
    _cancel = dialogButton(u"Cancel"_s, u"prune-cancel"_s, false, this);
    _prune = dialogButton(u"Prune"_s, u"confirm-prune-worktrees"_s, true, this);
    buttons->addWidget(_cancel);
    buttons->addWidget(_prune);
    column->addLayout(buttons);
    connect(_cancel, &QPushButton::clicked, this, &PruneWorktreesDialog::reject);
    connect(_prune, &QPushButton::clicked, this, [this] {
        // The state is tested again at the click, so the answer does not depend on the button's
        // enabled state alone.
        if (!data().mayPrune())
            return;
        // Stored before accept(), because the finished signal resumes showPruneWorktreesDialog(),
        // which reads the answer. Cancel leaves it unset.
        _answer = data().preview;
        accept();
    });
    // A closed dialog lives on for a while before it is deleted, so a live pointer is not enough
    // for the coroutines to tell that it is still in use.
    connect(this, &QDialog::finished, this, [this] { _closed = true; });
    connect(_feature.get(), &QWBlocBase::published, this, [this] { _render(); });
    _render();
    detach(_load(QPointer<PruneWorktreesDialog>(this), std::nullopt));
}

PruneWorktreesDialog::~PruneWorktreesDialog()
{
    // Cut off before the bloc closes, because the handler would call _render() on a dialog being
    // destroyed. The coroutine then owns the bloc until close() has finished.
    QObject::disconnect(_feature.get(), nullptr, this, nullptr);
    auto closing = [](std::shared_ptr<PruneWorktreesBloc> bloc) -> QCoro::Task<> { co_await bloc->close(); };
    detach(closing(std::move(_feature)));
}

// The error passed in comes from a branch creation that just failed; it is shown beside the fresh
// list. If the load fails too, its own error takes that place and the previous preview and heads
// stay.
QCoro::Task<> PruneWorktreesDialog::_load(QPointer<PruneWorktreesDialog> self, std::optional<QString> error)
{
    // Copied out of the dialog so that the callback outlives it if the dialog is destroyed during
    // the load.
    std::function<QCoro::Task<PruneLoad>()> load = self->_inputs.load;
    std::optional<PruneLoad> answer;
    std::function<QCoro::Task<>()> steps = [&]() -> QCoro::Task<> {
        if (!load)
            throw std::logic_error("no load");
        QCoro::Task<PruneLoad> loading = load();
        answer = co_await loading;
    };
    QCoro::Task<std::optional<QString>> guarded = failureTextOf(std::move(steps));
    const std::optional<QString> failure = co_await guarded;
    if (!self || self->_closed)
        co_return;
    PruneWorktreesData next = self->data();
    // Ends the busy state begun by keep(), whether or not the load succeeded; otherwise the dialog
    // could not be closed.
    next.busy = false;
    if (failure) {
        next.error = *failure;
    } else {
        // Names are filled in before the update, as _render() reads them when it builds the
        // fields. A folder "fix-1" suggests "recovered/fix-1"; a path already present keeps what
        // the user typed, even after a reload.
        for (const StrandedHead &head : answer->stranded)
            if (!self->_names.contains(head.path))
                self->_names.insert(head.path, u"recovered/"_s + head.folder());
        next.error = error;
        next.preview = answer->preview;
        next.stranded = answer->stranded;
    }
    self->_feature->update(std::move(next));
}

void PruneWorktreesDialog::keep(const StrandedHead &head)
{
    if (data().busy)
        return;
    // Surrounding spaces are dropped, so a name of blanks counts as empty and is answered with an
    // error without starting any work.
    const QString name = _names.value(head.path).trimmed();
    PruneWorktreesData next = data();
    if (name.isEmpty()) {
        next.busy = false;
        next.error = u"Name the branch that keeps these commits."_s;
        _feature->update(std::move(next));
        return;
    }
    next.busy = true;
    next.error.reset();
    _feature->update(std::move(next));
    // The head and name are handed over by value: the reload can rebuild the rows, and with them
    // goes the button handler that owns the head passed in.
    detach(_keep(QPointer<PruneWorktreesDialog>(this), head, name));
}

QCoro::Task<> PruneWorktreesDialog::_keep(QPointer<PruneWorktreesDialog> self, StrandedHead head, QString name)
{
    std::function<QCoro::Task<>(StrandedHead, QString)> keeping = self->_inputs.keep;
    std::optional<QString> error;
    try {
        if (!keeping)
            throw std::logic_error("no keep");
        QCoro::Task<> creating = keeping(head, name);
        co_await creating;
    } catch (...) {
        // Only the text is kept here, since co_await is not allowed inside a catch block. The
        // reload follows after success and failure alike, so the list shows what is really left.
        error = describeError(std::current_exception());
    }
    if (!self || self->_closed)
        co_return;
    QCoro::Task<> reloading = _load(self, error);
    co_await reloading;
}

bool PruneWorktreesDialog::refusesClose() const { return data().busy; }

void PruneWorktreesDialog::_render()
{
    const PruneWorktreesData &d = data();
    if (_shown && *_shown == d)
        return;
    // Compared with the old state before _shown is overwritten. Rows are rebuilt only when the
    // heads differ, so a change of busy or error leaves the fields and the cursor in them alone.
    const bool rowsChanged = !_shown || _shown->stranded != d.stranded;
    _shown = d;
    if (!d.preview) {
        _preview->setText(u"Reading worktree metadata…"_s);
        // Undoes the monospaced font that an earlier preview may have set.
        _preview->setFont(font());
        _previewNote->hide();
    } else if (d.preview->isEmpty()) {
        _preview->setText(u"No stale worktree metadata."_s);
        _preview->setFont(font());
        _previewNote->hide();
    } else {
        _preview->setText(*d.preview);
        _preview->setFont(appMonoFont(12));
        _previewNote->show();
    }
    _stranded->setVisible(!d.stranded.isEmpty());
    if (rowsChanged) {
        // If creating the branch and reloading both finish without waiting, this runs inside a
        // click on one of the old rows, whose button is still sending its signal.
        clearLayoutLater(_strandedRows);
        for (int i = 0; i < d.stranded.size(); ++i) {
            const StrandedHead head = d.stranded[i];
            auto *row = new QWidget(_stranded);
            auto *lines = new QVBoxLayout(row);
            lines->setContentsMargins(0, 0, 0, 0);
            lines->setSpacing(6);
            QLabel *line = pruneText(row, u"stranded-head-"_s + QString::number(i), true);
            line->setText(head.describe());
            line->setFont(appTextFont(12));
            lines->addWidget(line);
            auto *fields = new QHBoxLayout;
            fields->setSpacing(8);
            auto *field = new QLineEdit(_names.value(head.path), row);
            field->setObjectName(u"stranded-branch-"_s + QString::number(i));
            // textEdited reports only the user's typing. Storing it by path lets the name survive
            // a rebuild of the rows, even when the head moves to another position.
            connect(field, &QLineEdit::textEdited, this,
                    [this, path = head.path](const QString &text) { _names.insert(path, text); });
            connect(field, &QLineEdit::returnPressed, this, [this, head] { keep(head); });
            fields->addWidget(new LabeledField(u"Branch"_s, field, false, row), 1);
            QPushButton *create =
                dialogButton(u"Create branch"_s, u"stranded-keep-"_s + QString::number(i), false, row);
            connect(create, &QPushButton::clicked, this, [this, head] { keep(head); });
            fields->addWidget(create, 0, Qt::AlignBottom);
            lines->addLayout(fields);
            _strandedRows->addWidget(row);
            // Layouts leave hidden widgets out of their size hint, and a new child of a visible
            // parent starts hidden; without this the height taken below would miss the row.
            row->show();
        }
    }
    // Runs on every change, not only after a rebuild, because busy can change while the rows stay.
    for (QLineEdit *field : _stranded->findChildren<QLineEdit *>())
        field->setEnabled(!d.busy);
    for (QPushButton *button : _stranded->findChildren<QPushButton *>())
        button->setEnabled(!d.busy);
    _error->setVisible(d.error.has_value());
    _error->setText(d.error.value_or(QString()));
    _cancel->setEnabled(!d.busy);
    _prune->setEnabled(d.mayPrune());
    // The area is at least as high as its content up to 480 pixels: 300 of content gives 300, 900
    // gives 480 and scrolls.
    _scroll->setMinimumHeight(std::min(_scroll->widget()->sizeHint().height(), 480));
    adjustSize();
}

QCoro::Task<std::optional<QString>> showPruneWorktreesDialog(QPointer<QWidget> parent, PruneWorktreesInputs inputs)
{
    // Without a parent no dialog is shown, and the caller gets no answer, just as when the dialog
    // has gone before the answer can be read.
    if (!parent)
        co_return std::nullopt;
    QPointer<PruneWorktreesDialog> dialog = new PruneWorktreesDialog(std::move(inputs), parent);
    dialog->setWindowModality(Qt::WindowModal);
    dialog->open();
    auto finished = qCoro(dialog.data(), &QDialog::finished);
    co_await finished;
    std::optional<QString> answer;
    // The parent owns the dialog and may have destroyed it during the wait. As the timer's
    // context, the dialog also cancels the delayed deletion if it goes first.
    if (dialog) {
        answer = dialog->answer();
        // Its fields go after a closing animation could show them.
        QTimer::singleShot(400, dialog.data(), &QObject::deleteLater);
    }
    co_return answer;
}

}  // namespace quorl
