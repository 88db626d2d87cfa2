// Renders the appearance dialog and the palette editor, light and dark, into a folder of PNG files:
// appearance-<light|dark>.png, appearance-palettes-<light|dark>.png (a picker's list) and
// palette-editor-<light|dark>.png. The settings live in a temporary
// folder that is removed at the end.

#include "core/composition/core_services.h"
#include "core/platform/async.h"
#include "core/settings/git_workspace.h"
#include "features/appearance/presentation/appearance_dialog.h"
#include "features/appearance/presentation/palette_editor_dialog.h"
#include "shared/kit/app_select.h"
#include "shared/theme/app_fonts.h"
#include "shared/theme/app_theme_builder.h"

#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QTemporaryDir>
#include <QTextStream>
#include <QTimer>

#include <QCoroTimer>

#include <chrono>
#include <cstdlib>

using namespace quorl;
using namespace Qt::StringLiterals;

namespace {

// Gives the palette a light and a dark half, so that the same saved palette can serve both sides
// in the light round and stand beside the preset in the dark one.
QCoro::Task<CustomPalette> examplePalette()
{
    co_return CustomPalette::decode(uR"({
  "type": "quorl-palette", "version": 1, "name": "Harbour",
  "light": {"surface": "FFF7F4EE", "ink": "FF2B2A28", "accent": "FF2F6F8F", "added": "FF2E7D4F",
            "removed": "FFB3403A", "error": "FFB3403A", "success": "FF2E7D4F", "warning": "FF9A6A12", "info": "FF2F6F8F"},
  "dark": {"surface": "FF151A1F", "ink": "FFE4E7EA", "accent": "FF6FB3D2", "added": "FF7FCB98",
           "removed": "FFF08A83", "error": "FFF08A83", "success": "FF7FCB98", "warning": "FFE6B860", "info": "FF6FB3D2"}
})"_s);
}

// Suspends the coroutine while the event loop goes on, which lets a newly opened dialog lay itself
// out and paint. It is a fixed wait of 150 ms, not a check that anything is ready.
QCoro::Task<> settle() { co_await QCoro::sleepFor(std::chrono::milliseconds(150)); }

// A null widget counts as a failed picture, so the result of findChild can be passed in as it is.
bool save(QWidget *widget, const QString &path)
{
    if (widget && widget->grab().save(path)) {
        QTextStream(stdout) << path << "\n";
        return true;
    }
    QTextStream(stderr) << "Could not write " << path << ".\n";
    return false;
}

// Returns the number of pictures that could not be saved. main hands it on as the exit code, so 0
// means that none failed.
QCoro::Task<int> shoot(GitWorkspace &store, QString folder)
{
    int failed = 0;
    QCoro::Task<CustomPalette> making = examplePalette();
    const CustomPalette palette = co_await making;
    // Saved once, ahead of the loop, because both rounds refer to the palette by the id that comes
    // back.
    QCoro::Task<SavedCustomPalette> storing = store.saveCustomPalette(palette, std::nullopt, false, true);
    const SavedCustomPalette saved = co_await storing;
    // The store keeps its settings from the light round to the dark one, so each round sets theme
    // and palettes again before its window is built.
    for (const Brightness brightness : {Brightness::light, Brightness::dark}) {
        const bool dark = brightness == Brightness::dark;
        const QString side = dark ? u"dark"_s : u"light"_s;
        QCoro::Task<> theming = store.setTheme(dark ? ThemePreference::dark : ThemePreference::light);
        co_await theming;
        // Light: the saved palette for both sides; dark: a preset without a light side beside it.
        QCoro::Task<> linking = store.setPalettesLinked(!dark, dark ? u"dracula"_s : saved.id);
        co_await linking;
        if (dark) {
            QCoro::Task<> choosing = store.setPalettes(u"dracula"_s, saved.id);
            co_await choosing;
        }
        QWidget window;
        applyAppTheme(&window, buildAppTheme(brightness, AppThemeContrast::standard));
        window.resize(1000, 760);
        window.show();
        // Both pickers answer at once with no path, as a cancelled file dialog would, so nothing
        // waits for a user.
        PaletteOpenPicker pickOpen = []() -> QCoro::Task<std::optional<QString>> { co_return std::nullopt; };
        PaletteSavePicker pickSave = [](QString) -> QCoro::Task<std::optional<QString>> { co_return std::nullopt; };
        // Detached rather than awaited: the dialog has to stay open while this coroutine goes on
        // to grab it. The reject at the end of the round closes it.
        detach(showAppearanceDialog(&window, store, pickOpen, pickSave));
        co_await settle();
        auto *appearance = window.findChild<QDialog *>(u"appearance-dialog"_s);
        failed += save(appearance, folder + u"/appearance-"_s + side + u".png"_s) ? 0 : 1;

        // The list of a picker, with a swatch before every palette.
        AppSelectBase *picker = nullptr;
        // Keeps the first select that is visible; later ones are passed over once picker is set.
        for (AppSelectBase *select : appearance->findChildren<AppSelectBase *>())
            if (!picker && select->isVisible())
                picker = select;
        if (picker) {
            picker->openPopup();
            co_await settle();
            failed += save(picker->popup(), folder + u"/appearance-palettes-"_s + side + u".png"_s) ? 0 : 1;
            picker->popup()->close();
        }

        // The editor is opened over the appearance dialog, yet the search from the window finds
        // it, since findChild looks through all descendants.
        detach(showPaletteEditor(appearance, AppThemeContrast::standard, true, dark, palette));
        co_await settle();
        auto *editor = window.findChild<QDialog *>(u"palette-editor-dialog"_s);
        failed += save(editor, folder + u"/palette-editor-"_s + side + u".png"_s) ? 0 : 1;
        // The editor is closed before the dialog beneath it, and the wait that follows lets both
        // detached tasks finish while the window they use still exists.
        if (editor)
            editor->reject();
        if (appearance)
            appearance->reject();
        co_await settle();
    }
    co_return failed;
}

}  // namespace

int main(int argc, char **argv)
{
    // Qt picks its platform plugin while QApplication is constructed, so the variable must be set
    // before that. A value from the caller is kept.
    if (!std::getenv("QT_QPA_PLATFORM"))
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QApplication app(argc, argv);
    // Each picture's window closes before the next opens.
    app.setQuitOnLastWindowClosed(false);
    const QString folder = app.arguments().size() > 1 ? app.arguments()[1] : u"shots"_s;
    QDir().mkpath(folder);
    if (!loadAppFonts()) {
        QTextStream(stderr) << "The embedded fonts could not be loaded.\n";
        return 1;
    }
    QTemporaryDir dir;
    // Stays 1 unless shoot returns, so an exception ends the program with a failure.
    int result = 1;
    {
        // The inner block destroys the store first and the services it points to after it, both
        // before the temporary folder goes.
        CoreServices core;
        GitWorkspace store(&core.git(), &core.backups(), dir.filePath(u"settings.secure"_s));
        // The coroutine reaches its captures through this lambda object, so run must outlive every
        // suspension; it does, as it is destroyed only after exec returns.
        auto run = [&]() -> QCoro::Task<> {
            try {
                QCoro::Task<> loading = store.load();
                co_await loading;
                QCoro::Task<int> shooting = shoot(store, folder);
                result = co_await shooting;
                QCoro::Task<> closing = store.shutdown();
                co_await closing;
            } catch (const std::exception &error) {
                QTextStream(stderr) << error.what() << "\n";
            }
            app.quit();
        };
        // Starts the work from inside the event loop: a quit called before exec would have no
        // effect, and the program would then never end.
        QTimer::singleShot(0, &app, [&] { detach(run()); });
        app.exec();
    }
    return result;
}
