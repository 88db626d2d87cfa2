// Renders the control gallery in every preset, light and dark, at two window sizes, into a folder
// of PNG files: gallery-<preset>-<light|dark>-<width>x<height>.png.

#include "core/theme/app_theme_preset.h"
#include "shared/gallery/chrome_gallery.h"
#include "shared/gallery/control_gallery.h"
#include "shared/theme/app_logo.h"
#include "support/run_task.h"
#include "shared/theme/app_fonts.h"
#include "shared/theme/app_theme_builder.h"

#include <QApplication>
#include <QDir>
#include <QTextStream>
#include <QTimer>

#include <functional>
#include <memory>
#include <vector>

#include <cstdlib>

using namespace quorl;

// Builds the whole list of shots first, then lets a self-rescheduling step work through it inside
// the event loop. The exit status is 1 when the fonts fail to load or a picture cannot be written,
// otherwise 0.
int main(int argc, char **argv)
{
    // Qt picks its platform plugin while QApplication is constructed, so the variable has to be
    // set before that. A value already in the environment wins.
    if (!std::getenv("QT_QPA_PLATFORM"))
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QApplication app(argc, argv);
    const QStringList args = app.arguments();
    const QString folder = args.size() > 1 ? args[1] : QStringLiteral("shots");
    // Optional: only presets whose id is listed after the folder.
    const QStringList only = args.mid(2);
    QDir().mkpath(folder);
    if (!loadAppFonts()) {
        QTextStream(stderr) << "The embedded fonts could not be loaded.\n";
        return 1;
    }
    quorl::test::runTask(AppLogo::load());
    struct Shot {
        AppThemePreset preset;
        Brightness brightness;
        QSize size;
        bool chrome = false;  // the workbench page instead of the controls
    };
    // A preset with both brightnesses gives 2 x 2 = 4 control pictures. The quorl preset doubles
    // that with the chrome page and adds two narrow ones, 10 in all.
    std::vector<Shot> shots;
    for (AppThemePreset preset : appThemePresets()) {
        if (!only.isEmpty() && !only.contains(idOf(preset)))
            continue;
        for (Brightness brightness : {Brightness::light, Brightness::dark})
            if (supports(preset, brightness))
                for (const QSize size : {QSize(1440, 900), QSize(1000, 700)}) {
                    shots.push_back({preset, brightness, size});
                    if (preset == AppThemePreset::quorl)
                        shots.push_back({preset, brightness, size, true});
                }
        // The narrow header (below 720 px) of the chrome page.
        if (preset == AppThemePreset::quorl)
            for (Brightness brightness : {Brightness::light, Brightness::dark})
                shots.push_back({preset, brightness, QSize(700, 560), true});
    }
    // One window at a time, driven by the event loop so that activation and focus take effect
    // before each grab.
    std::size_t next = 0;
    int written = 0;
    int failed = 0;
    std::unique_ptr<QWidget> window;
    // Each call saves the window opened by the call before it and then opens the next, so N shots
    // take N + 1 calls. The locals are captured by reference and stay alive because main waits in
    // exec().
    std::function<void()> step = [&] {
        if (window) {
            // The index moved on when this window was opened, so its shot is one behind. A window
            // exists only after that increment, so the subtraction cannot wrap.
            const Shot &shot = shots[next - 1];
            const QString name = QString("%1/%2-%3-%4-%5x%6.png")
                                     .arg(folder, shot.chrome ? "chrome" : "gallery", idOf(shot.preset),
                                          shot.brightness == Brightness::dark ? "dark" : "light")
                                     .arg(shot.size.width())
                                     .arg(shot.size.height());
            if (window->grab().save(name))
                ++written;
            else
                QTextStream(stderr) << "Could not write " << name << ".\n", ++failed;
            window.reset();
        }
        // With no matching preset the list is empty and the first call ends here, with 0 pictures
        // and exit status 0.
        if (next == shots.size()) {
            app.quit();
            return;
        }
        const Shot &shot = shots[next++];
        window = std::make_unique<QWidget>();
        applyAppTheme(window.get(), buildAppTheme(shot.brightness, AppThemeContrast::standard, std::nullopt, shot.preset));
        window->resize(shot.size);
        if (shot.chrome) {
            auto *page = new ChromeGallery(window.get());
            page->resize(shot.size);
            window->show();
            window->activateWindow();
            page->showSamples();
        } else {
            auto *gallery = new ControlGallery(window.get());
            gallery->resize(shot.size);
            window->show();
            window->activateWindow();
            gallery->focusSample();
        }
        QTimer::singleShot(120, &app, step);
    };
    // Queued rather than called directly, because quit() has no effect before exec() has started
    // the loop.
    QTimer::singleShot(0, &app, step);
    app.exec();
    QTextStream(stdout) << written << " pictures in " << folder << "\n";
    return failed == 0 ? 0 : 1;
}
