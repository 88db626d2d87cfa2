// The native host: owns the application object and the host's end of the window-support channel,
// then starts the app library inside it.

#include "app/app_shell.h"
#include "core/background.h"
#include "core/platform/desktop_embedding.h"
#include "core/platform/method_channel.h"
#include "core/platform/platform_services.h"
#include "core/state/describe_error.h"
#include "core/storage/atomic_file.h"

#include <QApplication>
#include <QDir>
#include <QTimer>

#include <cstdio>

namespace {

// The host's answers to the app's calls. The window chrome follows Qt's own look here, so the
// appearance is only acknowledged.
void installHostHandlers()
{
    static const quorl::MethodChannel channel(quorl::windowSupportChannelName,
                                              &quorl::DesktopEmbedding::instance().hostMessenger());
    channel.setMethodCallHandler([](quorl::MethodCall call) -> QCoro::Task<quorl::MethodResponse> {
        if (call.method == u"setAppearance")
            co_return quorl::MethodResponse::success();
        co_return quorl::MethodResponse::notImplemented();
    });
}

// With QUORL_SHOTS naming a folder: once the first window has settled, every window is saved as a
// picture there, with one line per window (its title, a tab, its error line) in "windows.txt";
// then the app ends.
void saveShotsWhenSettled(quorl::AppShell &shell, const QString &folder)
{
    QTimer::singleShot(1500, &shell, [&shell, folder] {
        QDir().mkpath(folder);
        QByteArray lines;
        int index = 0;
        if (shell.windows()) {
            for (quorl::DesktopWindow *window : shell.windows()->windows()) {
                ++index;
                window->grab().save(folder + QStringLiteral("/window-%1.png").arg(index));
                lines += window->windowTitle().toUtf8() + '\t' + window->errorLine().toUtf8().replace('\n', ' ') + '\n';
            }
        }
        quorl::writeFileAtomically(folder + QStringLiteral("/windows.txt"), lines);
        quorl::detach(shell.exitApp());
    });
}

}  // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("quorl"));
    QApplication::setApplicationVersion(QStringLiteral(QUORL_VERSION));
    // The window coordinator decides when the app ends.
    QApplication::setQuitOnLastWindowClosed(false);
    installHostHandlers();

    QStringList arguments = QApplication::arguments();
    arguments.removeFirst();

    quorl::AppShell shell([](int code) { QCoreApplication::exit(code); });
    auto starting = [](quorl::AppShell *shell, QStringList arguments) -> QCoro::Task<> {
        try {
            QCoro::Task<> running = quorl::appMain(*shell, arguments);
            co_await running;
        } catch (...) {
            const QString sentence = quorl::describeError(std::current_exception());
            std::fprintf(stderr, "quorl could not start: %s\n", qPrintable(sentence));
            QCoreApplication::exit(1);
            co_return;
        }
        const QString shots = qEnvironmentVariable("QUORL_SHOTS");
        if (!shots.isEmpty())
            saveShotsWhenSettled(*shell, shots);
    };
    QTimer::singleShot(0, &shell, [&] { quorl::detach(starting(&shell, arguments)); });
    const int code = app.exec();
    quorl::endBackgroundWork();
    return code;
}
