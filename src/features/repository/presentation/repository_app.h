#pragma once

// The whole content of one app window: the page of its current WindowBloc inside the window's
// theme, keyboard shortcuts and native menu commands, and the window's part in the Git prompts.
// Moving the window to another page replaces the page; going back rebuilds it from its bloc.

#include "app/page/repository_actions.h"
#include "features/repository/presentation/window_themes.h"

#include <QPointer>
#include <QWidget>

#include <optional>

namespace quorl {

class GitWorkspace;
class RepositoryPage;
class WindowCommands;
class WindowBloc;
struct GitPrompt;
struct NativeCommand;

class RepositoryApp : public QWidget {
    Q_OBJECT

public:
    RepositoryApp(GitWorkspace *workspace, qint64 viewId, QWidget *parent = nullptr);
    ~RepositoryApp() override;

    qint64 viewId() const { return _viewId; }
    RepositoryPage *page() const { return _page; }
    // Shows the page of bloc, made anew when the bloc is another one.
    void show(WindowBloc &bloc, RepositoryActions actions);
    // The window left its repository page: the page goes, its bloc keeps what must survive.
    void leave();
    // Applies the theme of the current settings to the whole window, in place.
    void applyTheme();
    void setPlatformAppearance(PlatformAppearance platform);
    // The window's commands; the page shown runs them.
    WindowCommands &commands() const { return *_windowCommands; }

    // The answer the window gives a Git prompt: none when it cannot ask.
    QCoro::Task<std::optional<QString>> present(GitPrompt prompt);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void _onNativeCommand(const NativeCommand &command);

    QPointer<GitWorkspace> _workspace;
    qint64 _viewId;
    PlatformAppearance _platform;
    WindowCommands *_windowCommands = nullptr;
    QPointer<RepositoryPage> _page;
    QPointer<WindowBloc> _shown;
    AppThemeRef _theme;
    QMetaObject::Connection _commands;
    QMetaObject::Connection _settings;
};

}  // namespace quorl
