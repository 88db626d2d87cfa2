// What the user does in a repository page: the action runner, commit and amend, areas and
// sections.

#include "features/repository/presentation/repository_page.h"

#include "core/git/git_service.h"
#include "core/git/repository_model.h"
#include "core/platform/async.h"
#include "core/settings/git_workspace.h"
#include "core/state/describe_error.h"
#include "core/state/failures.h"
#include "features/appearance/presentation/appearance_dialog.h"
#include "features/repository/presentation/repository_pull_actions.h"
#include "app/page/change_filter.h"
#include "features/workbench/domain/change_rows.h"
#include "features/workbench/presentation/commit_composer.h"
#include "shared/kit/confirm_action.h"
#include "shared/kit/small_controls.h"

#include <QApplication>
#include <QGuiApplication>
#include <QInputMethod>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace quorl {

QCoro::Task<> RepositoryPage::run(std::function<QCoro::Task<>()> action)
{
    if (page().page().working)
        co_return;
    QPointer<RepositoryPage> self(this);
    QPointer<WindowBloc> bloc = _bloc;
    if (bloc)
        bloc->working = true;
    page().setWorking(true);
    page().setMessage(std::nullopt);
    QCoro::Task<FirstFailure> guarded = failureOf(std::move(action));
    const FirstFailure outcome = co_await guarded;
    const std::exception_ptr failure = outcome.first();
    if (bloc) {
        bloc->working = false;
        bloc->markChanged();
    }
    if (!self)
        co_return;
    if (failure)
        self->page().setMessage(describeError(failure));
    self->page().setWorking(false);
}

QCoro::Task<> RepositoryPage::commit(bool amend)
{
    RepositoryModel *m = model();
    if (!m || page().page().working || m->busy() || !_bloc)
        co_return;
    QPointer<RepositoryPage> self(this);
    QPointer<RepositoryModel> target(m);
    const GitRepository repository = m->repository();
    GitService *service = m->service();
    GitWorkspace *workspace = _bloc->workspace();
    const std::optional<AccountProfile> identity =
        workspace ? workspace->commitIdentity(_bloc->context().workspaceId, repository.path) : std::nullopt;

    if (!amend) {
        const QString text = _messageText->text();
        if (!commitMessageReady(text))
            co_return;
        QPointer<WindowBloc> bloc = _bloc;
        auto action = [target, service, repository, text, identity]() -> QCoro::Task<> {
            if (!target)
                co_return;
            auto committing = [service, repository, text, identity]() -> QCoro::Task<> {
                QCoro::Task<> done = service->commit(repository, text, identity);
                co_await done;
            };
            std::function<QCoro::Task<>()> step = committing;
            QCoro::Task<> operating = target->operate(step);
            co_await operating;
        };
        std::function<QCoro::Task<>()> running = action;
        QCoro::Task<> ran = run(running);
        co_await ran;
        RepositoryPage &page = requireOwner(self);
        // Cleared only when the commit went through and the draft was not changed meanwhile.
        if (page.page().page().message || !bloc)
            co_return;
        if (bloc->commitDraft() == text) {
            bloc->setCommitDraft(QString());
            if (page._messageText->text() == text) {
                const bool writing = std::exchange(page._writingDraft, false);
                page._messageText->setText(QString());
                page._writingDraft = writing;
            }
        }
        page._renderComposer();
        co_return;
    }

    // Amend: the composer's text, else the head commit's whole message.
    QString proposal = _messageText->text();
    if (proposal.isEmpty() && m->snapshot() && m->snapshot()->head) {
        const QString head = *m->snapshot()->head;
        bool known = false;
        QString subject;
        for (const GitCommit &commit : m->snapshot()->history) {
            if (commit.oid == head) {
                known = true;
                subject = commit.subject;
                break;
            }
        }
        if (known) {
            proposal = subject;
            try {
                QCoro::Task<QString> reading = service->text(repository.path, {u"log"_s, u"-1"_s, u"--format=%B"_s, head});
                proposal = co_await reading;
            } catch (...) {
            }
            requireOwner(self);
        }
    }
    QCoro::Task<std::optional<QString>> asking = _askAmendMessage(proposal);
    const std::optional<QString> replacement = co_await asking;
    RepositoryPage &page = requireOwner(self);
    if (!replacement)
        co_return;
    const QString text = *replacement;
    auto action = [target, service, repository, text, identity]() -> QCoro::Task<> {
        if (!target)
            co_return;
        auto amending = [service, repository, text, identity]() -> QCoro::Task<> {
            QCoro::Task<> done = service->commit(repository, text, identity, true);
            co_await done;
        };
        std::function<QCoro::Task<>()> step = amending;
        QCoro::Task<> operating = target->operate(step);
        co_await operating;
    };
    std::function<QCoro::Task<>()> running = action;
    QCoro::Task<> ran = page.run(running);
    co_await ran;
}

QCoro::Task<std::optional<QString>> RepositoryPage::_askAmendMessage(QString proposal)
{
    auto *content = new QWidget;
    content->setFixedWidth(452);
    auto *column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(12);
    auto *note = new QLabel(u"This replaces the latest commit with a new commit ID. Staged changes are included. "
                            u"Published history may require coordination."_s,
                            content);
    note->setWordWrap(true);
    column->addWidget(note);
    auto *field = new QPlainTextEdit(proposal, content);
    field->setObjectName(u"amend-message"_s);
    field->setFixedHeight(field->fontMetrics().lineSpacing() * 4 + 18);
    column->addWidget(new LabeledField(u"Replacement commit message"_s, field, false, content));
    QPointer<QPlainTextEdit> edit(field);
    QPointer<QWidget> holder(content);
    QCoro::Task<bool> confirming = confirmAction(this, u"Amend latest commit"_s, u"Amend commit"_s, false,
                                                 ConfirmOptions{QString(), content, u"amend-commit"_s});
    const bool confirmed = co_await confirming;
    const QString text = edit ? edit->toPlainText() : QString();
    if (holder)
        holder->deleteLater();
    if (!confirmed)
        co_return std::nullopt;
    co_return text;
}

QCoro::Task<> RepositoryPage::_fetchOrPush(QString operation)
{
    RepositoryModel *m = model();
    if (!m || !_bloc || m->busy())
        co_return;
    QPointer<RepositoryModel> target(m);
    GitService *service = m->service();
    const GitRepository repository = m->repository();
    GitWorkspace *workspace = _bloc->workspace();
    const QString workspaceId = _bloc->context().workspaceId;
    auto action = [target, service, repository, workspace, workspaceId, operation]() -> QCoro::Task<> {
        if (!target)
            co_return;
        auto remote = [service, repository, workspace, workspaceId, operation]() -> QCoro::Task<> {
            std::optional<GitTransport> transport;
            if (workspace) {
                QCoro::Task<std::optional<GitTransport>> finding = workspace->transportFor(workspaceId, repository.path);
                transport = co_await finding;
            }
            QCoro::Task<> done = service->remote(repository, operation, transport);
            co_await done;
        };
        std::function<QCoro::Task<>()> step = remote;
        QCoro::Task<> operating = target->operate(step);
        co_await operating;
    };
    std::function<QCoro::Task<>()> running = action;
    QCoro::Task<> ran = run(running);
    co_await ran;
}

bool RepositoryPage::covered() const
{
    const QWidget *top = window();
    for (const QDialog *dialog : top->findChildren<QDialog *>()) {
        if (dialog->isVisible())
            return true;
    }
    return false;
}

bool RepositoryPage::editingNavigationText() const
{
    const QWidget *focus = QApplication::focusWidget();
    if (!focus)
        return false;
    if (const auto *plain = qobject_cast<const QPlainTextEdit *>(focus))
        return !plain->isReadOnly();
    // A single-line field counts while an input method composes in it.
    return focus->property("composing").toBool();
}

void RepositoryPage::selectArea(WorkbenchArea area)
{
    if (!_bloc)
        return;
    const WindowUi &ui = _bloc->ui();
    const WorkbenchArea current = currentArea(ui);
    if (area == current)
        return;
    if (current == WorkbenchArea::repository)
        page().setLastRepositorySection(ui.history ? WorkbenchSection::history : WorkbenchSection::changes);
    switch (area) {
    case WorkbenchArea::agents:
        selectSection(page().page().lastAgentsSection);
        break;
    case WorkbenchArea::pipelines:
        selectSection(WorkbenchSection::pipelines);
        break;
    case WorkbenchArea::repository:
        selectSection(page().page().lastRepositorySection);
        break;
    }
}

void RepositoryPage::selectSection(WorkbenchSection section)
{
    if (section == WorkbenchSection::changes || section == WorkbenchSection::history)
        page().setLastRepositorySection(section);
    if (section == WorkbenchSection::sessions || section == WorkbenchSection::activity)
        page().setLastAgentsSection(section);
    _sendUi({.history = section == WorkbenchSection::history,
             .sessions = section == WorkbenchSection::sessions,
             .pipelines = section == WorkbenchSection::pipelines,
             .activity = section == WorkbenchSection::activity});
}

void RepositoryPage::searchFiles()
{
    if (!_bloc)
        return;
    const WindowUi &ui = _bloc->ui();
    if (!model()) {
        if (_layout.sidebarInDrawer)
            _setDrawerOpen(true);
        return;
    }
    if (ui.history || ui.pipelines || ui.sessions || ui.activity)
        selectSection(WorkbenchSection::changes);
    else if ((ui.selected || ui.historySelected) && width() < roomyWidth)
        _sendUi({.clearSelection = true});
    QPointer<RepositoryPage> self(this);
    QTimer::singleShot(0, this, [self] {
        if (self)
            self->filterText()->setFocus(Qt::OtherFocusReason);
    });
}

QCoro::Task<> RepositoryPage::selectCommit(GitCommit commit, bool openFile, bool restore)
{
    RepositoryModel *m = model();
    if (!m || !_bloc)
        co_return;
    const int generation = ++_commitGeneration;
    QPointer<RepositoryPage> self(this);
    std::optional<GitChange> remembered;
    if (!restore) {
        remembered = _bloc->ui().historySelected;
        _sendUi({.commit = commit, .clearChangeSelection = true});
    }
    page().setHistoryLoading(true);
    page().setHistoryChanges({});
    GitService *service = m->service();
    const GitRepository repository = m->repository();
    std::exception_ptr failure;
    QList<GitChange> files;
    try {
        QCoro::Task<QList<GitChange>> reading = service->commitChanges(repository, commit);
        files = co_await reading;
    } catch (...) {
        failure = std::current_exception();
    }
    RepositoryPage &shown = requireOwner(self);
    if (failure) {
        shown.page().setMessage(describeError(failure));
    } else if (shown._commitGeneration == generation) {
        shown.page().setHistoryChanges(files);
        if ((remembered || openFile) && shown._bloc) {
            const ChangeFilter filter = shown._bloc->ui().changeFilter();
            std::optional<GitChange> chosen;
            for (const GitChange &file : files) {
                if (!filter.includes(file))
                    continue;
                if (!chosen)
                    chosen = file;
                if (remembered && file.path == remembered->path) {
                    chosen = file;
                    break;
                }
            }
            if (chosen)
                shown._sendUi({.selected = chosen});
        }
    }
    if (shown._commitGeneration == generation)
        shown.page().setHistoryLoading(false);
}

QCoro::Task<> RepositoryPage::selectCommitById(QString id)
{
    RepositoryModel *m = model();
    if (!m)
        co_return;
    QPointer<RepositoryPage> self(this);
    std::optional<GitCommit> found;
    for (const GitCommit &commit : _historyCommits) {
        if (commit.oid == id) {
            found = commit;
            break;
        }
    }
    if (!found && m->snapshot()) {
        for (const GitCommit &commit : m->snapshot()->history) {
            if (commit.oid == id) {
                found = commit;
                break;
            }
        }
    }
    if (!found) {
        GitService *service = m->service();
        const GitRepository repository = m->repository();
        const CommitSearch search{CommitSearchField::hash, id};
        std::exception_ptr failure;
        QList<GitCommit> matches;
        try {
            QCoro::Task<QList<GitCommit>> searching = service->log(repository, 1, std::nullopt, search);
            matches = co_await searching;
        } catch (...) {
            failure = std::current_exception();
        }
        RepositoryPage &shown = requireOwner(self);
        if (failure) {
            shown.page().setMessage(describeError(failure));
            co_return;
        }
        if (!matches.isEmpty())
            found = matches.first();
    }
    if (!found)
        co_return;
    RepositoryPage &shown = requireOwner(self);
    const GitCommit chosen = *found;
    QCoro::Task<> selecting = shown.selectCommit(chosen);
    co_await selecting;
}

QCoro::Task<> RepositoryPage::openCommitFile(GitCommit commit)
{
    if (!_bloc)
        co_return;
    const WindowUi &ui = _bloc->ui();
    if (ui.commit && ui.commit->oid == commit.oid && !page().page().historyLoading) {
        if (ui.historySelected)
            co_return;
        const ChangeFilter filter = ui.changeFilter();
        for (const GitChange &file : page().page().historyChanges) {
            if (filter.includes(file)) {
                _sendUi({.selected = file});
                co_return;
            }
        }
        co_return;
    }
    QCoro::Task<> selecting = selectCommit(commit, true);
    co_await selecting;
}

QStringList RepositoryPage::commitChildren(const QString &id) const
{
    QStringList children;
    for (auto it = _historyCommits.crbegin(); it != _historyCommits.crend(); ++it) {
        if (it->parents.contains(id))
            children.append(it->oid);
    }
    return children;
}

QCoro::Task<> RepositoryPage::selectHistoryRef(std::optional<QString> ref)
{
    if (!_bloc)
        co_return;
    QPointer<RepositoryPage> self(this);
    page().setLastRepositorySection(WorkbenchSection::history);
    if (_drawerOpen)
        _setDrawerOpen(false);
    const std::optional<GitCommit> selected = _bloc->ui().commit;
    bool keep = selected.has_value();
    RepositoryModel *m = model();
    if (selected && ref && m) {
        GitService *service = m->service();
        const GitRepository repository = m->repository();
        try {
            QCoro::Task<bool> testing = service->reaches(repository, *ref, selected->oid);
            keep = co_await testing;
        } catch (...) {
            keep = false;
        }
        requireOwner(self);
    }
    RepositoryPage &shown = requireOwner(self);
    if (!keep) {
        ++shown._commitGeneration;
        shown.page().setHistoryChanges({});
        shown.page().setHistoryLoading(false);
    }
    if (!shown._bloc)
        co_return;
    shown._bloc->setHistoryRef(ref);
    shown._sendUi({.history = true,
                   .sessions = false,
                   .pipelines = false,
                   .clearSelection = !keep,
                   .clearCommit = !keep});
}

QList<GitChange> RepositoryPage::reviewImages(const WindowUi &ui)
{
    const std::optional<GitSnapshot> *read = snapshot();
    const QList<GitChange> &source =
        ui.history ? page().page().historyChanges : (read && *read ? (*read)->changes : page().page().historyChanges);
    if (!ui.history && !(read && *read))
        return {};
    const ChangeFilter filter = ui.changeFilter();
    QList<GitChange> images;
    for (const GitChange &change : source) {
        if (change.isImage() && filter.includes(change))
            images.append(change);
    }
    QList<GitChange> ordered;
    ordered.reserve(images.size());
    for (const ChangeListRow &row : buildChangeRows(images, true)) {
        if (const auto *file = std::get_if<ChangeFileRow>(&row))
            ordered.append(file->change);
    }
    return ordered;
}

void RepositoryPage::stepImage(const WindowUi &ui, const GitChange &shown, int step)
{
    const QList<GitChange> images = reviewImages(ui);
    if (images.size() < 2)
        return;
    qsizetype at = -1;
    const QString id = shown.id();
    for (qsizetype i = 0; i < images.size(); ++i) {
        if (images[i].id() == id) {
            at = i;
            break;
        }
    }
    const qsizetype count = images.size();
    const qsizetype next = ((at + step) % count + count) % count;
    _sendUi({.selected = images[next]});
}

}  // namespace quorl
