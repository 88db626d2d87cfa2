// What the user does in a repository page: the action runner, commit and amend, the window
// commands and the two menus, areas and sections.

#include "features/repository/presentation/repository_page.h"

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

QCoro::Task<> RepositoryPage::commit(bool amend)
{
    if (!page().canCommit())
        co_return;
    QPointer<RepositoryPage> self(this);
    QPointer<WindowBloc> bloc = _bloc;

    if (!amend) {
        const QString text = _messageText->text();
        if (!commitMessageReady(text))
            co_return;
        QCoro::Task<bool> committing = page().commit(text, false);
        const bool committed = co_await committing;
        RepositoryPage &page = requireOwner(self);
        // Cleared only when the commit went through and the draft was not changed meanwhile.
        if (!committed || !bloc)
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
    if (proposal.isEmpty()) {
        QCoro::Task<QString> proposing = page().amendProposal();
        proposal = co_await proposing;
        requireOwner(self);
    }
    QCoro::Task<std::optional<QString>> asking = _askAmendMessage(proposal);
    const std::optional<QString> replacement = co_await asking;
    RepositoryPage &page = requireOwner(self);
    if (!replacement)
        co_return;
    const QString text = *replacement;
    QCoro::Task<bool> amending = page.page().commit(text, true);
    co_await amending;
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
    QCoro::Task<> running = page().remote(operation);
    co_await running;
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

void RepositoryPage::command(const QString &name)
{
    if (!_bloc)
        return;
    if (name == u"close") {
        if (_actions.closeWindow)
            _actions.closeWindow();
        return;
    }
    if (covered() || page().page().jumpOpen)
        return;
    if ((name == u"filter" || name == u"jump") && editingNavigationText())
        return;
    const WindowUi &ui = _bloc->ui();
    if (name == u"open") {
        mainMenu(u"open"_s);
    } else if (name == u"refresh") {
        if (!ui.activity && !ui.sessions) {
            if (RepositoryModel *m = model())
                m->refresh();
        }
    } else if (name == u"filter") {
        if (!ui.activity && !ui.sessions) {
            filterText()->setFocus(Qt::ShortcutFocusReason);
            filterText()->selectAll();
        }
    } else if (name == u"commit") {
        if (model() && !ui.pipelines && !ui.history && !ui.activity && !ui.sessions && !_bloc->context().change)
            detach(commit(false));
    } else if (name == u"detach") {
        if (ui.pipelines || ui.sessions || ui.activity)
            return;
        const std::optional<GitChange> chosen = ui.history ? ui.historySelected : ui.selected;
        if (chosen && _actions.openChangeWindow)
            detach(_actions.openChangeWindow(*chosen));
    } else if (name == u"jump") {
        _note(u"Jumping to a session or worktree is not available yet."_s);
    } else if (name == u"backups") {
        if (!page().page().working)
            showBackupsDialog();
    } else if (name == u"git-actions") {
        if (!page().page().working)
            showGitActionsDialog();
    }
}

void RepositoryPage::mainMenu(const QString &value)
{
    if (value == u"back" && _actions.back) {
        _actions.back();
    } else if (value == u"forward" && _actions.forward) {
        _actions.forward();
    } else if (value == u"home" && _actions.goHome) {
        detach(_actions.goHome());
    } else if (value == u"open") {
        QPointer<RepositoryPage> self(this);
        auto opening = [](QPointer<RepositoryPage> page) -> QCoro::Task<> {
            auto *field = new QLineEdit;
            field->setObjectName(u"open-path"_s);
            field->setMinimumWidth(452);
            auto *content = new LabeledField(u"Local Git repository path"_s, field);
            QPointer<QLineEdit> edit(field);
            QPointer<QWidget> holder(content);
            // The desktop's folder picker; a chosen folder replaces the typed path, and the dialog
            // stays open.
            auto *choose = new QPushButton(u"Choose folder…"_s);
            choose->setObjectName(u"open-choose-folder"_s);
            choose->setEnabled(bool(page->_actions.pickFolder));
            QObject::connect(choose, &QPushButton::clicked, choose, [page, edit] {
                if (!page || !page->_actions.pickFolder)
                    return;
                auto picking = [](std::function<QCoro::Task<std::optional<QString>>()> pick,
                                  QPointer<QLineEdit> target) -> QCoro::Task<> {
                    QCoro::Task<std::optional<QString>> asking = pick();
                    const std::optional<QString> chosen = co_await asking;
                    if (chosen && target) {
                        target->setText(*chosen);
                        target->setFocus(Qt::OtherFocusReason);
                    }
                };
                detach(picking(page->_actions.pickFolder, edit));
            });
            ConfirmOptions options{QString(), content, u"open-repository"_s};
            options.leadingButton = choose;
            QCoro::Task<bool> asking = confirmAction(page, u"Open repository"_s, u"Open"_s, false, options);
            const bool confirmed = co_await asking;
            const QString path = edit ? edit->text() : QString();
            if (holder)
                holder->deleteLater();
            RepositoryPage &shown = requireOwner(page);
            if (!confirmed || !shown._actions.openRepository)
                co_return;
            std::function<QCoro::Task<>(QString)> open = shown._actions.openRepository;
            auto action = [open, path]() -> QCoro::Task<> {
                QCoro::Task<> opened = open(path);
                co_await opened;
            };
            std::function<QCoro::Task<>()> running = action;
            QCoro::Task<> ran = shown.run(running);
            co_await ran;
        };
        detach(opening(self));
    } else if (value == u"clone") {
        detach(cloneRepository());
    } else if (value == u"restore-window") {
        if (_actions.reopenSavedWindow)
            detach(_actions.reopenSavedWindow());
    } else if (value == u"appearance") {
        if (_bloc && _bloc->workspace())
            detach(showAppearanceDialog(this, *_bloc->workspace()));
    } else if (value == u"jump") {
        command(u"jump"_s);
    }
}

void RepositoryPage::repositoryMenu(const QString &value)
{
    RepositoryModel *m = model();
    if (!m)
        return;
    if (value == u"window") {
        if (!_actions.openInNewWindow)
            return;
        std::function<QCoro::Task<>(QString)> open = _actions.openInNewWindow;
        const QString path = m->repository().path;
        auto action = [open, path]() -> QCoro::Task<> {
            QCoro::Task<> opened = open(path);
            co_await opened;
        };
        detach(run(action));
    } else if (value == u"refresh") {
        m->refresh();
    } else if (value == u"fetch") {
        detach(_fetchOrPush(u"fetch"_s));
    } else if (value == u"pull-recovery") {
        detach(_pullActions->reviewPull());
    } else if (value == u"backups") {
        showBackupsDialog();
    } else if (value == u"git-actions") {
        showGitActionsDialog();
    } else if (value == u"branch" || value == u"worktree") {
        branchMenu(value);
    } else if (value == u"lighter") {
        showLighterDialog();
    } else if (value == u"reviews") {
        showReviewPanel();
    } else {
        const QString what = value == u"reviews" ? u"Pull and merge requests are"_s : u"This action is"_s;
        _note(what + u" not available from this window yet."_s);
    }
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

QCoro::Task<> RepositoryPage::selectHistoryRef(std::optional<QString> ref)
{
    if (!_bloc)
        co_return;
    page().setLastRepositorySection(WorkbenchSection::history);
    if (_drawerOpen)
        _setDrawerOpen(false);
    QCoro::Task<> selecting = page().selectHistoryRef(ref);
    co_await selecting;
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
