// The native host: owns the application object and the host's end of the window-support channel,
// then starts the app library inside it.

#include "app/app_shell.h"
#include "app/page/window_commands.h"
#include "core/platform/allocator.h"
#include "core/platform/async.h"
#include "host/app_delegate.h"
#include "host/host_defaults.h"
#include "core/platform/background.h"
#include "core/platform/desktop_embedding.h"
#include "core/settings/git_workspace.h"
#include "core/state/describe_error.h"
#include "core/storage/atomic_file.h"
#include "features/repository/presentation/repository_app.h"
#include "features/repository/presentation/repository_page.h"
#include "features/workbench/presentation/history_graph.h"
#include "shared/kit/app_menu.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QLineEdit>
#include <QSocketNotifier>
#include <QPointer>
#include <QTimer>

#include <QCoroTimer>

#include <cstdio>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

namespace {

// Suspends the calling coroutine while the event loop keeps running, so layout, repaints and
// queued work can finish before the next picture.
QCoro::Task<> pause(int milliseconds)
{
    QTimer timer;
    timer.setSingleShot(true);
    timer.start(milliseconds);
    co_await timer;
}

// The theme menu the window shows now: in the header, or in the rail of a wide window.
quorl::AppMenuButtonBase *shownThemeMenu(QWidget *window)
{
    // Visibility picks the button in use when both places hold one of this name; null when neither
    // shows.
    for (auto *button : window->findChildren<quorl::AppMenuButtonBase *>(QStringLiteral("theme-menu")))
        if (button->isVisible())
            return button;
    return nullptr;
}

// The coroutines that call this ask again after a wait before they use the window, since the
// shell, its window list or the first window can be gone by then.
quorl::DesktopWindow *firstWindowOf(const QPointer<quorl::AppShell> &shell)
{
    if (!shell || !shell->windows() || shell->windows()->windows().isEmpty())
        return nullptr;
    return shell->windows()->windows().first();
}

// In the history section: the window with its newest commit selected, and the menu of the commit
// below it.
QCoro::Task<> saveCommitShots(QPointer<quorl::AppShell> shell, QString prefix)
{
    quorl::DesktopWindow *window = firstWindowOf(shell);
    quorl::RepositoryPage *page = window ? window->app()->page() : nullptr;
    QPointer<quorl::HistoryGraph> graph = window ? window->findChild<quorl::HistoryGraph *>() : nullptr;
    // Two rows are the least that work: row 0 is selected and row 1 gets the menu. A shorter
    // history ends here without commit pictures.
    if (!page || !graph || graph->rows().size() < 2)
        co_return;
    // Both commits are copied, so a reload of the rows during the waits below cannot change which
    // ones are used.
    const quorl::GitCommit newest = graph->rows()[0].commit;
    const quorl::GitCommit older = graph->rows()[1].commit;
    QCoro::Task<> selecting = page->selectCommit(newest);
    co_await selecting;
    co_await pause(400);
    window = firstWindowOf(shell);
    if (!window || !graph)
        co_return;
    window->grab().save(prefix + QStringLiteral("-commit.png"));
    const int row = graph->rowHeightPixels();
    // The point is the middle of the second row in an unscrolled view: with a row height of 24, y
    // is 24 + 12 = 36, inside the row that spans 24 to 47. Point and commit must name the same
    // row.
    graph->contextMenu(graph->viewport()->mapToGlobal(QPoint(graph->viewport()->width() / 2, row + row / 2)), older);
    co_await pause(300);
    // An open menu is a window of its own, so it is looked up among the application's top-level
    // widgets and not under the graph.
    for (QWidget *top : QApplication::topLevelWidgets()) {
        auto *menu = qobject_cast<quorl::AppMenu *>(top);
        if (!menu || !menu->isVisible())
            continue;
        menu->grab().save(prefix + QStringLiteral("-commit-menu.png"));
        menu->close();
    }
    co_await pause(200);
}

// The first window's menus and two of its dialogs, each saved as it shows; the Open-repository
// dialog with a path typed into its field.
QCoro::Task<> saveMenuAndDialogs(QPointer<quorl::AppShell> shell, QString prefix)
{
    auto firstWindow = [shell] { return firstWindowOf(shell); };
    quorl::DesktopWindow *window = firstWindow();
    if (!window)
        co_return;
    QWidget *brand = window->findChild<QWidget *>(QStringLiteral("workbench-brand"));
    // Both buttons are looked up before the first wait and held as QPointer, so one that is
    // destroyed meanwhile reads as null and is skipped. A missing brand area gives null as well.
    const std::pair<QPointer<quorl::AppMenuButtonBase>, QString> menus[] = {
        {brand ? brand->findChild<quorl::AppMenuButtonBase *>() : nullptr, QStringLiteral("-menu.png")},
        {shownThemeMenu(window), QStringLiteral("-theme-menu.png")}};
    for (const auto &[button, suffix] : menus) {
        if (!button || !button->isVisible())
            continue;
        button->toggle();
        co_await pause(300);
        // The button is tested again because it may have gone during the pause; a menu that did
        // not open leaves no picture.
        if (button && button->menu() && button->isMenuOpen())
            button->menu()->grab().save(prefix + suffix);
        if (button)
            button->close();
    }
    const std::pair<quorl::WindowCommand, QString> dialogs[] = {
        {quorl::WindowCommand::open, QStringLiteral("-open-dialog.png")},
        {quorl::WindowCommand::restoreWindow, QStringLiteral("-saved-windows.png")}};
    for (const auto &[command, suffix] : dialogs) {
        window = firstWindow();
        quorl::RepositoryPage *page = window ? window->app()->page() : nullptr;
        if (!page)
            co_return;
        page->commands().trigger(command);
        co_await pause(400);
        window = firstWindow();
        if (!window)
            co_return;
        // Collected as guarded pointers because the loop below waits on each visible dialog, and a
        // dialog deleted during a wait would leave a plain pointer dangling.
        QList<QPointer<QDialog>> made;
        for (QDialog *dialog : window->findChildren<QDialog *>())
            made.append(dialog);
        for (const QPointer<QDialog> &shown : made) {
            if (!shown || !shown->isVisible())
                continue;
            // Only a dialog with a field of this name gets the sample path; the pause after it
            // gives the text time to be painted.
            if (auto *field = shown->findChild<QLineEdit *>(QStringLiteral("open-path")))
                field->setText(QStringLiteral("~/src/quorl"));
            co_await pause(100);
            if (!shown)
                continue;
            shown->grab().save(prefix + suffix);
            // Rejected, not accepted, so the sample path is not taken as the user's choice.
            shown->reject();
        }
        co_await pause(200);
    }
}

// With QUORL_SHOTS naming a folder: once the first window has settled, every window is saved as a
// picture there, with one line per window (its title, a tab, its error line) in "windows.txt";
// then the app ends. QUORL_SHOTS_VARIANTS=1 also saves the first window light and dark at three
// sizes, as "window-1-<theme>-<width>x<height>.png", narrow with its sidebar drawer open as
// "window-1-<theme>-drawer.png", its history section as "window-1-<theme>-history.png", with its
// newest commit selected as "-commit.png" and the next commit's menu as "-commit-menu.png", and its
// main menu, theme menu, Open-repository dialog and saved-windows dialog as
// "window-1-<theme>-menu.png", "-theme-menu.png", "-open-dialog.png" and "-saved-windows.png".
QCoro::Task<> saveShotVariants(QPointer<quorl::AppShell> shell, QString folder)
{
    // The order matters: the drawer picture relies on the window still being at the last, narrow
    // size when the loop ends, and the history picture goes back to sizes[0].
    const QSize sizes[] = {{1440, 900}, {1000, 700}, {720, 640}};
    for (const quorl::ThemePreference theme : {quorl::ThemePreference::light, quorl::ThemePreference::dark}) {
        if (!shell || !shell->windows() || shell->windows()->windows().isEmpty())
            co_return;
        quorl::GitWorkspace *workspace = shell->windows()->coordinator().workspace();
        if (workspace) {
            QCoro::Task<> choosing = workspace->setTheme(theme);
            co_await choosing;
        }
        for (const QSize &size : sizes) {
            // The shell or its windows can go away during a wait, so this test is repeated after
            // the waits and ends the whole run early. Two themes at three sizes make six pictures
            // when nothing closes.
            if (!shell || !shell->windows() || shell->windows()->windows().isEmpty())
                co_return;
            quorl::DesktopWindow *window = shell->windows()->windows().first();
            window->resize(size);
            // Gives the resized window time to lay out before it is grabbed. In this block the
            // timer hides the function of the same name.
            QTimer pause;
            pause.setSingleShot(true);
            pause.start(400);
            co_await pause;
            if (!shell || !shell->windows() || shell->windows()->windows().isEmpty())
                co_return;
            window = shell->windows()->windows().first();
            window->grab().save(folder + QStringLiteral("/window-1-%1-%2x%3.png")
                                             .arg(quorl::toName(theme))
                                             .arg(size.width())
                                             .arg(size.height()));
        }
        // The narrow window with its sidebar drawer open.
        if (!shell || !shell->windows() || shell->windows()->windows().isEmpty())
            co_return;
        QPointer<QAbstractButton> projects;
        for (QAbstractButton *button : shell->windows()->windows().first()->findChildren<QAbstractButton *>()) {
            // The button is found by its exact tooltip, so changing that text drops the drawer
            // picture without an error. If several match, the last visible one is taken.
            if (button->toolTip() == QStringLiteral("Projects, worktrees and branches") && button->isVisible())
                projects = button;
        }
        if (projects) {
            projects->click();
            QTimer settle;
            settle.setSingleShot(true);
            settle.start(400);
            co_await settle;
            if (!shell || !shell->windows() || shell->windows()->windows().isEmpty())
                co_return;
            shell->windows()->windows().first()->grab().save(
                folder + QStringLiteral("/window-1-%1-drawer.png").arg(quorl::toName(theme)));
            // The second click closes the drawer again, so that it does not cover the history
            // picture.
            if (projects)
                projects->click();
        }
        // The history section of the same window, wide.
        if (!shell || !shell->windows() || shell->windows()->coordinator().sessions().isEmpty())
            co_return;
        quorl::WindowBloc &page = shell->windows()->coordinator().sessions().first()->bloc();
        // The section is switched by an event to the first session's bloc, and the pause below
        // lets the change reach the widgets before the grab.
        page.add(std::make_shared<quorl::UpdateUi>(quorl::WindowUi::Changes{.history = true}));
        shell->windows()->windows().first()->resize(sizes[0]);
        QTimer pause;
        pause.setSingleShot(true);
        pause.start(400);
        co_await pause;
        if (!shell || !shell->windows() || shell->windows()->windows().isEmpty())
            co_return;
        shell->windows()->windows().first()->grab().save(
            folder + QStringLiteral("/window-1-%1-history.png").arg(quorl::toName(theme)));
        // Must run while the history section shows, since saveCommitShots looks for its graph. The
        // prefix ends in the theme's name and the callee adds its own endings.
        QCoro::Task<> commit =
            saveCommitShots(shell, folder + QStringLiteral("/window-1-%1").arg(quorl::toName(theme)));
        co_await commit;
        if (!shell || !shell->windows() || shell->windows()->coordinator().sessions().isEmpty())
            co_return;
        // Leaves the history and drops the selected commit, so the menus and dialogs appear over
        // the ordinary page and the next theme starts from the same state.
        shell->windows()->coordinator().sessions().first()->bloc().add(
            std::make_shared<quorl::UpdateUi>(quorl::WindowUi::Changes{.history = false, .clearCommit = true}));
        QCoro::Task<> dialogs =
            saveMenuAndDialogs(shell, folder + QStringLiteral("/window-1-%1").arg(quorl::toName(theme)));
        co_await dialogs;
    }
}

// Takes the plain pictures first, because the variants change the first window's size, theme and
// section.
QCoro::Task<> saveShots(QPointer<quorl::AppShell> shell, QString folder)
{
    QDir().mkpath(folder);
    QByteArray lines;
    int index = 0;
    if (shell && shell->windows()) {
        // Nothing suspends inside this loop, so plain window pointers are enough here. File
        // numbers start at 1.
        for (quorl::DesktopWindow *window : shell->windows()->windows()) {
            ++index;
            window->grab().save(folder + QStringLiteral("/window-%1.png").arg(index));
            // Line breaks in the error become spaces to keep one line per window: an error of two
            // lines, "a" and "b", is written as "a b".
            lines += window->windowTitle().toUtf8() + '\t' + window->errorLine().toUtf8().replace('\n', ' ') + '\n';
        }
    }
    quorl::writeFileAtomically(folder + QStringLiteral("/windows.txt"), lines);
    if (qEnvironmentVariable("QUORL_SHOTS_VARIANTS") == QStringLiteral("1")) {
        QCoro::Task<> variants = saveShotVariants(shell, folder);
        co_await variants;
    }
    // Also reached when the variants stopped early, since they only return from their own
    // coroutine.
    if (shell)
        quorl::detach(shell->exitApp());
}

void saveShotsWhenSettled(quorl::AppShell &shell, const QString &folder)
{
    QPointer<quorl::AppShell> guarded(&shell);
    // As the timer's context, the shell cancels the call if it is destroyed within the 1.5
    // seconds; the QPointer covers the time after that, while the detached coroutine runs.
    QTimer::singleShot(1500, &shell, [guarded, folder] { quorl::detach(saveShots(guarded, folder)); });
}

// SIGINT and SIGTERM reach the event loop through a pipe; each one is a quit request.
int quitPipe[2] = {-1, -1};

// A signal handler may call only async-signal-safe functions, and write is one; the Qt work waits
// for the notifier. If the pipe is full the byte is dropped, which loses nothing, as the unread
// bytes already wake the reader.
void onQuitSignal(int)
{
    const char byte = 1;
    [[maybe_unused]] const ssize_t written = ::write(quitPipe[1], &byte, 1);
}

void installQuitSignals(quorl::AppDelegate &delegate)
{
    // The pipe must exist before the handlers that write to it. If it cannot be made, no handler
    // is installed and both signals keep their earlier effect.
    if (::pipe2(quitPipe, O_CLOEXEC | O_NONBLOCK) != 0)
        return;
    struct sigaction action {};
    action.sa_handler = onQuitSignal;
    ::sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGINT, &action, nullptr);
    ::sigaction(SIGTERM, &action, nullptr);
    auto *notifier = new QSocketNotifier(quitPipe[0], QSocketNotifier::Read, &delegate);
    QObject::connect(notifier, &QSocketNotifier::activated, &delegate, [&delegate] {
        char bytes[16];
        // Bytes left in the pipe would make the notifier fire again, so it is emptied first. The
        // non-blocking read returns -1 on an empty pipe and ends the loop; three signals before
        // one wake-up make a single quit request.
        while (::read(quitPipe[0], bytes, sizeof bytes) > 0) {
        }
        delegate.applicationShouldTerminate();
    });
}

}  // namespace

int main(int argc, char **argv)
{
    // Comes before QApplication, so that Qt's own allocations already happen under the tuned
    // settings.
    quorl::tuneAllocator();
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("quorl"));
    QApplication::setApplicationVersion(QStringLiteral(QUORL_VERSION));
    // The window coordinator decides when the app ends.
    QApplication::setQuitOnLastWindowClosed(quorl::AppDelegate::applicationShouldTerminateAfterLastWindowClosed());

    QStringList arguments = QApplication::arguments();
    arguments.removeFirst();

    // The app ends the process itself once its own checks are done.
    quorl::AppShell shell([](int code) { QCoreApplication::exit(code); });
    // This coroutine lambda captures nothing: its parameters are kept in the coroutine frame,
    // while captures would live in the lambda object.
    auto starting = [](quorl::AppShell *shell, QStringList arguments) -> QCoro::Task<> {
        try {
            QCoro::Task<> running = quorl::appMain(*shell, arguments);
            co_await running;
        } catch (...) {
            // The caller detaches this task and does not wait for its result, so a failed start is
            // reported here and ends the process with code 1.
            const QString sentence = quorl::describeError(std::current_exception());
            std::fprintf(stderr, "quorl could not start: %s\n", qPrintable(sentence));
            QCoreApplication::exit(1);
            co_return;
        }
        // Reached only after appMain has finished without an exception, so the delay before the
        // pictures counts from a started app.
        const QString shots = qEnvironmentVariable("QUORL_SHOTS");
        if (!shots.isEmpty())
            saveShotsWhenSettled(*shell, shots);
    };

    quorl::AppDelegate::Options options;
    options.defaultsFile = quorl::HostDefaults::defaultFile();
    options.updates = quorl::updateSettingsOfThisBuild();
    // Needs options.updates filled in first, because the information repeats its feed endpoint and
    // MacUpdater compares the two.
    options.buildInformation = quorl::buildInformationOfThisBuild(options.updates);
    // Posts the start to the event loop instead of running it inside the delegate's call. The
    // references reach locals of main, which outlive exec().
    options.runEngine = [&] { QTimer::singleShot(0, &shell, [&] { quorl::detach(starting(&shell, arguments)); }); };
    // A granted quit: the app closes its services and ends the process.
    options.terminate = [&] { quorl::detach(shell.exitApp()); };
    // Declared after the shell and so destroyed before it, while the shell that its callbacks
    // refer to still exists.
    quorl::AppDelegate delegate(quorl::DesktopEmbedding::instance(), std::move(options));
    installQuitSignals(delegate);
    // The zero timer fires once exec() runs, so launching happens inside a running event loop.
    QTimer::singleShot(0, &delegate, [&] { delegate.applicationDidFinishLaunching(); });
    const int code = app.exec();
    // Runs after the loop has ended but before the delegate and the shell are destroyed on return.
    quorl::endBackgroundWork();
    return code;
}
