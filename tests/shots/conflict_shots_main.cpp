// Renders the conflict dialog over a repository whose merge stopped on conflicts into a folder of
// PNG files, conflict-<kind>-<light|dark>.png: a text with blocks, diff3 markers, an image, a binary
// file, a submodule, a file one side deleted and a symbolic link. Arguments: the folder and the
// repository.

#include "core/composition/core_services.h"
#include "core/git/git_service.h"
#include "core/platform/async.h"
#include "core/workflows/git_workflow.h"
#include "features/git_workflow/presentation/conflict_dialog.h"
#include "shared/theme/app_fonts.h"
#include "shared/theme/app_theme_builder.h"

#include <QApplication>
#include <QDir>
#include <QTextStream>
#include <QTimer>

#include <QCoroTimer>

#include <chrono>
#include <cstdlib>

using namespace quorl;
using namespace Qt::StringLiterals;

namespace {

// Waits 300 ms with the event loop running, so that an opened dialog can load its content and
// paint before it is grabbed.
QCoro::Task<> settle() { co_await QCoro::sleepFor(std::chrono::milliseconds(300)); }

// Returns how many shots failed, whether by an exception or by a picture that was not written;
// main uses the count as the exit code.
QCoro::Task<int> shoot(GitService &git, QString folder, QString path)
{
    int failed = 0;
    QCoro::Task<GitRepository> opening = git.open(path);
    const GitRepository repository = co_await opening;
    // kind goes into the picture's name and path is the conflicted file inside the repository.
    // Text and image are taken in both themes, the other kinds in light only.
    const struct {
        QString kind;
        QString path;
        bool dark;
    } shots[] = {
        {u"text"_s, u"text.txt"_s, false},   {u"text"_s, u"text.txt"_s, true},     {u"diff3"_s, u"diff3.txt"_s, false},
        {u"image"_s, u"image.png"_s, false}, {u"image"_s, u"image.png"_s, true},   {u"binary"_s, u"data.bin"_s, false},
        {u"submodule"_s, u"sub"_s, false},   {u"deleted"_s, u"gone.txt"_s, false}, {u"link"_s, u"link"_s, false}};
    for (const auto &shot : shots) {
        // Caught per shot, so a path whose versions cannot be read costs only its own picture and
        // the loop goes on.
        try {
            QCoro::Task<ConflictVersions> reading = GitWorkflow::conflictVersions(git, repository, shot.path);
            ConflictVersions versions = co_await reading;
            QWidget window;
            applyAppTheme(&window,
                          buildAppTheme(shot.dark ? Brightness::dark : Brightness::light, AppThemeContrast::standard));
            window.resize(1280, 848);
            window.show();
            // The versions are moved into the dialog, which is why a path shown in both themes is
            // read again for its second shot.
            auto *dialog =
                new ConflictDialog(WorkflowGit(&git, repository), std::move(versions), std::nullopt, &window);
            // open returns at once, where exec would block here until the dialog was closed.
            dialog->open();
            co_await settle();
            // The third shot, for example, gives conflict-diff3-light.png.
            const QString file =
                folder + u"/conflict-"_s + shot.kind + u'-' + (shot.dark ? u"dark"_s : u"light"_s) + u".png"_s;
            if (dialog->grab().save(file)) {
                QTextStream(stdout) << file << "\n";
            } else {
                QTextStream(stderr) << "Could not write " << file << ".\n";
                ++failed;
            }
            dialog->reject();
            // Deleted while its parent window still lives, which takes it off the parent's list of
            // children, so the window does not delete it a second time. After an exception the
            // window deletes it instead.
            delete dialog;
        } catch (const std::exception &error) {
            QTextStream(stderr) << shot.path << ": " << error.what() << "\n";
            ++failed;
        }
    }
    co_return failed;
}

}  // namespace

int main(int argc, char **argv)
{
    if (!std::getenv("QT_QPA_PLATFORM"))
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QApplication app(argc, argv);
    app.setQuitOnLastWindowClosed(false);
    // The program's own name is the first argument, so a folder and a repository make three.
    if (app.arguments().size() < 3) {
        QTextStream(stderr) << "Usage: quorl-conflict-shots <folder> <repository>\n";
        return 2;
    }
    const QString folder = app.arguments()[1];
    const QString repository = app.arguments()[2];
    QDir().mkpath(folder);
    if (!loadAppFonts()) {
        QTextStream(stderr) << "The embedded fonts could not be loaded.\n";
        return 1;
    }
    // Remains 1 when opening the repository throws, as that happens outside the loop's own try.
    int result = 1;
    {
        CoreServices core;
        // Kept in a variable that lives past exec, because the suspended coroutine still reads its
        // captures through it.
        auto run = [&]() -> QCoro::Task<> {
            try {
                QCoro::Task<int> shooting = shoot(core.git(), folder, repository);
                result = co_await shooting;
            } catch (const std::exception &error) {
                QTextStream(stderr) << error.what() << "\n";
            }
            // Reached after success and after a caught exception alike; without it exec would not
            // return.
            app.quit();
        };
        QTimer::singleShot(0, &app, [&] { detach(run()); });
        app.exec();
    }
    return result;
}
