/*
 * Hosts one repository page at a time in a window and connects it to what outlives it: the
 * window's commands, the theme and Git's prompts. Calling show with another bloc retires the old
 * page before a new one is made, while the same bloc only gets new actions. Native commands and
 * keys typed in dialogs both end at the one command object. Prompts from Git arrive through a
 * handler attached in the constructor and wait as coroutines for the user's answer.
 */
#include "features/repository/presentation/repository_app.h"

#include "app/page/window_bloc.h"
#include "app/page/window_commands.h"
#include "core/git/git_prompts.h"
#include "core/platform/platform_services.h"
#include "shared/kit/git_prompt_dialog.h"
#include "core/settings/git_workspace.h"
#include "features/repository/bloc/repository_git.h"
#include "features/repository/presentation/repository_page.h"
#include "shared/kit/small_controls.h"

#include <QApplication>
#include <QDialog>
#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPushButton>
#include <QVBoxLayout>

#include <QCoroSignal>

using namespace Qt::StringLiterals;

namespace quorl {

RepositoryApp::RepositoryApp(GitWorkspace *workspace, qint64 viewId, QWidget *parent)
    : QWidget(parent), _workspace(workspace), _viewId(viewId)
{
    setObjectName(u"repository-app"_s);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    // The window's commands outlive its pages; each page runs them while it is shown.
    _windowCommands = new WindowCommands(this);
    _commands = connect(&nativeCommands(), &NativeCommands::received, this,
                        [this](const NativeCommand &command) { _onNativeCommand(command); });
    if (workspace) {
        _settings = connect(workspace, &GitWorkspace::changed, this, [this] { applyTheme(); });
        if (GitPrompts *prompts = WorkspaceGit::prompts(workspace)) {
            // The handler can be called after this widget is gone, so it holds a guarded pointer
            // and then answers with nothing.
            QPointer<RepositoryApp> self(this);
            prompts->attach(this, [self](GitPrompt prompt) -> QCoro::Task<std::optional<QString>> {
                if (!self)
                    co_return std::nullopt;
                QCoro::Task<std::optional<QString>> asking = self->present(std::move(prompt));
                std::optional<QString> answer = co_await asking;
                co_return answer;
            });
        }
    }
    // The filter sits on the application because it has to see events of other windows too, namely
    // the dialogs opened over this one.
    qApp->installEventFilter(this);
}

RepositoryApp::~RepositoryApp()
{
    qApp->removeEventFilter(this);
    disconnect(_commands);
    disconnect(_settings);
    if (GitPrompts *prompts = WorkspaceGit::prompts(_workspace))
        prompts->detach(this);
}

void RepositoryApp::show(WindowBloc &bloc, RepositoryActions actions)
{
    if (_page && _shown == &bloc) {
        _page->setActions(std::move(actions));
        return;
    }
    // The old page must go first: leave also clears _shown, so the new bloc is recorded only after
    // it.
    leave();
    _shown = &bloc;
    // The page finds the window's commands among its parent's children.
    _page = new RepositoryPage(bloc, std::move(actions), this);
    layout()->addWidget(_page);
    _page->show();
    applyTheme();
}

void RepositoryApp::leave()
{
    _shown.clear();
    if (!_page)
        return;
    // The page goes later; the window's commands are no longer its own now.
    _windowCommands->disconnect(_page);
    layout()->removeWidget(_page);
    _page->hide();
    _page->deleteLater();
    _page.clear();
}

void RepositoryApp::setPlatformAppearance(PlatformAppearance platform)
{
    _platform = platform;
    applyTheme();
}

void RepositoryApp::applyTheme()
{
    if (!_workspace)
        return;
    const AppThemeRef theme = windowTheme(AppearanceSettings::of(*_workspace), _platform);
    QWidget *top = window();
    // The window's own theme is checked as well as the remembered one, because the top-level
    // window can be another than at the last call.
    if (theme != _theme || appThemeOf(top) != theme) {
        _theme = theme;
        applyAppTheme(top, theme);
    }
    // The page renders even when the theme is unchanged, since this also runs for every other
    // change of the workspace.
    if (_page)
        _page->requestRender();
}

void RepositoryApp::_onNativeCommand(const NativeCommand &command)
{
    // Native commands reach every listener with the id of the view they are meant for; those for
    // other views are ignored here.
    if (command.viewId != _viewId)
        return;
    if (const std::optional<WindowCommand> named = windowCommandNamed(command.action))
        _windowCommands->trigger(*named);
}

bool RepositoryApp::eventFilter(QObject *watched, QEvent *event)
{
    // The window's dialogs are windows of their own, where the window's shortcuts do not reach:
    // Ctrl+W typed in one of them still closes the window.
    if (event->type() == QEvent::KeyPress && watched->isWidgetType()) {
        auto *key = static_cast<QKeyEvent *>(event);
        // The keypad flag is masked out so that it cannot spoil the exact comparison below, in
        // which Ctrl+Shift+W does not match.
        const Qt::KeyboardModifiers modifiers = key->modifiers() & ~Qt::KeypadModifier;
        if (key->key() == Qt::Key_W && (modifiers == Qt::ControlModifier || modifiers == Qt::MetaModifier)) {
            QWidget *dialog = static_cast<QWidget *>(watched)->window();
            if (dialog != window()) {
                // Climbs from window to window through the parents, so a dialog opened over
                // another dialog of this window is found too. The walk ends without a match for
                // dialogs that belong to other windows.
                for (QWidget *owner = dialog->parentWidget(); owner; owner = owner->window()->parentWidget()) {
                    if (owner->window() == window()) {
                        _windowCommands->trigger(WindowCommand::close);
                        // The key is consumed, so the dialog does not handle it as well.
                        return true;
                    }
                }
            }
        }
    }
    // A press anywhere in this window makes it the one prompts turn to; the press goes on.
    if (event->type() == QEvent::MouseButtonPress && watched->isWidgetType()
        && static_cast<QWidget *>(watched)->window() == window()) {
        if (GitPrompts *prompts = WorkspaceGit::prompts(_workspace))
            prompts->touch(this);
    }
    return false;
}

QCoro::Task<std::optional<QString>> RepositoryApp::present(GitPrompt prompt)
{
    // A hidden window cannot ask, so the prompt goes unanswered, just as if it had been cancelled.
    if (!isVisible())
        co_return std::nullopt;
    // Host keys, passphrases and PINs have the kit's dialog: a host is never trusted by Enter
    // alone, and the typed secret is cleared when it closes.
    if (prompt.kind == GitPromptKind::hostKey || prompt.kind == GitPromptKind::secret) {
        QCoro::Task<std::optional<QString>> asking = showGitPrompt(window(), std::move(prompt));
        std::optional<QString> answer = co_await asking;
        co_return answer;
    }
    // The pointer is guarded because the dialog belongs to the window and may be destroyed with it
    // during the wait.
    QPointer<QDialog> dialog = new QDialog(window());
    dialog->setWindowTitle(u"Git needs an answer"_s);
    auto *column = new QVBoxLayout(dialog);
    auto *text = new QLabel(prompt.text, dialog);
    text->setWordWrap(true);
    column->addWidget(text);
    // The text searched for below lacks its first letter so that it matches both "Password" and
    // "password".
    auto *field = new QLineEdit(dialog);
    // A password is typed unseen, a user name seen.
    if (prompt.text.contains(u"assword"_s))
        field->setEchoMode(QLineEdit::Password);
    column->addWidget(field);
    auto *buttons = new QDialogButtonBox(dialog);
    buttons->addButton(u"Cancel"_s, QDialogButtonBox::RejectRole);
    QPushButton *yes = buttons->addButton(u"Continue"_s, QDialogButtonBox::AcceptRole);
    yes->setDefault(true);
    connect(buttons, &QDialogButtonBox::accepted, dialog, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
    column->addWidget(buttons);
    dialog->setWindowModality(Qt::WindowModal);
    // Opening returns at once and blocks only this window; the coroutine then waits for the
    // finished signal while the event loop runs on.
    dialog->open();
    QPointer<QLineEdit> edit(field);
    auto finished = qCoro(dialog.data(), &QDialog::finished);
    const int result = co_await finished;
    // The text is read before the dialog is let go, and the code after the wait uses only locals,
    // not this widget.
    const QString answer = edit ? edit->text() : QString();
    if (dialog)
        dialog->deleteLater();
    if (result != QDialog::Accepted)
        co_return std::nullopt;
    // Continue with an empty field returns an empty string, which differs from the missing value
    // that Cancel gives.
    co_return answer;
}

}  // namespace quorl
