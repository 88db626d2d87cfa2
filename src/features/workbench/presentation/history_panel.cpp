/*
 * Shows a repository's commit history with a ref filter, a search box, a count and a jump to HEAD.
 * Inputs arrive through setInputs, which resets or seeks the bloc when they differ; buildFeature
 * then refreshes the toolbar, message and graph from the bloc's data and the model's snapshot.
 * Typed text goes from HistorySearchBox through a debounce timer to applySearch. Choosing a commit
 * or a ref only emits a signal: the choice takes effect when the owner passes it back through
 * setInputs. Comparing, branching, integrating and finding HEAD run through guard, which turns a
 * failure into the bloc's error text.
 */
#include "features/workbench/presentation/history_panel.h"
#include "shared/kit/custom_tooltip.h"
#include "features/workbench/presentation/panel_controls.h"

#include "core/state/errors.h"
#include "core/state/failures.h"
#include "shared/kit/confirm_action.h"
#include "shared/kit/small_controls.h"
#include "shared/theme/app_fonts.h"
#include "shared/theme/app_theme_builder.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QInputMethodEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QRegularExpression>
#include <QToolButton>
#include <QVBoxLayout>

namespace quorl {

namespace {

// The order here is the order of the entries in the field menu.
constexpr CommitSearchField historySearchFields[] = {CommitSearchField::message, CommitSearchField::author,
                                                     CommitSearchField::hash, CommitSearchField::path,
                                                     CommitSearchField::content};
// Toolbar width in pixels from which one row is used: 640 is wide, 639 is narrow.
constexpr int historyNarrowToolbar = 640;

// The toolbar's rule along its bottom edge.
class HistoryToolbar : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.fillRect(QRect(0, height() - 1, width(), 1), toQColor(appThemeOf(this)->tokens().subtleBorderColor()));
    }
};

}  // namespace

// Reports every edit with now false, so the panel can wait for a pause in typing, and Return or
// the clear button with now true.
HistorySearchBox::HistorySearchBox(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("history-search-box"));
    setMinimumHeight(34);
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(4, 2, 4, 2);
    row->setSpacing(4);
    _field = new AppMenuButton<CommitSearchField>(
        [this] {
            std::vector<AppMenuEntry<CommitSearchField>> entries;
            for (CommitSearchField field : historySearchFields) {
                AppMenuItem<CommitSearchField> item;
                item.value = field;
                item.label = label(field) + QStringLiteral(" · ") + hint(field);
                // Read each time the entries are built, so the check mark follows the last
                // setField().
                item.checked = field == _current;
                item.key = QStringLiteral("history-search-field:") + toName(field);
                entries.push_back(std::move(item));
            }
            return entries;
        },
        [this](const CommitSearchField &field) { Q_EMIT fieldChosen(field); }, this);
    _field->setObjectName(QStringLiteral("history-search-field"));
    setAppTooltip(_field, QStringLiteral("Search in"));
    _field->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    _field->setAutoRaise(true);
    row->addWidget(_field);
    auto *rule = new QWidget(this);
    rule->setFixedWidth(1);
    rule->setObjectName(QStringLiteral("history-search-rule"));
    rule->setAutoFillBackground(true);
    row->addWidget(rule);
    _edit = new QLineEdit(this);
    _edit->setObjectName(QStringLiteral("history-search"));
    _edit->setFrame(false);
    _edit->installEventFilter(this);
    row->addWidget(_edit, 1);
    _clear = new QToolButton(this);
    _clear->setObjectName(QStringLiteral("history-search-clear"));
    setAppTooltip(_clear, QStringLiteral("Clear search"));
    _clear->setAccessibleName(QStringLiteral("Clear search"));
    _clear->setAutoRaise(true);
    _clear->setFixedSize(22, 22);
    _clear->setVisible(false);
    row->addWidget(_clear);
    connect(_edit, &QLineEdit::textChanged, this, [this](const QString &text) {
        _clear->setVisible(!text.isEmpty());
        Q_EMIT searchRequested(text, false);
    });
    connect(_edit, &QLineEdit::returnPressed, this, [this] { Q_EMIT searchRequested(_edit->text(), true); });
    connect(_clear, &QToolButton::clicked, this, [this] {
        {
            // Without the blocker, clear() would emit textChanged and ask for a delayed search on
            // top of the immediate one below.
            const QSignalBlocker quiet(_edit);
            _edit->clear();
        }
        // The textChanged handler that normally hides the button was blocked, so it is hidden by
        // hand.
        _clear->setVisible(false);
        Q_EMIT searchRequested(QString(), true);
    });
    // Comes last because setField() writes to the field button, the edit, the clear button and the
    // rule, which must all exist by then.
    setField(CommitSearchField::message);
}

// Also applies the theme's colours to the icons and the rule, so the panel's call on each build
// keeps them in step with the theme. It emits nothing and leaves the typed text alone.
void HistorySearchBox::setField(CommitSearchField field)
{
    _current = field;
    const AppThemeRef theme = appThemeOf(this);
    const QColor secondary = toQColor(theme->tokens().secondaryTextColor());
    _field->setText(label(field) + QStringLiteral(" ▾"));
    _field->setIcon(appIcon(AppIcon::search, secondary));
    _edit->setPlaceholderText(hint(field));
    _clear->setIcon(appIcon(AppIcon::close, secondary));
    // The rule has no member of its own and is found by its object name, so the name must match
    // the one set in the constructor.
    if (QWidget *rule = findChild<QWidget *>(QStringLiteral("history-search-rule"))) {
        QPalette palette = rule->palette();
        palette.setColor(QPalette::Window, toQColor(theme->tokens().subtleBorderColor()));
        rule->setPalette(palette);
        rule->setFixedHeight(18);
    }
}

// Watches the edit for input method events and never consumes them. The filter runs before the
// edit handles the event, so when a composition is committed _composing is already false by the
// time textChanged asks for a search.
bool HistorySearchBox::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == _edit && event->type() == QEvent::InputMethod) {
        const auto *input = static_cast<QInputMethodEvent *>(event);
        _composing = !input->preeditString().isEmpty();
    }
    return QWidget::eventFilter(watched, event);
}

void HistorySearchBox::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const AppThemeRef theme = appThemeOf(this);
    painter.setPen(QPen(toQColor(theme->tokens().subtleBorderColor()), 1));
    painter.setBrush(toQColor(theme->tokens().controlColor()));
    // The half-pixel inset puts the centre of the 1 px pen on pixel centres: a 200 px wide box is
    // outlined from 0.5 to 199.5, so the stroke covers whole pixels and is not cut off at the
    // edge.
    painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 8, 8);
}

// Builds the widgets and their connections only; the history itself is requested by the bloc made
// in createFeatureBloc().
HistoryPanel::HistoryPanel(RepositoryModel *model, std::optional<QString> ref, std::optional<QString> selected,
                           HistoryPanelActions actions, QWidget *parent)
    : FeatureViewState<HistoryPanelData>(parent),
      _model(model),
      _ref(std::move(ref)),
      _selected(std::move(selected)),
      _actions(std::move(actions))
{
    _debounce.setSingleShot(true);
    // Each edit restarts this wait, so typing "fix" with less than 350 ms between letters leads to
    // one search, not three.
    _debounce.setInterval(350);
    connect(&_debounce, &QTimer::timeout, this, [this] { applySearch(_pendingText); });

    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    auto *toolbar = new HistoryToolbar(this);
    _toolbar = toolbar;
    _toolbar->setObjectName(QStringLiteral("history-toolbar"));
    _refs = new AppSelect<QString>(_toolbar);
    _refs->setObjectName(QStringLiteral("history-ref-filter"));
    setAppTooltip(_refs, QStringLiteral("Filter history by branch or tag"));
    _refs->setMaximumWidth(240);
    // The empty value belongs to the "All branches" option and is passed on as no ref.
    _refs->connectChangeRequested(this, [this](const QString &value) {
        Q_EMIT historyRefRequested(value.isEmpty() ? std::nullopt : std::optional<QString>(value));
    });
    _search = new HistorySearchBox(_toolbar);
    _search->setMaximumWidth(380);
    connect(_search, &HistorySearchBox::fieldChosen, this, [this](CommitSearchField field) { searchIn(field); });
    connect(_search, &HistorySearchBox::searchRequested, this,
            [this](const QString &text, bool now) { searchFor(text, now); });
    _count = new QLabel(_toolbar);
    _count->setObjectName(QStringLiteral("history-count"));
    _count->setFont(appTextFont(12));
    _jump = panelIconButton(_toolbar, QStringLiteral("history-jump-head"), QStringLiteral("Jump to HEAD"));
    connect(_jump, &QToolButton::clicked, this, [this] { jumpToHead(); });
    auto *grid = new QGridLayout(_toolbar);
    // The bottom margin is one pixel larger than the top one, which leaves room for the rule
    // painted along the lower edge.
    grid->setContentsMargins(8, 6, 8, 7);
    grid->setHorizontalSpacing(8);
    grid->setVerticalSpacing(6);
    // The layout can resize the toolbar after the panel's own resizeEvent has run, so its resizes
    // are watched as well.
    _toolbar->installEventFilter(this);
    column->addWidget(_toolbar);

    _message = new QLabel(this);
    _message->setObjectName(QStringLiteral("history-message"));
    _message->setWordWrap(true);
    _message->setTextFormat(Qt::PlainText);
    _message->setContentsMargins(12, 6, 12, 6);
    _message->setFont(appTextFont(12));
    _message->setVisible(false);
    column->addWidget(_message);

    _graph = new HistoryGraph;
    connect(_graph, &HistoryGraph::selectRequested, this, &HistoryPanel::selectCommitRequested);
    connect(_graph, &HistoryGraph::openRequested, this, &HistoryPanel::openCommitFileRequested);
    connect(_graph, &HistoryGraph::offerRequested, this, &HistoryPanel::graphOfferRequested);
    connect(_graph, &HistoryGraph::actionRequested, this,
            [this](const CommitChoice &choice, const GitCommit &commit) { commitChosen(choice, commit); });
    connect(_graph, &HistoryGraph::olderRequested, this, [this] {
        if (hasFeature())
            bloc().requestPage();
    });
    _graph->setUnavailable([this](CommitAction action) { return unavailable(action); });
    _progress = new ProgressEdge(_graph, false, this);
    column->addWidget(_progress, 1);
    // The toolbar's grid is still empty here, which makes this first arrangeToolbar() place the
    // widgets even if the mode does not change.
    _wide = false;
    arrangeToolbar();
    // A change in the model passes the current inputs back in: nothing is sought again, but the
    // view is rendered with the new snapshot and busy state.
    if (_model)
        _modelConnection = connect(_model, &RepositoryModel::changed, this, [this] { setInputs(_model, _ref, _selected); });
}

// A typed search still waiting for its pause is dropped with the panel.
HistoryPanel::~HistoryPanel() { _debounce.stop(); }

std::exception_ptr HistoryPanel::closedError()
{
    return std::make_exception_ptr(StateError(QStringLiteral("The history panel was closed.")));
}

// Follows the order of setInputs(): the bloc is reset to the model and ref before the selected
// commit is sought.
std::unique_ptr<HistoryPanel::Bloc> HistoryPanel::createFeatureBloc()
{
    auto bloc = std::make_unique<HistoryPanelBloc>(_model, _ref);
    bloc->reset(_model, _ref);
    bloc->seek(_selected);
    return bloc;
}

// Safe to call with unchanged inputs: the bloc is reset only if it does not match the model and
// ref, and a commit is sought only if the selection differs from the last one.
void HistoryPanel::setInputs(RepositoryModel *model, std::optional<QString> ref, std::optional<QString> selected)
{
    if (model != _model.data()) {
        // The old connection must go first, or changes in the previous model would keep refreshing
        // this panel.
        QObject::disconnect(_modelConnection);
        _model = model;
        if (_model)
            _modelConnection = connect(_model, &RepositoryModel::changed, this, [this] { setInputs(_model, _ref, _selected); });
    }
    _ref = std::move(ref);
    HistoryPanelBloc &holder = bloc();
    if (!holder.matches(model, _ref))
        holder.reset(model, _ref);
    if (selected != _selected) {
        _selected = std::move(selected);
        holder.seek(_selected);
    }
    // Requested even when no input changed, because the badges, HEAD and the jump button come from
    // the model's snapshot and not from the bloc.
    requestRender();
}

void HistoryPanel::resizeEvent(QResizeEvent *event)
{
    FeatureViewState<HistoryPanelData>::resizeEvent(event);
    arrangeToolbar();
}

bool HistoryPanel::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == _toolbar && event->type() == QEvent::Resize)
        arrangeToolbar();
    return FeatureViewState<HistoryPanelData>::eventFilter(watched, event);
}

// Moves the same four widgets between a one-row and a two-row grid when the width crosses the
// threshold.
void HistoryPanel::arrangeToolbar()
{
    const bool wide = _toolbar->width() >= historyNarrowToolbar;
    // Most resizes stay within one mode and end here. The count check lets the first call through,
    // when the grid is empty and _wide already equals the narrow mode.
    if (wide == _wide && _toolbar->layout()->count() > 0)
        return;
    _wide = wide;
    auto *grid = static_cast<QGridLayout *>(_toolbar->layout());
    for (QWidget *widget : {static_cast<QWidget *>(_refs), static_cast<QWidget *>(_search),
                            static_cast<QWidget *>(_count), static_cast<QWidget *>(_jump)})
        grid->removeWidget(widget);
    // The modes stretch different columns, and a factor left over from the other mode would still
    // take up space.
    for (int c = 0; c < 4; ++c)
        grid->setColumnStretch(c, 0);
    if (wide) {
        grid->addWidget(_refs, 0, 0);
        grid->addWidget(_search, 0, 1);
        grid->addWidget(_count, 0, 2);
        grid->addWidget(_jump, 0, 3);
        grid->setColumnStretch(1, 1);
        _search->setMaximumWidth(380);
    } else {
        // The search goes on a second row across all three columns and loses its 380 px limit,
        // while the ref filter takes the spare width of the first row.
        grid->addWidget(_refs, 0, 0);
        grid->addWidget(_count, 0, 1);
        grid->addWidget(_jump, 0, 2);
        grid->addWidget(_search, 1, 0, 1, 3);
        grid->setColumnStretch(0, 1);
        _search->setMaximumWidth(QWIDGETSIZE_MAX);
    }
}

void HistoryPanel::searchFor(const QString &text, bool now)
{
    // Stopped before anything else, so older text still waiting can never be applied after this
    // request.
    _debounce.stop();
    // Half-composed input is not searched for; Return, the clear button and a change of field pass
    // now as true and skip this check.
    if (!now && _search->composing())
        return;
    _pendingText = text;
    if (now)
        applySearch(text);
    else
        _debounce.start();
}

void HistoryPanel::applySearch(const QString &text)
{
    // The debounce timer can fire when there is no bloc or while it is closing, and the text is
    // then dropped.
    if (!hasFeature() || bloc().isClosing())
        return;
    const CommitSearchField field = bloc().data()->searchField;
    // Spaces count in a content search, so its text is kept as typed. For the other fields "  fix
    // " becomes "fix", and text of spaces alone removes the search.
    const QString applied = field == CommitSearchField::content ? text : text.trimmed();
    if (applied.isEmpty())
        bloc().search(std::nullopt);
    else
        bloc().search(CommitSearch{field, applied});
}

void HistoryPanel::searchIn(CommitSearchField field)
{
    // Set before searchFor(), because applySearch() reads the field back from the bloc's data.
    bloc().setSearchField(field);
    _search->setField(field);
    searchFor(_search->edit()->text(), true);
}

// Runs an action without making the caller wait. It does nothing without a model or a bloc, or
// while the model is busy; otherwise it clears the previous error, and an action that fails leaves
// its text as the new one.
void HistoryPanel::guard(std::function<QCoro::Task<>()> action)
{
    if (!_model || _model->busy() || !hasFeature())
        return;
    bloc().setError(std::nullopt);
    // The lambda captures nothing and takes the panel and action as parameters: parameters live in
    // the coroutine's own frame, while captures would be gone with the lambda when guard()
    // returns.
    auto run = [](QPointer<HistoryPanel> self, std::function<QCoro::Task<>()> action) -> QCoro::Task<> {
        QCoro::Task<std::optional<QString>> guarded = failureTextOf(std::move(action));
        const std::optional<QString> failure = co_await guarded;
        // The panel may have been destroyed during the wait, so it is looked up again and not kept
        // across the co_await.
        HistoryPanel &panel = requireOwner(self);
        if (failure && panel.hasFeature() && !panel.bloc().isClosing())
            panel.bloc().setError(*failure);
    };
    detach(run(QPointer<HistoryPanel>(this), std::move(action)));
}

// Looks for the snapshot's HEAD through the bloc and asks the owner to select it. If it is not
// found, the thrown text reaches the message line through guard().
void HistoryPanel::jumpToHead()
{
    if (!_model || !_model->snapshot() || !_model->snapshot()->head)
        return;
    // Copied, because the snapshot may be replaced while the search is waiting.
    const QString head = *_model->snapshot()->head;
    QPointer<HistoryPanel> self(this);
    guard([self, head]() -> QCoro::Task<> {
        QCoro::Task<std::optional<GitCommit>> finding = requireOwner(self).bloc().find(head);
        const std::optional<GitCommit> found = co_await finding;
        HistoryPanel &panel = requireOwner(self);
        if (found) {
            Q_EMIT panel.selectCommitRequested(*found);
            co_return;
        }
        // With a ref filter HEAD may simply lie outside the filtered history, so the advice is to
        // widen the filter; without one the text gives the first 8 characters of the id and the
        // number of commits loaded.
        if (panel._ref)
            throw StateError(QStringLiteral("HEAD is not on this branch. Choose All branches to find it."));
        throw StateError(QStringLiteral("HEAD ") + head.left(8) + QStringLiteral(" is not in the ")
                         + QString::number(panel.bloc().data()->commits.size()) + QStringLiteral(" loaded commits."));
    });
}

// Gives the graph the reason an action cannot be taken, or nothing when it can. Actions handed on
// as signals depend on heard() for that signal, the others on the callbacks in _actions; actions
// not listed count as available.
std::optional<QString> HistoryPanel::unavailable(CommitAction action) const
{
    switch (action) {
    case CommitAction::offer:
        if (!heard(&HistoryPanel::graphOfferRequested))
            return QStringLiteral("Switching branches and opening worktrees from the history is not available yet.");
        break;
    case CommitAction::switchCommit:
        if (!heard(&HistoryPanel::switchToCommitRequested))
            return QStringLiteral("Switching to a commit is not available yet.");
        break;
    case CommitAction::worktreeAt:
        if (!heard(&HistoryPanel::worktreeAtCommitRequested))
            return QStringLiteral("Making a worktree at a commit is not available yet.");
        break;
    case CommitAction::compareHead:
    case CommitAction::compareSelected:
        if (!_actions.compareCommits)
            return QStringLiteral("Comparing commits is not available yet.");
        break;
    case CommitAction::branch:
        if (!_actions.askBranchName || !_actions.confirmWorkflow)
            return QStringLiteral("Creating a branch from the history is not available here.");
        break;
    case CommitAction::cherryPick:
    case CommitAction::revert:
        if (!_actions.confirmWorkflow)
            return QStringLiteral("Reviewed commit actions are not available here.");
        break;
    default:
        break;
    }
    return std::nullopt;
}

// Carries out the menu choices the graph passes on. Switching and worktrees become signals for the
// owner; comparing, branching, cherry-picking and reverting start here.
void HistoryPanel::commitChosen(const CommitChoice &choice, const GitCommit &commit)
{
    switch (choice.action) {
    case CommitAction::switchCommit:
        Q_EMIT switchToCommitRequested(commit);
        return;
    case CommitAction::worktreeAt:
        Q_EMIT worktreeAtCommitRequested(commit);
        return;
    case CommitAction::compareHead:
    case CommitAction::compareSelected: {
        if (!_actions.compareCommits)
            return;
        if (choice.action == CommitAction::compareSelected && !_selected)
            return;
        // The comparison runs from the first id to the second. With A selected and the menu opened
        // on B, compareSelected gives A to B, while compareHead gives B to HEAD.
        const QString from = choice.action == CommitAction::compareHead ? commit.oid : *_selected;
        const QString to = choice.action == CommitAction::compareHead ? QStringLiteral("HEAD") : commit.oid;
        // The callback is copied into the action, so the comparison does not reach back into the
        // panel once it has started.
        auto compare = _actions.compareCommits;
        guard([compare, from, to]() -> QCoro::Task<> {
            QCoro::Task<> comparing = compare(from, to);
            co_await comparing;
        });
        return;
    }
    case CommitAction::branch:
        branchFrom(commit);
        return;
    case CommitAction::cherryPick:
        integrate(commit, GitOperation::cherryPick);
        return;
    case CommitAction::revert:
        integrate(commit, GitOperation::revert);
        return;
    default:
        return;
    }
}

// Asks for a name and then for confirmation, both inside guard(). The commit is taken by value
// because it must outlast both waits.
void HistoryPanel::branchFrom(GitCommit commit)
{
    if (!_actions.askBranchName || !_actions.confirmWorkflow)
        return;
    QPointer<HistoryPanel> self(this);
    guard([self, commit]() -> QCoro::Task<> {
        const QString shortId = commit.oid.left(8);
        const QString askTitle = QStringLiteral("Create branch at ") + shortId;
        QCoro::Task<std::optional<QString>> asking = requireOwner(self)._actions.askBranchName(askTitle);
        const std::optional<QString> name = co_await asking;
        // No name means the question was dismissed, which ends the action without an error.
        if (!name)
            co_return;
        // Looked up again after the name was asked for, since the panel can close while that
        // question is open.
        HistoryPanel &panel = requireOwner(self);
        const QString branch = *name;
        const QString id = commit.oid;
        const auto confirm = panel._actions.confirmWorkflow;
        QCoro::Task<bool> reviewing =
            confirm(QStringLiteral("Create branch ") + branch + QStringLiteral(" at ") + shortId,
                    QStringLiteral("The branch is created without switching to it."), {id},
                    branchFromCommitStep(panel._model, branch, id));
        // The answer is not used: declining is not a failure and leaves no message.
        co_await reviewing;
    });
}

// Shared by cherry-pick and revert, which differ only in the title word and the operation given to
// the step.
void HistoryPanel::integrate(GitCommit commit, GitOperation operation)
{
    // Git needs a chosen parent to cherry-pick or revert a merge commit, and none is asked for
    // here, so merges are left out.
    if (isMergeCommit(commit) || !_actions.confirmWorkflow)
        return;
    QPointer<HistoryPanel> self(this);
    guard([self, commit, operation]() -> QCoro::Task<> {
        const QString word = operation == GitOperation::cherryPick ? QStringLiteral("Cherry-pick") : QStringLiteral("Revert");
        const QString id = commit.oid;
        HistoryPanel &panel = requireOwner(self);
        const auto confirm = panel._actions.confirmWorkflow;
        QCoro::Task<bool> reviewing =
            confirm(word + u' ' + id.left(8) + QStringLiteral(" · ") + commit.subject,
                    QStringLiteral("Commit or stash local changes first. A conflict stops the operation; resolve it in "
                                   "Git actions → Conflicts, then continue or abort there."),
                    {id}, integrateCommitStep(panel._model, operation, id));
        co_await reviewing;
    });
}

// For example 1 gives "1 commit", 0 while searching gives "0 matches", and 200 with more to load
// gives "200 commits loaded".
QString HistoryPanel::countText(int count, bool searching, bool more)
{
    QString text = QString::number(count) + u' ';
    if (searching)
        text += count == 1 ? QStringLiteral("match") : QStringLiteral("matches");
    else
        text += count == 1 ? QStringLiteral("commit") : QStringLiteral("commits");
    if (more)
        text += QStringLiteral(" loaded");
    return text;
}

// Lists "All branches" first, then the snapshot's references in their own order, each name once.
std::vector<AppSelectOption<QString>> HistoryPanel::refOptions(const GitSnapshot &snapshot,
                                                                const std::optional<QString> &ref)
{
    std::vector<AppSelectOption<QString>> options;
    options.push_back({QString(), QStringLiteral("All branches")});
    QSet<QString> seen;
    auto add = [&](const QString &name) {
        if (seen.contains(name))
            return;
        seen.insert(name);
        AppSelectOption<QString> option;
        option.value = name;
        option.label = shortRefName(name);
        option.key = QStringLiteral("history-ref:") + name;
        options.push_back(std::move(option));
    };
    for (const GitReference &reference : snapshot.references)
        add(reference.name);
    // The current filter may name a ref the snapshot does not hold; adding it keeps the select
    // able to show it. The seen set prevents a second entry when it is already listed.
    if (ref && !ref->isEmpty())
        add(*ref);
    return options;
}

// Text for the line above the graph; empty hides that line. An error replaces everything else,
// while the two notices about an empty search and a missing commit can appear together.
QString HistoryPanel::messageText() const
{
    if (!hasFeature())
        return {};
    // feature() cannot be called on a const panel, so constness is cast away to reach it and put
    // back at once on the bloc.
    const HistoryPanelData &data = *static_cast<const HistoryPanelBloc &>(
                                        const_cast<HistoryPanel *>(this)->feature()).data();
    if (data.error)
        return *data.error;
    QStringList lines;
    if (data.search && data.commits.isEmpty() && !data.loading)
        lines << QStringLiteral("No commits match “") + data.search->text + QStringLiteral("” in ")
                     + label(data.search->field).toLower() + (_ref ? QStringLiteral(" on this branch") : QString())
                     + u'.';
    // Shown only while the commit reported missing is still the selected one, so a report about an
    // earlier selection does not linger.
    if (data.missing && _selected && *data.missing == *_selected)
        lines << QStringLiteral("Commit ") + data.missing->left(8) + QStringLiteral(" is not in the ")
                     + QString::number(data.commits.size()) + QStringLiteral(" loaded commits")
                     + (_ref ? QStringLiteral(" of this branch") : QString()) + u'.';
    return lines.join(u' ');
}

// Refreshes every widget from one state. It also runs when only the model or the selection
// changed, so it must not assume that the commits are new.
void HistoryPanel::buildFeature(const State &state)
{
    const HistoryPanelData &data = *state.data();
    const AppThemeRef theme = appThemeOf(this);
    const QColor secondary = toQColor(theme->tokens().secondaryTextColor());
    const std::optional<GitSnapshot> snapshot = _model ? _model->snapshot() : std::nullopt;

    // The options go in before the value, so that the value has an entry to match. Without a
    // snapshot the earlier options stay.
    if (snapshot)
        _refs->setOptions(refOptions(*snapshot, _ref));
    _refs->setValue(_ref.value_or(QString()));
    _search->setField(data.searchField);
    _count->setText(countText(int(data.commits.size()), data.search.has_value(), data.more));
    setTextInk(_count, secondary);
    _jump->setIcon(appIcon(AppIcon::history, secondary));
    _jump->setEnabled(snapshot && snapshot->head && _model && !_model->busy());

    const QString message = messageText();
    _message->setText(message);
    _message->setVisible(!message.isEmpty());
    // Room for two lines of text plus the label's top and bottom margins of 6 each: a line spacing
    // of 15 gives 42.
    _message->setMaximumHeight(_message->fontMetrics().lineSpacing() * 2 + 12);
    setTextInk(_message, data.error ? toQColor(StatusColors::ofTheme(theme->theme).error) : secondary);

    QHash<QString, QList<RefBadge>> badges;
    if (snapshot && _model)
        badges = refBadges(*snapshot, _model->repository().path);
    QPointer<HistoryPanel> self(this);
    // Older commits can be asked for only when more exist and no load is running, which keeps the
    // footer from requesting a page twice.
    _graph->setHistory(data.commits, std::move(badges), snapshot ? snapshot->head : std::nullopt, data.loading,
                       !data.loading && data.more);
    _graph->setSelected(_selected);
    _progress->setBusy(data.loading);

    // Compares the list's buffer and size instead of each commit. _handed shares the buffer and
    // keeps it alive, so a different list cannot turn up at the same address. _handedOnce lets a
    // first, empty list be reported too.
    if (!_handedOnce || data.commits.constData() != _handed.constData() || data.commits.size() != _handed.size()) {
        const QList<GitCommit> commits = data.commits;
        // Put off to the event loop so that listeners do not run in the middle of a build; the
        // list is copied because the state may have moved on by then.
        QTimer::singleShot(0, this, [self, commits] {
            // A hidden panel does not mark the list as handed over, so a later build tries again.
            if (!self || !self->isVisible())
                return;
            self->_handed = commits;
            self->_handedOnce = true;
            Q_EMIT self->commitsLoaded(commits);
        });
    }
}

}  // namespace quorl
