// What the user does in a repository page: the action runner, commit and amend, areas and
// sections.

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

// Runs the page's commit and amend flows, tells when a dialog or a text being edited stands in the
// way of keys, switches areas and sections, and steps through image changes. The commit flow works
// across waits, so it holds a QPointer to the page and passes it to requireOwner before it touches
// the page again. Area choices go through selectSection, which remembers the section for its area
// and sends the new flags with _sendUi. Image stepping takes its order from reviewImages and sends
// the next image as the selection.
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
        // From here on the name page is this reference and hides the page() method, so the method
        // is reached as page.page().
        RepositoryPage &page = requireOwner(self);
        // Cleared only when the commit went through and the draft was not changed meanwhile.
        if (!committed || !bloc)
            co_return;
        // The draft and the field are compared separately with the committed text. If "Fix" was
        // committed and the draft became "Fix typo" during the wait, both stay as they are.
        if (bloc->commitDraft() == text) {
            bloc->setCommitDraft(QString());
            if (page._messageText->text() == text) {
                // The flag is down while the field is emptied and then gets its earlier value
                // back, so a value of true set by a caller survives this block.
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
    // Only a completely empty field leads to a proposal; a text of spaces is offered for editing
    // as it stands.
    if (proposal.isEmpty()) {
        QCoro::Task<QString> proposing = page().amendProposal();
        proposal = co_await proposing;
        requireOwner(self);
    }
    // An empty optional means the user cancelled, while an empty string inside it still counts as
    // an answer.
    QCoro::Task<std::optional<QString>> asking = _askAmendMessage(proposal);
    const std::optional<QString> replacement = co_await asking;
    RepositoryPage &page = requireOwner(self);
    if (!replacement)
        co_return;
    const QString text = *replacement;
    QCoro::Task<bool> amending = page.page().commit(text, true);
    co_await amending;
}

// Shows the proposal in an editable field inside a confirmation dialog and waits for the choice.
// Returns the edited text when confirmed and nullopt otherwise, so the caller can tell a cancel
// from a text.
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
    // Room for four lines of text plus 18 pixels: with a line spacing of 17 the field is 17 * 4 +
    // 18 = 86 high.
    field->setFixedHeight(field->fontMetrics().lineSpacing() * 4 + 18);
    column->addWidget(new LabeledField(u"Replacement commit message"_s, field, false, content));
    // Either widget may be destroyed during the wait, so both are reached through guarded pointers
    // afterwards.
    QPointer<QPlainTextEdit> edit(field);
    QPointer<QWidget> holder(content);
    QCoro::Task<bool> confirming = confirmAction(this, u"Amend latest commit"_s, u"Amend commit"_s, false,
                                                 ConfirmOptions{QString(), content, u"amend-commit"_s});
    const bool confirmed = co_await confirming;
    // The text is copied out before the content is scheduled for deletion. A field that is already
    // gone reads as an empty string.
    const QString text = edit ? edit->toPlainText() : QString();
    if (holder)
        holder->deleteLater();
    if (!confirmed)
        co_return std::nullopt;
    co_return text;
}

// Passes the operation's name on to the page's remote call. It returns quietly without a model or
// bloc, or while the model is busy.
QCoro::Task<> RepositoryPage::_fetchOrPush(QString operation)
{
    RepositoryModel *m = model();
    if (!m || !_bloc || m->busy())
        co_return;
    QCoro::Task<> running = page().remote(operation);
    co_await running;
}

// Looks through the whole window, not just this page, and at any depth. One visible dialog is
// enough, modal or not; hidden ones don't count.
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
    // A multi-line editor is decided here, by whether it can be edited, and its composing property
    // is not looked at. For other widgets an unset property reads as false.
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
    // The section being left is stored first, so going from history to pipelines and back opens
    // history again rather than the changes.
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
    // At most one flag is true. The changes section has no flag of its own: it is the state in
    // which all four are false, which is what searchFiles tests for.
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
    // Without a model there is no list to filter, so at most the drawer holding the sidebar is
    // opened.
    if (!model()) {
        if (_layout.sidebarInDrawer)
            _setDrawerOpen(true);
        return;
    }
    // The filter belongs to the changes section, so another section is left first. Within changes,
    // a page narrower than roomyWidth drops its selection, while a wider one keeps it.
    if (ui.history || ui.pipelines || ui.sessions || ui.activity)
        selectSection(WorkbenchSection::changes);
    else if ((ui.selected || ui.historySelected) && width() < roomyWidth)
        _sendUi({.clearSelection = true});
    QPointer<RepositoryPage> self(this);
    // The focus is set on the next turn of the event loop, after the changes sent above. With the
    // page as context, the timer does nothing once the page is gone.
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
    // Outside history a snapshot may be missing at two levels, the pointer and the optional. The
    // last operand only gives the reference something to bind to; the check below returns before
    // it is read.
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
    // The images are put in the order of the rows built from them, and rows that are not files are
    // skipped, so stepping follows row order.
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
    // Stays -1 when the shown image is not in the list, for instance when the filter excludes it;
    // a step of 1 then lands on the first image.
    qsizetype at = -1;
    const QString id = shown.id();
    for (qsizetype i = 0; i < images.size(); ++i) {
        if (images[i].id() == id) {
            at = i;
            break;
        }
    }
    const qsizetype count = images.size();
    // The count is added because % keeps the sign in C++. With 4 images, a step of -1 from 0 gives
    // -1, then 3, the last one; a step of 1 from 3 gives 0.
    const qsizetype next = ((at + step) % count + count) % count;
    _sendUi({.selected = images[next]});
}

}  // namespace quorl
