// The seven pages of the Git actions dialog and the actions their controls start.

#include "features/git_workflow/presentation/workflow_dialog.h"

#include "core/backups/repository_backups.h"
#include "core/git/merge_tools.h"
#include "core/git/repository_model.h"
#include "core/platform/async.h"
#include "core/state/describe_error.h"
#include "features/git_workflow/presentation/comparison_dialog.h"
#include "features/git_workflow/presentation/conflict_dialog.h"
#include "features/git_workflow/presentation/partial_stage_dialog.h"
#include "shared/kit/app_select.h"
#include "shared/kit/small_controls.h"
#include "shared/theme/app_fonts.h"
#include "shared/theme/app_icons.h"
#include "shared/theme/app_theme_builder.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace quorl {

namespace {

// The colour comes from the theme of the parent when the line is made, so callers pass a parent
// that already sits in the dialog.
QFrame *divider(QWidget *parent)
{
    auto *line = new QFrame(parent);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Plain);
    // A plain frame draws its line in the widget's foreground colour, which is why the text ink is
    // what tints the divider.
    setTextInk(line, appThemeOf(parent)->color(SchemeRole::outlineVariant));
    return line;
}

// The key becomes the object name, so callers build it from something unique to the row, such as a
// stash's commit or a worktree's path.
QFrame *card(const QString &key, QWidget *parent)
{
    auto *frame = new QFrame(parent);
    frame->setObjectName(key);
    frame->setFrameShape(QFrame::StyledPanel);
    return frame;
}

// Lower case lets the label stand in the middle of a title, after "Continue", "Abort" or "Skip the
// commit the".
QString lowered(GitOperation operation) { return operationLabel(operation).toLower(); }

QString scopeLabel(ChangeScope scope)
{
    switch (scope) {
    case ChangeScope::staged:
        return u"Staged"_s;
    case ChangeScope::unstaged:
        return u"Unstaged"_s;
    case ChangeScope::untracked:
        return u"Untracked"_s;
    case ChangeScope::conflict:
        return u"Conflict"_s;
    case ChangeScope::commit:
        return u"Commit"_s;
    }
    // Reached only by a value outside the cases above. The switch has no default, so a compiler
    // that warns about unhandled enumerators can point here when a scope is added.
    return {};
}

// The label of a tool id: the discovered tool's name, "Built-in editor" or "none".
QString toolLabel(const std::optional<QString> &id, const MergeToolDiscovery &discovery)
{
    if (id) {
        // The discovery is asked before the built-in name is tried, so a discovered tool's own
        // name wins. An id found in neither place falls through and reads the same as no id at
        // all.
        if (const std::optional<MergeToolStatus> status = discovery.status(*id))
            return status->tool.name;
        if (*id == u"builtin")
            return u"Built-in editor"_s;
    }
    return u"none"_s;
}

// A tool counts as installed when the discovery found an executable for it. The discovery's order
// is kept, so both selects list the tools alike.
QList<MergeToolStatus> installedTools(const MergeToolDiscovery &discovery)
{
    QList<MergeToolStatus> installed;
    for (const MergeToolStatus &status : discovery.statuses)
        if (status.executable)
            installed.append(status);
    return installed;
}

// Builds the list both merge-tool selects share. The caller's first option stands for "no choice
// here" ("inherit" for the repository, "git" for the default), then comes the built-in editor,
// then the installed tools. Option values are tool ids, because the change handlers hand them
// straight to _chooseMergeTool.
std::vector<AppSelectOption<QString>> toolOptions(AppSelectOption<QString> first,
                                                  const QList<MergeToolStatus> &installed)
{
    std::vector<AppSelectOption<QString>> options;
    // The two extra places are for the caller's option and the built-in editor: three installed
    // tools reserve five. The repository select may append one more, which just grows the vector.
    options.reserve(std::size_t(installed.size()) + 2);
    options.push_back(std::move(first));
    AppSelectOption<QString> builtin;
    builtin.value = u"builtin"_s;
    builtin.label = u"Built-in editor only"_s;
    builtin.key = u"builtin"_s;
    options.push_back(std::move(builtin));
    for (const MergeToolStatus &status : installed) {
        AppSelectOption<QString> option;
        option.value = status.tool.id;
        option.label = status.tool.name + u" · "_s + status.source.value_or(QString());
        option.key = status.tool.id;
        options.push_back(std::move(option));
    }
    return options;
}

}  // namespace

// Each condition drops a kind of change that has no pair of text versions to pick lines from.
// Given a staged "M" and an unstaged "M" of one path, an added file and a modified image, the
// first two are returned, in their original order. One file can therefore give two rows, one per
// scope.
QList<GitChange> WorkflowDialog::stageableChanges(const QList<GitChange> &changes)
{
    QList<GitChange> rows;
    for (const GitChange &change : changes)
        if (change.statusLetter() == u"M" && !change.oldPath && !change.isImage()
            && (change.scope == ChangeScope::staged || change.scope == ChangeScope::unstaged))
            rows.append(change);
    return rows;
}

// Refills one remote select from the data. The options go in before the value, so the value set
// last refers to the new list and not to the one being replaced.
void WorkflowDialog::_fillRemoteSelect(AppSelect<QString> *select)
{
    std::vector<AppSelectOption<QString>> options;
    options.reserve(std::size_t(data().remotes.size()));
    for (const QString &remote : data().remotes) {
        AppSelectOption<QString> option;
        option.value = remote;
        option.label = remote;
        option.key = remote;
        options.push_back(std::move(option));
    }
    select->setOptions(std::move(options));
    select->setValue(data().remote);
}

// ---- Branches ----

void WorkflowDialog::_buildBranches()
{
    QVBoxLayout *page = _page(u"branches-page"_s);
    // The page's layout belongs to this widget. New controls take it as parent from the start, so
    // they have an owner even before a layout holds them.
    QWidget *body = page->parentWidget();
    // Handlers that start a coroutine capture this guarded pointer and not a bare this: the work
    // can outlive the dialog, and the pointer then reads as null.
    QPointer<WorkflowDialog> self(this);
    _remotesText = _text(u"Reading remotes…"_s, body, u"branches-remotes"_s);
    page->addWidget(_remotesText);
    _branchRemote = new AppSelect<QString>(body);
    _branchRemote->setObjectName(u"branches-remote"_s);
    _branchRemote->setSemanticLabel(u"Remote"_s);
    // The handler writes the choice into the shared data and leaves both selects to
    // _renderRemotes, so a remote picked here is also the one the Connection tab tests. A change
    // during Git work is dropped, which keeps the remote steady while that work runs.
    auto chooseRemote = [self](const QString &remote) {
        if (self && !self->data().busy)
            self->_set(self->data().withRemote(remote));
    };
    _branchRemote->connectChangeRequested(this, chooseRemote);
    _controls.append(_branchRemote);
    // _renderRemotes looks for the LabeledField as the direct parent of the select and hides it
    // when there are no remotes. Putting another widget between the two would leave the label and
    // select on show.
    page->addWidget(new LabeledField(u"Remote"_s, _branchRemote, false, body));
    _branchName = _field(u"Local branch name"_s, u"branch-name-field"_s, QString(), page);
    _branchTarget = _field(u"Commit or full reference"_s, u"branch-target-field"_s, u"HEAD"_s, page);

    auto *buttons = new QHBoxLayout;
    buttons->setSpacing(8);
    QPushButton *push = _actionButton(u"First push / set upstream…"_s, u"first-push"_s, body);
    QPushButton *upstream = _actionButton(u"Set upstream…"_s, u"set-upstream"_s, body);
    QPushButton *tracking = _actionButton(u"Create tracking branch…"_s, u"create-tracking-branch"_s, body);
    QPushButton *branch = _actionButton(u"Branch from commit…"_s, u"branch-from-commit"_s, body);
    for (QPushButton *button : {push, upstream, tracking, branch})
        buttons->addWidget(button);
    buttons->addStretch(1);
    page->addLayout(buttons);

    // The remote, the transport function and the Git work are captured at the click, not when the
    // push runs. The title of the confirmation names the same remote, so what is confirmed is what
    // is pushed even if the selection changes meanwhile.
    connect(push, &QPushButton::clicked, this, [self] {
        if (!self)
            return;
        const WorkflowGit git = self->_git();
        const QString remote = self->data().remote;
        const auto transport = self->_inputs.transport;
        // The transport is looked up inside the action, so it is found after the confirmation and
        // not for a push that was cancelled. Without a transport function, chosen stays empty and
        // the push is handed no account transport.
        auto action = [git, remote, transport](WorkflowPlan plan) -> QCoro::Task<> {
            std::optional<GitTransport> chosen;
            if (transport) {
                QCoro::Task<std::optional<GitTransport>> finding = transport();
                chosen = co_await finding;
            }
            QCoro::Task<> pushing = git.firstPush(remote, plan, chosen);
            co_await pushing;
        };
        detach(self->invoke(u"Push current branch to "_s + remote, action, u"Push"_s));
    });
    // Both fields are read once, at the click, and passed on as typed. The target also goes into
    // the refs of invoke, so its commit becomes part of the reviewed plan. Leaving it out would
    // let the target move between the review and the action without the plan knowing of it.
    connect(upstream, &QPushButton::clicked, this, [self] {
        if (!self)
            return;
        const WorkflowGit git = self->_git();
        const QString name = self->_branchName->text();
        const QString target = self->_branchTarget->text();
        auto action = [git, name, target](WorkflowPlan plan) -> QCoro::Task<> {
            QCoro::Task<> setting = git.setUpstream(name, target, plan);
            co_await setting;
        };
        detach(self->invoke(u"Set upstream for "_s + name, action, u"Set upstream"_s, false, {target}));
    });
    connect(tracking, &QPushButton::clicked, this, [self] {
        if (!self)
            return;
        const WorkflowGit git = self->_git();
        // The backup store belongs to the window's side and can go while the confirmation is open,
        // so it is held as a guarded pointer and tested again when the action starts.
        QPointer<RepositoryBackups> store = self->_inputs.backups;
        const QString name = self->_branchName->text();
        const QString target = self->_branchTarget->text();
        auto action = [git, store, name, target](WorkflowPlan plan) -> QCoro::Task<> {
            // Creating a tracking branch needs the store by reference, so a missing one ends the
            // action here, before any Git work. The exception leaves through invoke to run, which
            // shows it as the issue. The same path is taken when the window supplied no backups at
            // all.
            if (!store)
                std::rethrow_exception(RepositoryBackups::closedError());
            QCoro::Task<> creating = git.createTrackingBranch(*store, name, target, plan);
            co_await creating;
        };
        detach(self->invoke(u"Create and switch to "_s + name, action, u"Create and switch"_s, false, {target}));
    });
    connect(branch, &QPushButton::clicked, this, [self] {
        if (!self)
            return;
        const WorkflowGit git = self->_git();
        const QString name = self->_branchName->text();
        const QString target = self->_branchTarget->text();
        // Unlike the tracking branch above, this action takes no backup store, and its
        // confirmation speaks of creating a branch without switching to it.
        auto action = [git, name, target](WorkflowPlan plan) -> QCoro::Task<> {
            QCoro::Task<> creating = git.branchFromCommit(name, target, plan);
            co_await creating;
        };
        detach(self->invoke(u"Create branch "_s + name, action, u"Create branch"_s, false, {target}));
    });

    page->addWidget(divider(body));
    // With the two defaults, HEAD~1 and HEAD, the comparison covers what the latest commit changed
    // against its first parent. In a repository with a single commit HEAD~1 does not resolve, so
    // another start has to be typed.
    _compareFrom = _field(u"Compare from"_s, u"compare-from-field"_s, u"HEAD~1"_s, page);
    _compareTo = _field(u"Compare to"_s, u"compare-to-field"_s, u"HEAD"_s, page);
    QPushButton *compare = _actionButton(u"Compare"_s, u"compare"_s, body);
    auto *compareRow = new QHBoxLayout;
    compareRow->addWidget(compare);
    compareRow->addStretch(1);
    page->addLayout(compareRow);
    connect(compare, &QPushButton::clicked, this, [self] { detach(_compare(self)); });
    page->addWidget(_text(u"Use full refs such as refs/remotes/origin/main. Branch creation never rewrites existing "
                          "history."_s,
                          body));
}

// Works in two stages. The changes are read inside _run, which marks the dialog busy, and the
// comparison dialog opens after that run has ended. The function is static and takes a guarded
// pointer because the dialog can be deleted at each co_await, so the pointer is tested again after
// the wait.
QCoro::Task<> WorkflowDialog::_compare(QPointer<WorkflowDialog> self)
{
    if (!self)
        co_return;
    // The result travels from the inner coroutine to this one through shared storage. The optional
    // stays empty when the run was ignored because the dialog was busy, or when the reading
    // failed, and that differs from an empty list, which is a valid comparison without changes.
    auto changes = std::make_shared<std::optional<QList<GitChange>>>();
    const QString from = self->_compareFrom->text();
    const QString to = self->_compareTo->text();
    Action action = [changes, from, to](QPointer<WorkflowDialog> dialog) -> QCoro::Task<> {
        const WorkflowGit git = requireOwner(dialog)._git();
        std::function<QCoro::Task<>()> comparing = [git, from, to, changes]() -> QCoro::Task<> {
            QCoro::Task<QList<GitChange>> reading = git.compareChanges(from, to);
            *changes = co_await reading;
        };
        // False means the work changes nothing in the repository, so it runs outside the model's
        // operate and causes no second reading of the snapshot.
        QCoro::Task<> working = _gitWork(dialog, comparing, false);
        co_await working;
    };
    QCoro::Task<> running = _run(self, std::move(action));
    co_await running;
    // The comparison is only shown: the run ended before it opens.
    if (!self || !self->_shown() || !changes->has_value() || !self->_model)
        co_return;
    QPointer<ComparisonDialog> dialog = new ComparisonDialog(self->_model, **changes, self.data());
    QCoro::Task<> showing = openComparisonDialog(dialog);
    co_await showing;
}

void WorkflowDialog::_renderRemotes()
{
    const WorkflowDialogData &d = data();
    const bool any = !d.remotes.isEmpty();
    // The line covers two states: remotes still being read, and none configured. With origin
    // loaded it is hidden and the selects take its place.
    _remotesText->setVisible(!d.loaded || !any);
    _remotesText->setText(!d.loaded
                              ? u"Reading remotes…"_s
                              : u"No remote configured. Add a remote in your Git configuration before pushing."_s);
    // Remembers what the selects were last filled with, so renders for other reasons, such as busy
    // turning on or off, do not refill them. It starts without a value, which differs even from an
    // empty list with an empty remote, so the first render always gets through and hides both
    // fields.
    const std::pair<QStringList, QString> shown{d.remotes, d.remote};
    if (_remotesShown == shown)
        return;
    _remotesShown = shown;
    for (AppSelect<QString> *select : {_branchRemote, _connectionRemote}) {
        if (auto *field = qobject_cast<LabeledField *>(select->parentWidget()))
            field->setVisible(any);
        _fillRemoteSelect(select);
    }
}

// ---- Stashes ----

void WorkflowDialog::_buildStashes()
{
    QVBoxLayout *page = _page(u"stashes-page"_s);
    // Every action on this page goes through invoke, so nothing here touches the stash list
    // directly. The rows change when the data has been read again after the run.
    QWidget *body = page->parentWidget();
    QPointer<WorkflowDialog> self(this);
    _stashMessage = _field(u"Stash description"_s, u"stash-description-field"_s, QString(), page);
    QPushButton *save = _actionButton(u"Save local changes…"_s, u"save-stash"_s, body);
    auto *row = new QHBoxLayout;
    row->addWidget(save);
    row->addStretch(1);
    page->addLayout(row);
    connect(save, &QPushButton::clicked, this, [self] {
        if (!self)
            return;
        const WorkflowGit git = self->_git();
        const QString message = self->_stashMessage->text();
        auto action = [git, message](WorkflowPlan plan) -> QCoro::Task<> {
            QCoro::Task<> saving = git.createStash(message, plan);
            co_await saving;
        };
        // No extra refs are passed: the stash is made from the worktree's own state, which the
        // plan already covers.
        detach(self->invoke(u"Save tracked and untracked changes"_s, action, u"Save stash"_s));
    });
    page->addWidget(_text(u"Ignored files stay in the working folder. Apply and pop restore staged contents; "
                          "conflicts retain the stash."_s,
                          body));
    _stashRows = new QVBoxLayout;
    _stashRows->setSpacing(8);
    page->addLayout(_stashRows);
}

void WorkflowDialog::_renderStashes()
{
    const WorkflowDialogData &d = data();
    // The loaded flag is part of the comparison because an empty list means two things. Before
    // loading it shows "Reading stashes…", afterwards "No stashes"; comparing the lists alone
    // would leave the first text standing in a repository without stashes.
    const std::pair<bool, QList<StashEntry>> shown{d.loaded, d.stashes};
    if (_stashesShown == shown)
        return;
    _stashesShown = shown;
    clearLayoutLater(_stashRows);
    // A nested layout reports the widget of the page that contains it. This works because
    // _buildStashes added the row layout to the page before the first render.
    QWidget *body = _stashRows->parentWidget();
    if (!d.loaded || d.stashes.isEmpty()) {
        _stashRows->addWidget(_text(d.loaded ? u"No stashes"_s : u"Reading stashes…"_s, body, u"stashes-state"_s));
        return;
    }
    QPointer<WorkflowDialog> self(this);
    for (const StashEntry &entry : d.stashes) {
        // Object names use the commit and not the selector, since Git renumbers selectors: once
        // stash@{0} is dropped, the former stash@{1} takes its name. The commit still identifies
        // the same stash.
        QFrame *frame = card(u"stash-"_s + entry.commit, body);
        auto *line = new QHBoxLayout(frame);
        line->setContentsMargins(12, 8, 8, 8);
        auto *texts = new QVBoxLayout;
        texts->setSpacing(2);
        auto *title = _text(entry.selector + u" · "_s + entry.subject, frame);
        title->setFont(appTextFont(13, QFont::DemiBold));
        texts->addWidget(title);
        auto *id = _text(entry.commit, frame);
        id->setFont(appMonoFont(12));
        id->setTextInteractionFlags(Qt::TextSelectableByMouse);
        texts->addWidget(id);
        line->addLayout(texts, 1);
        QPushButton *apply = _actionButton(u"Apply…"_s, u"apply-stash-"_s + entry.commit, frame);
        QPushButton *pop = _actionButton(u"Pop…"_s, u"pop-stash-"_s + entry.commit, frame);
        line->addWidget(apply, 0, Qt::AlignVCenter);
        line->addWidget(pop, 0, Qt::AlignVCenter);
        // One function serves both buttons, with popping as the difference. The entry is copied
        // into it, because the list it came from is replaced whenever the data is read again,
        // while a confirmation may still be waiting to act on this stash.
        auto applying = [self, entry](bool popping) {
            if (!self)
                return;
            const WorkflowGit git = self->_git();
            auto action = [git, entry, popping](WorkflowPlan plan) -> QCoro::Task<> {
                QCoro::Task<> restoring = git.applyStash(entry, plan, popping);
                co_await restoring;
            };
            // Pop is confirmed as destructive because it removes the stash entry once the changes
            // are applied. Apply keeps the entry, so it gets the ordinary confirmation.
            if (popping)
                detach(self->invoke(u"Apply and remove "_s + entry.selector + u" after success"_s, action,
                                    u"Pop stash"_s, true));
            else
                detach(self->invoke(u"Apply "_s + entry.selector, action, u"Apply stash"_s));
        };
        connect(apply, &QPushButton::clicked, this, [applying] { applying(false); });
        connect(pop, &QPushButton::clicked, this, [applying] { applying(true); });
        _stashRows->addWidget(frame);
    }
}

// ---- Operations ----

void WorkflowDialog::_buildOperations()
{
    QVBoxLayout *page = _page(u"operations-page"_s);
    QWidget *body = page->parentWidget();
    QPointer<WorkflowDialog> self(this);
    _operationRows = new QVBoxLayout;
    _operationRows->setSpacing(8);
    page->addLayout(_operationRows);
    _integrateTarget = _field(u"Commit or branch to integrate"_s, u"integrate-target-field"_s, u"HEAD"_s, page);
    auto *buttons = new QHBoxLayout;
    buttons->setSpacing(8);
    // The four buttons differ in the operation and its label, both captured by value since the
    // loop variable is gone when a button is clicked. The target field is read at the click and
    // also passed as a ref, so the confirmation covers the commit it stood for at that moment.
    for (const GitOperation operation :
         {GitOperation::merge, GitOperation::rebase, GitOperation::cherryPick, GitOperation::revert}) {
        const QString label = operationLabel(operation);
        QPushButton *button = _actionButton(label + u"…"_s, u"integrate-"_s + toName(operation), body);
        buttons->addWidget(button);
        connect(button, &QPushButton::clicked, this, [self, operation, label] {
            if (!self)
                return;
            const WorkflowGit git = self->_git();
            const QString target = self->_integrateTarget->text();
            auto action = [git, operation, target](WorkflowPlan plan) -> QCoro::Task<> {
                QCoro::Task<> integrating = git.integrate(operation, target, plan);
                co_await integrating;
            };
            detach(self->invoke(label + u' ' + target, action, label, false, {target}));
        });
    }
    buttons->addStretch(1);
    page->addLayout(buttons);
    page->addWidget(_text(u"Commit or stash local changes first. Conflicts stop the operation and remain available "
                          "in the Conflicts tab."_s,
                          body));
}

void WorkflowDialog::_renderOperation()
{
    const std::optional<GitOperation> current = data().currentOperation;
    if (_operationShown == current)
        return;
    _operationShown = current;
    clearLayoutLater(_operationRows);
    if (!current)
        return;
    QWidget *body = _operationRows->parentWidget();
    QPointer<WorkflowDialog> self(this);
    // The handlers below keep this copy, so a button acts on the operation it was drawn for and
    // its title matches the row the user saw.
    const GitOperation operation = *current;
    const QString label = operationLabel(operation);
    auto *text = _text(u"Unfinished operation: "_s + label, body, u"operation-text"_s);
    text->setFont(appTextFont(13, QFont::DemiBold));
    _operationRows->addWidget(text);
    // The buttons sit in a widget and not in a bare layout, so removing one item from
    // _operationRows takes the whole row with it when the operation changes or ends.
    auto *buttons = new QWidget(body);
    auto *row = new QHBoxLayout(buttons);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);
    QPushButton *proceed = _actionButton(u"Continue…"_s, u"continue-operation"_s, buttons);
    row->addWidget(proceed);
    // Turns a step that needs the Git work and a plan into the action that invoke expects. It
    // reads self without testing it, so callers test self first. The step gets git by reference
    // out of the closure, which has to stay alive until the returned task has finished.
    auto plainAction = [self](std::function<QCoro::Task<>(const WorkflowGit &, WorkflowPlan)> step) {
        const WorkflowGit git = self->_git();
        return std::function<QCoro::Task<>(WorkflowPlan)>([git, step](WorkflowPlan plan) -> QCoro::Task<> {
            QCoro::Task<> stepping = step(git, plan);
            co_await stepping;
        });
    };
    connect(proceed, &QPushButton::clicked, this, [self, operation, plainAction] {
        if (!self)
            return;
        // False carries the operation on; the abort button below calls the same finishOperation
        // with true. Mixing up the two would throw away the resolution the user has just made.
        auto action = plainAction(
            [](const WorkflowGit &git, WorkflowPlan plan) { return git.finishOperation(std::move(plan), false); });
        detach(self->invoke(u"Continue "_s + lowered(operation), action, u"Continue"_s));
    });
    // A merge has no sequence of commits to step through, and Git offers no skip for it. Rebase,
    // cherry-pick and revert can stop on one commit and go on with the next, so these get the
    // button.
    if (operation != GitOperation::merge) {
        QPushButton *skip = _actionButton(u"Skip this commit…"_s, u"skip-operation"_s, buttons);
        row->addWidget(skip);
        connect(skip, &QPushButton::clicked, this, [self, operation, plainAction] {
            if (!self)
                return;
            auto action = plainAction(
                [](const WorkflowGit &git, WorkflowPlan plan) { return git.skipOperationStep(std::move(plan)); });
            // Skipping loses the changes of the commit in question, so it is confirmed as
            // destructive, like Abort. Continue is not.
            detach(self->invoke(u"Skip the commit the "_s + lowered(operation) + u" stopped on"_s, action,
                                u"Skip commit"_s, true));
        });
    }
    QPushButton *abort = _actionButton(u"Abort…"_s, u"abort-operation"_s, buttons);
    row->addWidget(abort);
    connect(abort, &QPushButton::clicked, this, [self, operation, plainAction] {
        if (!self)
            return;
        auto action = plainAction(
            [](const WorkflowGit &git, WorkflowPlan plan) { return git.finishOperation(std::move(plan), true); });
        const QString title = u"Abort "_s + lowered(operation);
        detach(self->invoke(title, action, title, true));
    });
    row->addStretch(1);
    _operationRows->addWidget(buttons);
    if (operation != GitOperation::merge)
        _operationRows->addWidget(_text(u"Skip drops this commit's changes, for example when the resolution left "
                                        "nothing to apply, and goes on with the next one."_s,
                                        body, u"skip-text"_s));
    // The divider is part of the rows, so it disappears together with them and leaves no stray
    // line above the target field when nothing is unfinished.
    _operationRows->addWidget(divider(body));
}

// ---- Conflicts ----

void WorkflowDialog::_buildConflicts()
{
    QVBoxLayout *page = _page(u"conflicts-page"_s);
    // The tab has two separate row layouts because their contents change independently: the
    // settings follow the tool discovery and the choices, the conflict rows follow the snapshot. A
    // new conflict therefore does not rebuild the selects above it.
    _mergeToolRows = new QVBoxLayout;
    _mergeToolRows->setSpacing(12);
    page->addLayout(_mergeToolRows);
    _conflictRows = new QVBoxLayout;
    _conflictRows->setSpacing(4);
    page->addLayout(_conflictRows);
}

void WorkflowDialog::_renderMergeTools()
{
    const std::optional<MergeToolDiscovery> &discovery = data().mergeTools;
    // The choices are asked from the Git work on each render instead of being taken from the
    // dialog's data. That is why they have to be part of the key below.
    const MergeToolChoices choices = _git().mergeToolChoices();
    const std::optional<QString> repositoryChoice = choices.repository;
    const std::optional<QString> defaultChoice = choices.fallback;
    const QList<MergeToolStatus> installed = discovery ? installedTools(*discovery) : QList<MergeToolStatus>();
    const QString count = QString::number(installed.size());
    // Two words stand for "nothing chosen" so that it can be an option like the others: "inherit"
    // for the repository and "git" for the default. The change handlers turn the same words back
    // into an empty id, so a word changed here has to change in the options and handlers too.
    const QString repositoryValue = repositoryChoice.value_or(u"inherit"_s);
    const QString defaultValue = defaultChoice.value_or(u"git"_s);
    // Rebuilt when the discovery or either choice changes.
    QString key = u"looking"_s;
    if (discovery) {
        // With nothing chosen, two tools installed and no Git commands or Git default, the key
        // starts as "inherit-git-2||". A tool x found at /bin/x then adds "|x:/bin/x", and one
        // without an executable adds "|x:". Installing, moving or removing a tool thus changes the
        // key, even when the count stays the same.
        key = repositoryValue + u'-' + defaultValue + u'-' + count + u'|' + discovery->gitCommands.join(u',') + u'|'
              + discovery->gitDefault.value_or(QString());
        for (const MergeToolStatus &status : discovery->statuses)
            key += u'|' + status.tool.id + u':' + status.executable.value_or(QString());
    }
    if (_mergeToolsShown == key)
        return;
    _mergeToolsShown = key;
    clearLayoutLater(_mergeToolRows);
    QWidget *body = _mergeToolRows->parentWidget();
    if (!discovery) {
        _mergeToolRows->addWidget(_text(u"Looking for merge tools…"_s, body, u"merge-tools-looking"_s));
        return;
    }
    QPointer<WorkflowDialog> self(this);
    auto *title = _text(u"External merge tool"_s, body);
    title->setFont(appTextFont(13, QFont::DemiBold));
    _mergeToolRows->addWidget(title);

    const QString gitLabel = u"Git configuration ("_s + toolLabel(discovery->gitDefault, *discovery) + u')';
    // The repository's first option shows what inheriting would give. With no default chosen and
    // no tool in the Git configuration, it reads "Default · Git configuration (none)".
    const QString defaultLabel = defaultChoice ? toolLabel(defaultChoice, *discovery) : gitLabel;

    auto *repositorySelect = new AppSelect<QString>(body);
    repositorySelect->setObjectName(u"merge-repo-"_s + repositoryValue + u'-' + defaultValue + u'-' + count);
    AppSelectOption<QString> inherit;
    inherit.value = u"inherit"_s;
    inherit.label = u"Default · "_s + defaultLabel;
    inherit.key = u"inherit"_s;
    std::vector<AppSelectOption<QString>> repositoryOptions = toolOptions(std::move(inherit), installed);
    // A chosen tool that is not installed is still shown as the choice.
    if (repositoryChoice && repositoryValue != u"builtin"
        && std::none_of(installed.begin(), installed.end(),
                        [&](const MergeToolStatus &status) { return status.tool.id == repositoryValue; })) {
        // Without this extra option, the value set below would have no entry in the list. The
        // built-in editor is exempt because toolOptions adds it whether or not any tool is
        // installed.
        AppSelectOption<QString> missing;
        missing.value = repositoryValue;
        missing.label = toolLabel(repositoryChoice, *discovery) + u" · not installed"_s;
        missing.key = repositoryValue;
        repositoryOptions.push_back(std::move(missing));
    }
    repositorySelect->setOptions(std::move(repositoryOptions));
    repositorySelect->setValue(repositoryValue);
    // "inherit" becomes an empty id, which clears the repository's own choice; other values are
    // stored as they are. The last argument, true here and false in the default select, decides
    // which of the two choices is written.
    repositorySelect->connectChangeRequested(this, [self](const QString &value) {
        if (self && !self->data().busy)
            detach(_chooseMergeTool(self, value == u"inherit" ? std::nullopt : std::optional<QString>(value), true));
    });
    _controls.append(repositorySelect);
    _mergeToolRows->addWidget(new LabeledField(u"Merge tool for this repository"_s, repositorySelect, false, body));

    auto *defaultSelect = new AppSelect<QString>(body);
    defaultSelect->setObjectName(u"merge-default-"_s + defaultValue + u'-' + count);
    AppSelectOption<QString> git;
    git.value = u"git"_s;
    git.label = gitLabel;
    git.key = u"git"_s;
    defaultSelect->setOptions(toolOptions(std::move(git), installed));
    defaultSelect->setValue(defaultValue);
    defaultSelect->connectChangeRequested(this, [self](const QString &value) {
        if (self && !self->data().busy)
            detach(_chooseMergeTool(self, value == u"git" ? std::nullopt : std::optional<QString>(value), false));
    });
    _controls.append(defaultSelect);
    _mergeToolRows->addWidget(
        new LabeledField(u"Default merge tool for all repositories"_s, defaultSelect, false, body));

    QString status;
    const std::optional<QString> effective = _git().effectiveMergeTool(*discovery);
    // The effective tool may be unknown to the discovery or known without an executable. Both
    // cases reach the last branch of the text below, while the middle one needs a path to show and
    // so tests the executable before reading it.
    const std::optional<MergeToolStatus> chosen = effective ? discovery->status(*effective) : std::nullopt;
    if (!effective)
        status = u"Conflicts use the built-in editor."_s;
    else if (chosen && chosen->executable)
        status = u"Conflicts open in "_s + chosen->tool.name + u" from "_s + *chosen->executable
                 + u". Its result is reviewed here before the file is marked resolved."_s;
    else
        status = toolLabel(effective, *discovery) + u" is chosen but not installed; the built-in editor is used."_s;
    _mergeToolRows->addWidget(_text(status, body, u"merge-tool-status"_s));

    if (!discovery->gitCommands.isEmpty())
        _mergeToolRows->addWidget(
            _text(u"From your Git configuration: "_s + discovery->gitCommands.join(u", "_s)
                      + u". These commands run like git mergetool, with BASE, LOCAL, REMOTE and MERGED pointing to "
                        "private copies; the result is reviewed here before anything is staged."_s,
                  body, u"merge-tool-git-commands"_s));

    QList<MergeToolStatus> missing;
    // Tools that come from the Git configuration are left out of the install offer, even when no
    // executable was found for them.
    for (const MergeToolStatus &candidate : discovery->statuses)
        if (!candidate.executable && !candidate.tool.isGitDefined())
            missing.append(candidate);
    if (!missing.isEmpty()) {
        auto *toggle = new QToolButton(body);
        toggle->setObjectName(u"install-merge-tools"_s);
        toggle->setText(u"Install another merge tool"_s);
        toggle->setCheckable(true);
        // Whether the section is open is kept in the dialog and not in the button, so it survives
        // a rebuild of these rows. It is restored before the toggled signal is connected below, so
        // restoring it does not run the handler.
        toggle->setChecked(_installOpen);
        toggle->setAutoRaise(true);
        toggle->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
        const QColor secondary = toQColor(appThemeOf(this)->tokens().secondaryTextColor());
        toggle->setIcon(appIcon(_installOpen ? AppIcon::expandLess : AppIcon::expandMore, secondary));
        _mergeToolRows->addWidget(toggle);
        auto *section = new QWidget(body);
        section->setObjectName(u"install-merge-tools-list"_s);
        auto *list = new QVBoxLayout(section);
        list->setContentsMargins(16, 0, 0, 0);
        list->setSpacing(6);
        for (const MergeToolStatus &tool : missing) {
            auto *line = new QHBoxLayout;
            auto *texts = new QVBoxLayout;
            texts->setSpacing(0);
            auto *name = _text(tool.tool.name, section);
            name->setFont(appTextFont(13, QFont::DemiBold));
            texts->addWidget(name);
            QStringList notes;
            // Empty texts are dropped before joining, so a tool with a note and no requirement
            // shows the note alone, without a trailing separator.
            for (const QString &note : {tool.tool.note, tool.tool.requirement})
                if (!note.isEmpty())
                    notes.append(note);
            if (!notes.isEmpty())
                texts->addWidget(_text(notes.join(u" · "_s), section));
            line->addLayout(texts, 1);
            auto *download = new QPushButton(u"Download page"_s, section);
            download->setObjectName(u"install-"_s + tool.tool.id);
            download->setFlat(true);
            download->setAutoDefault(false);
            // Copied for the handler, because the list of missing tools ends with this function
            // while the button lives on.
            const QString address = tool.tool.downloadPage;
            connect(download, &QPushButton::clicked, this,
                    [self, address] { detach(_openDownloadPage(self, address)); });
            line->addWidget(download, 0, Qt::AlignVCenter);
            list->addLayout(line);
        }
        list->addWidget(_text(u"quorl never installs software. Install the tool, then check again."_s, section));
        section->setVisible(_installOpen);
        // Opening the section changes visibility and icon in place. The open state is not part of
        // the rebuild key, so nothing else would redraw it. The colour is read again from the
        // theme rather than reused from the build.
        connect(toggle, &QToolButton::toggled, this, [this, section, toggle](bool open) {
            _installOpen = open;
            section->setVisible(open);
            const QColor ink = toQColor(appThemeOf(this)->tokens().secondaryTextColor());
            toggle->setIcon(appIcon(open ? AppIcon::expandLess : AppIcon::expandMore, ink));
        });
        _mergeToolRows->addWidget(section);
    }

    // Rows of this section are widgets: a rebuild takes them all away.
    auto *row = new QWidget(body);
    auto *rowLayout = new QHBoxLayout(row);
    rowLayout->setContentsMargins(0, 0, 0, 0);
    QPushButton *again = _actionButton(u"Check again"_s, u"check-merge-tools"_s, row);
    rowLayout->addWidget(again);
    rowLayout->addStretch(1);
    _mergeToolRows->addWidget(row);
    // Tools can be installed while the dialog is open, and this is how the page learns of it: a
    // new discovery changes the key, and the rows are rebuilt.
    connect(again, &QPushButton::clicked, this, [self] {
        if (self)
            detach(_discover(self));
    });
    _mergeToolRows->addWidget(divider(body));
}

// Stores one choice without going through _run, so the dialog does not turn busy and the earlier
// notice stays. For the same reason it has to catch failures itself and put them into the data as
// the issue. An empty id clears the choice.
QCoro::Task<> WorkflowDialog::_chooseMergeTool(QPointer<WorkflowDialog> self, std::optional<QString> id,
                                               bool forRepository)
{
    // The dialog may already be gone when this starts, so an empty WorkflowGit takes its place and
    // available() is tested before use. The copy also keeps the work usable if the dialog closes
    // while the choice is being stored.
    const WorkflowGit git = self ? self->_git() : WorkflowGit();
    if (!git.available())
        co_return;
    try {
        QCoro::Task<> choosing = git.chooseMergeTool(id, forRepository);
        co_await choosing;
        if (self && self->_shown()) {
            // The settings read the choice from the tools: show them again.
            self->_mergeToolsShown.reset();
            self->_feature->refresh();
        }
    } catch (...) {
        if (self && self->_shown())
            self->_set(self->data().withIssue(describeError(std::current_exception())));
    }
}

QCoro::Task<> WorkflowDialog::_openDownloadPage(QPointer<WorkflowDialog> self, QString address)
{
    if (!self || !self->_inputs.openWebPage)
        co_return;
    // Copied out of the inputs so that the function stays alive through the wait even if the
    // dialog that held it is deleted.
    const std::function<QCoro::Task<>(QUrl)> open = self->_inputs.openWebPage;
    try {
        QCoro::Task<> opening = open(QUrl(address));
        co_await opening;
    } catch (...) {
        if (self && self->_shown())
            self->_set(
                self->data().withIssue(u"Could not open the browser: "_s + describeError(std::current_exception())));
    }
}

void WorkflowDialog::_renderConflicts()
{
    // Without a snapshot the list stays empty and the page reads "No unresolved conflicts." The
    // first render gets past the comparison below even then, because nothing has been remembered
    // yet and that differs from an empty list.
    QStringList paths;
    if (const GitSnapshot *snapshot = _snapshot())
        for (const GitChange &change : snapshot->changes)
            if (change.scope == ChangeScope::conflict)
                paths.append(change.path);
    if (_conflictsShown == paths)
        return;
    _conflictsShown = paths;
    clearLayoutLater(_conflictRows);
    QWidget *body = _conflictRows->parentWidget();
    if (paths.isEmpty()) {
        _conflictRows->addWidget(_text(u"No unresolved conflicts."_s, body, u"no-conflicts"_s));
        return;
    }
    QPointer<WorkflowDialog> self(this);
    const QColor ink = appThemeOf(this)->color(SchemeRole::error);
    // The list shares its storage with _conflictsShown since the assignment above. Iterating it as
    // const avoids the deep copy that a non-const loop over a shared Qt container would make.
    for (const QString &path : std::as_const(paths)) {
        QPushButton *row = _actionButton(path, u"conflict-"_s + path, body);
        row->setFlat(true);
        row->setIcon(appIcon(AppIcon::warning, ink));
        row->setStyleSheet(u"text-align: left"_s);
        connect(row, &QPushButton::clicked, this, [self, path] { detach(_openConflict(self, path)); });
        _conflictRows->addWidget(row);
    }
}

// Runs in three stages: read the versions of the file inside _run, show the conflict dialog with
// nothing busy, then run once more to have the repository read again. The dialog can go away
// during each of them, so self is tested after both waits that have more work behind them.
QCoro::Task<> WorkflowDialog::_openConflict(QPointer<WorkflowDialog> self, QString path)
{
    if (!self)
        co_return;
    auto versions = std::make_shared<std::optional<ConflictVersions>>();
    Action reading = [versions, path](QPointer<WorkflowDialog> dialog) -> QCoro::Task<> {
        const WorkflowGit git = requireOwner(dialog)._git();
        std::function<QCoro::Task<>()> work = [git, path, versions]() -> QCoro::Task<> {
            QCoro::Task<ConflictVersions> read = git.conflictVersions(path);
            *versions = co_await read;
        };
        QCoro::Task<> working = _gitWork(dialog, work, false);
        co_await working;
    };
    QCoro::Task<> running = _run(self, std::move(reading));
    co_await running;
    // The versions are missing when the run was ignored or failed, and there is nothing to show
    // then. A failure is already on display as the issue.
    if (!self || !self->_shown() || !versions->has_value())
        co_return;
    // Stays empty while the tools have not been discovered yet or when none of them can be run,
    // and the conflict dialog is told so. Opening a conflict therefore does not wait for the
    // discovery.
    std::optional<MergeToolStatus> tool;
    const WorkflowGit git = self->_git();
    if (const std::optional<MergeToolDiscovery> &discovery = self->data().mergeTools)
        tool = git.runnableMergeTool(*discovery);
    QCoro::Task<bool> showing = showConflictDialog(self.data(), git, **versions, tool);
    co_await showing;
    if (!self || !self->_shown())
        co_return;
    // The answer of the conflict dialog is not looked at: the repository is read again however it
    // was closed.
    Action reread = [](QPointer<WorkflowDialog> dialog) -> QCoro::Task<> {
        // The work itself is empty. Passing true to _gitWork is what counts, since that runs it
        // inside the model's operate, which reads the repository afterwards and so updates the
        // conflict rows.
        std::function<QCoro::Task<>()> nothing = []() -> QCoro::Task<> { co_return; };
        QCoro::Task<> working = _gitWork(dialog, nothing, true);
        co_await working;
    };
    QCoro::Task<> again = _run(self, std::move(reread));
    co_await again;
}

// ---- Worktrees ----

void WorkflowDialog::_buildWorktrees()
{
    QVBoxLayout *page = _page(u"worktrees-page"_s);
    QWidget *body = page->parentWidget();
    _worktreeRows = new QVBoxLayout;
    _worktreeRows->setSpacing(8);
    page->addLayout(_worktreeRows);
    QPushButton *prune = _actionButton(u"Prune missing worktree metadata…"_s, u"prune-worktrees"_s, body);
    auto *row = new QHBoxLayout;
    row->addWidget(prune);
    row->addStretch(1);
    page->addLayout(row);
    // The window does the pruning, so the click does not pass through run and its busy check; the
    // test is made here instead. Nothing is awaited, which is why a plain this is enough: the
    // connection ends with the dialog.
    connect(prune, &QPushButton::clicked, this, [this] {
        if (!data().busy)
            Q_EMIT pruneRequested();
    });
}

void WorkflowDialog::_renderWorktrees()
{
    const GitSnapshot *snapshot = _snapshot();
    const QList<GitWorktree> worktrees = snapshot ? snapshot->worktrees : QList<GitWorktree>();
    if (_worktreesShown == worktrees)
        return;
    _worktreesShown = worktrees;
    clearLayoutLater(_worktreeRows);
    QWidget *body = _worktreeRows->parentWidget();
    // The path of the worktree this dialog works on, needed below to keep it from offering its own
    // removal.
    const QString own = _repository().path;
    const QColor secondary = toQColor(appThemeOf(this)->tokens().secondaryTextColor());
    for (qsizetype at = 0; at < worktrees.size(); ++at) {
        const GitWorktree &worktree = worktrees[at];
        QFrame *frame = card(u"worktree-"_s + worktree.path, body);
        auto *line = new QHBoxLayout(frame);
        line->setContentsMargins(12, 8, 8, 8);
        auto *texts = new QVBoxLayout;
        texts->setSpacing(2);
        auto *title = _text(worktree.branch, frame);
        title->setFont(appTextFont(13, QFont::DemiBold));
        texts->addWidget(title);
        auto *path = _text(worktree.path, frame);
        path->setFont(appTextFont(12));
        setTextInk(path, secondary);
        texts->addWidget(path);
        if (worktree.locked) {
            auto *lock = _text(u"Locked"_s, frame);
            lock->setFont(appTextFont(12));
            setTextInk(lock, secondary);
            texts->addWidget(lock);
        }
        line->addLayout(texts, 1);
        // Git lists the main worktree first and does not remove it, the dialog's own worktree is
        // in use, and a locked one is protected on purpose. Of main /a, own /b, locked /c and
        // plain /d, just /d gets the button.
        if (at > 0 && worktree.path != own && !worktree.locked) {
            QPushButton *remove = _actionButton(u"Remove…"_s, u"remove-worktree-"_s + worktree.path, frame);
            remove->setFlat(true);
            // The handler keeps its own copy of the path, since the worktree list is local to this
            // render.
            const QString target = worktree.path;
            connect(remove, &QPushButton::clicked, this, [this, target] {
                if (!data().busy)
                    Q_EMIT removeWorktreeRequested(target);
            });
            line->addWidget(remove, 0, Qt::AlignVCenter);
        }
        _worktreeRows->addWidget(frame);
    }
}

// ---- Connection ----

void WorkflowDialog::_buildConnection()
{
    QVBoxLayout *page = _page(u"connection-page"_s);
    QWidget *body = page->parentWidget();
    QPointer<WorkflowDialog> self(this);
    _connectionRemote = new AppSelect<QString>(body);
    _connectionRemote->setObjectName(u"connection-remote"_s);
    _connectionRemote->setSemanticLabel(u"Remote"_s);
    // Writes the same remote as the select on the Branches tab. Both are refilled together from
    // the data, so the two tabs cannot show different remotes for long.
    _connectionRemote->connectChangeRequested(this, [self](const QString &remote) {
        if (self && !self->data().busy)
            self->_set(self->data().withRemote(remote));
    });
    _controls.append(_connectionRemote);
    page->addWidget(new LabeledField(u"Remote"_s, _connectionRemote, false, body));
    QPushButton *inspect = _actionButton(u"Inspect local transport and signing"_s, u"inspect-transport"_s, body);
    QPushButton *test = _actionButton(u"Test repository access"_s, u"test-access"_s, body);
    auto *row = new QHBoxLayout;
    row->setSpacing(8);
    row->addWidget(inspect);
    row->addWidget(test);
    row->addStretch(1);
    page->addLayout(row);
    connect(inspect, &QPushButton::clicked, this, [self] { detach(_diagnose(self, false)); });
    connect(test, &QPushButton::clicked, this, [self] { detach(_diagnose(self, true)); });
    // Empty until the first report arrives. The text is selectable so that it can be copied out of
    // the dialog.
    _diagnostic = _text(QString(), body, u"transport-diagnostic"_s);
    _diagnostic->setFont(appMonoFont(12));
    _diagnostic->setTextInteractionFlags(Qt::TextSelectableByMouse);
    page->addWidget(_diagnostic);
    page->addWidget(_text(
        u"Authentication uses installed Git and your credential helper or SSH agent unless a Git transport account "
        "is selected for this workspace or project in Accounts. Unlock encrypted keys in your agent, verify unknown "
        "host fingerprints, and grant repository access before retrying. Signing uses your Git configuration."_s,
        body));
}

// Both buttons share this path, and testAccess is handed through to the diagnostics. The remote
// and the transport function are read from the dialog before the first wait, so the work itself no
// longer needs the dialog.
QCoro::Task<> WorkflowDialog::_diagnose(QPointer<WorkflowDialog> self, bool testAccess)
{
    Action action = [testAccess](QPointer<WorkflowDialog> dialog) -> QCoro::Task<> {
        const WorkflowGit git = requireOwner(dialog)._git();
        const QString remote = dialog->data().remote;
        const auto transport = dialog->_inputs.transport;
        auto report = std::make_shared<QString>();
        // The transport is looked up inside the Git work, so the window counts the lookup as busy
        // time too. A failure in it ends the work like a failure of the diagnostics would.
        std::function<QCoro::Task<>()> work = [git, remote, transport, testAccess, report]() -> QCoro::Task<> {
            std::optional<GitTransport> chosen;
            if (transport) {
                QCoro::Task<std::optional<GitTransport>> finding = transport();
                chosen = co_await finding;
            }
            QCoro::Task<QString> reading = git.transportDiagnostics(remote, chosen, testAccess);
            *report = co_await reading;
        };
        QCoro::Task<> working = _gitWork(dialog, work, false);
        co_await working;
        // The report is published after the work has ended and if the dialog is still shown. When
        // the work fails, this line is not reached and the previous report stays.
        if (dialog && dialog->_shown())
            dialog->_set(dialog->data().withDiagnostic(*report));
    };
    QCoro::Task<> running = _run(self, std::move(action));
    co_await running;
}

// ---- Stage parts ----

void WorkflowDialog::_buildStageParts()
{
    QVBoxLayout *page = _page(u"stage-parts-page"_s);
    QWidget *body = page->parentWidget();
    page->addWidget(_text(u"Select individual changes or complete hunks in modified text files. Added, deleted, "
                          "renamed and binary files use normal file staging."_s,
                          body));
    _stageRows = new QVBoxLayout;
    _stageRows->setSpacing(4);
    page->addLayout(_stageRows);
}

void WorkflowDialog::_renderStageParts()
{
    const GitSnapshot *snapshot = _snapshot();
    // Without a snapshot there are no rows. Unlike the other tabs this one shows no text for an
    // empty list, so just the explanation above it remains.
    const QList<GitChange> rows = snapshot ? stageableChanges(snapshot->changes) : QList<GitChange>();
    if (_stageShown == rows)
        return;
    _stageShown = rows;
    clearLayoutLater(_stageRows);
    QWidget *body = _stageRows->parentWidget();
    QPointer<WorkflowDialog> self(this);
    for (const GitChange &change : rows) {
        // The second line names the scope, which tells apart the two rows of a file that has both
        // staged and unstaged changes. The change itself is copied into the handler, so the click
        // opens the version that was listed.
        QPushButton *row =
            _actionButton(change.path + u'\n' + scopeLabel(change.scope), u"stage-parts-"_s + change.id(), body);
        row->setFlat(true);
        row->setStyleSheet(u"text-align: left; padding: 6px 8px"_s);
        connect(row, &QPushButton::clicked, this, [self, change] { detach(_stageParts(self, change)); });
        _stageRows->addWidget(row);
    }
}

// Reads the plan and the diff as one piece of Git work, then lets the user choose lines with
// nothing busy. The plan read at the start goes along to the partial-stage dialog, so the later
// apply can be held against the state the lines were chosen from.
QCoro::Task<> WorkflowDialog::_stageParts(QPointer<WorkflowDialog> self, GitChange change)
{
    if (!self)
        co_return;
    // The plan and the diff belong together, so they are stored in one step once both are read. A
    // failure between the two leaves the optional empty and no dialog opens.
    struct Review {
        WorkflowPlan plan;
        QString diff;
    };
    auto review = std::make_shared<std::optional<Review>>();
    Action reading = [review, change](QPointer<WorkflowDialog> dialog) -> QCoro::Task<> {
        const WorkflowGit git = requireOwner(dialog)._git();
        std::function<QCoro::Task<>()> work = [git, change, review]() -> QCoro::Task<> {
            QCoro::Task<WorkflowPlan> preparing = git.prepare();
            // The plan comes before the diff on purpose. If the file changes between the two
            // readings, the plan describes the older state and the mismatch can be noticed. In the
            // other order, the plan would match the new state while the user is looking at an
            // outdated diff.
            WorkflowPlan plan = co_await preparing;
            QCoro::Task<QString> diffing = git.diff(change);
            QString diff = co_await diffing;
            *review = Review{std::move(plan), std::move(diff)};
        };
        QCoro::Task<> working = _gitWork(dialog, work, false);
        co_await working;
    };
    QCoro::Task<> running = _run(self, std::move(reading));
    co_await running;
    // The lines are chosen with nothing busy; only their apply is Git work.
    if (!self || !self->_shown() || !review->has_value())
        co_return;
    // Gives the partial-stage dialog a way to run its steps as Git work of this dialog. True puts
    // each step inside the model's operate, so the repository is read again after lines were
    // staged or unstaged.
    GitWorkRunner work = [self](std::function<QCoro::Task<>()> step) -> QCoro::Task<> {
        QCoro::Task<> working = _gitWork(self, std::move(step), true);
        co_await working;
    };
    QPointer<PartialStageDialog> dialog =
        new PartialStageDialog(self->_git(), change, (*review)->diff, (*review)->plan, work, self.data());
    QCoro::Task<bool> showing = openPartialStageDialog(dialog);
    co_await showing;
}

}  // namespace quorl
