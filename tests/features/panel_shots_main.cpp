// Renders the workbench panels over a repository, light and dark, into a folder of PNG files:
// panel-history-<light|dark>.png, panel-diff-<light|dark>.png, panel-changes-<light|dark>.png,
// panel-changes-tree-<light|dark>.png,
// panel-composer-inspector-light.png and, narrow, panel-history-narrow-light.png.
// Arguments: the folder, then the repository.

#include "core/git/git_service.h"
#include "core/git/repository_model.h"
#include "core/images/difference_index.h"
#include "features/workbench/presentation/change_list_pane.h"
#include "features/workbench/presentation/commit_composer.h"
#include "features/workbench/presentation/diff_pane.h"
#include "features/workbench/presentation/history_panel.h"
#include "shared/theme/app_fonts.h"
#include "shared/theme/app_theme_builder.h"

#include <QApplication>
#include <QCoroTimer>
#include <QDir>
#include <QTextStream>
#include <QTimer>

#include <cstdlib>
#include <functional>
#include <memory>

using namespace quorl;

// The rendering runs as a coroutine inside the Qt event loop, and main returns the status it
// leaves behind. The exit code is 2 when an argument is missing, 1 when the fonts fail to load,
// the repository cannot be read or a picture cannot be written, and 0 otherwise.
int main(int argc, char **argv)
{
    // Qt picks its platform while QApplication is constructed, so the variable has to be set
    // before that. A value already in the environment wins, which lets a caller render on another
    // platform.
    if (!std::getenv("QT_QPA_PLATFORM"))
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QApplication app(argc, argv);
    const QStringList args = app.arguments();
    // The program name counts as the first entry, so the folder and the repository together make
    // three.
    if (args.size() < 3) {
        QTextStream(stderr) << "Give the folder for the pictures and the repository.\n";
        return 2;
    }
    const QString folder = args[1];
    QDir().mkpath(folder);
    if (!loadAppFonts()) {
        QTextStream(stderr) << "The embedded fonts could not be loaded.\n";
        return 1;
    }
    // The model is given the address of the service, so the service is declared first and is
    // destroyed last.
    GitService service;
    std::unique_ptr<RepositoryModel> model;
    int status = 0;
    // The captures live in this closure and not in the coroutine's frame. The closure therefore
    // has to stay a named local of main, alive until exec() has returned, because the body keeps
    // using it after every suspension.
    auto shoot = [&]() -> QCoro::Task<> {
        try {
            QCoro::Task<GitRepository> opening = service.open(args[2]);
            const GitRepository repository = co_await opening;
            model = std::make_unique<RepositoryModel>(&service, repository, false);
            Future<void> read = model->refresh();
            co_await read;
            // A refresh without a snapshot becomes an exception, so it is reported by the same
            // handler as a failed open. The text is the model's error, or "no snapshot" when it
            // has none.
            if (!model->snapshot())
                throw std::runtime_error(model->error().value_or(QStringLiteral("no snapshot")).toStdString());
            // A copy, so that every picture shows the same state whatever happens to the model
            // between the suspensions below.
            const GitSnapshot snapshot = *model->snapshot();
            struct Shot {
                QString name;
                Brightness brightness;
                QSize size;
                int kind;  // 0 history, 1 diff, 2 change list, 3 inspector composer, 4 change list as a tree
            };
            const Shot shots[] = {{QStringLiteral("panel-history-light"), Brightness::light, {1000, 620}, 0},
                                  {QStringLiteral("panel-history-dark"), Brightness::dark, {1000, 620}, 0},
                                  {QStringLiteral("panel-history-narrow-light"), Brightness::light, {560, 520}, 0},
                                  {QStringLiteral("panel-diff-light"), Brightness::light, {900, 560}, 1},
                                  {QStringLiteral("panel-diff-dark"), Brightness::dark, {900, 560}, 1},
                                  {QStringLiteral("panel-changes-light"), Brightness::light, {380, 760}, 2},
                                  {QStringLiteral("panel-changes-dark"), Brightness::dark, {380, 760}, 2},
                                  {QStringLiteral("panel-changes-tree-light"), Brightness::light, {380, 760}, 4},
                                  {QStringLiteral("panel-changes-tree-dark"), Brightness::dark, {380, 760}, 4},
                                  {QStringLiteral("panel-composer-inspector-light"), Brightness::light, {360, 760}, 3}};
            // The composers take the address of this message, so it is declared outside the loop
            // and outlives the window of each shot.
            CommitMessageText message;
            message.setText(QStringLiteral("Read the notes in one pass\n\nThe reader kept a copy of every line."));
            CommitComposerInputs composerInputs;
            composerInputs.branch = snapshot.branch;
            composerInputs.author = QStringLiteral("Author: repository Git settings");
            // Whatever is not staged counts as unstaged here, so no change is dropped.
            for (const GitChange &change : snapshot.changes)
                (change.scope == ChangeScope::staged ? composerInputs.staged : composerInputs.unstaged).push_back(change);
            composerInputs.hasHead = snapshot.head.has_value();
            for (const Shot &shot : shots) {
                // A fresh window for each shot keeps the theme, size and child widgets of one
                // picture out of the next.
                auto window = std::make_unique<QWidget>();
                applyAppTheme(window.get(), buildAppTheme(shot.brightness, AppThemeContrast::standard));
                window->resize(shot.size);
                QWidget *panel = nullptr;
                ImageDifferenceIndex differences;
                if (shot.kind == 2 || shot.kind == 4) {
                    auto *pane = new ChangeListPane(window.get());
                    ChangeListInputs inputs;
                    inputs.changes = snapshot.changes;
                    inputs.repositoryPath = repository.path;
                    inputs.tree = shot.kind == 4;
                    // front() needs a non-empty list; a repository without changes is drawn with
                    // nothing selected.
                    if (!snapshot.changes.isEmpty())
                        inputs.selectedId = snapshot.changes.front().id();
                    pane->setInputs(inputs);
                    pane->setComposer(new CommitComposer(&message, composerInputs));
                    // The image rows with their difference badges, once the index has gone through them.
                    pane->setImageDifferences(&differences);
                    // This only starts the work. The bounded wait after show() gives it time to
                    // finish before the picture is taken.
                    differences.schedule(service, repository, snapshot.changes, true, QString(), model->readCount());
                    panel = pane;
                } else if (shot.kind == 3) {
                    // The flag is set on a copy, so the shared inputs stay as they are for the
                    // change list shots, whatever the order of the table.
                    CommitComposerInputs inspector = composerInputs;
                    inspector.inspector = true;
                    panel = new CommitComposer(&message, inspector, window.get());
                } else if (shot.kind == 0) {
                    std::optional<QString> selected;
                    // The second entry of the history is selected, so at least two are needed;
                    // with fewer the panel opens without a selection.
                    if (snapshot.history.size() > 1)
                        selected = snapshot.history[1].oid;
                    panel = new HistoryPanel(model.get(), std::nullopt, selected, {}, window.get());
                } else {
                    // value(0) yields a default-constructed change when the list is empty. The
                    // loop has no break, so the last unstaged change wins: staged A, unstaged B,
                    // unstaged C gives C, and a list with only staged changes keeps its first.
                    GitChange change = snapshot.changes.value(0);
                    for (const GitChange &candidate : snapshot.changes)
                        if (candidate.scope == ChangeScope::unstaged)
                            change = candidate;
                    panel = new DiffPane(model.get(), change, model->readCount(), window.get());
                }
                // The window has no layout that would stretch the panel, so the panel gets the
                // size of the shot itself.
                panel->resize(shot.size);
                window->show();
                // At most 100 waits of 50 ms, about five seconds. After that the picture is taken
                // with whatever is there.
                for (int waited = 0; differences.isRunning() && waited < 100; ++waited) {
                    QCoro::Task<> step = QCoro::sleepFor(std::chrono::milliseconds(50));
                    co_await step;
                }
                // Awaiting hands control back to the event loop, where layout, painting and queued
                // work of the panel can run before the grab.
                QCoro::Task<> pause = QCoro::sleepFor(std::chrono::milliseconds(400));
                co_await pause;
                const QString file = folder + u'/' + shot.name + QStringLiteral(".png");
                // A picture that cannot be written sets the status but does not end the loop, so
                // the remaining ones are still tried.
                if (!window->grab().save(file)) {
                    QTextStream(stderr) << "Could not write " << file << ".\n";
                    status = 1;
                } else {
                    QTextStream(stdout) << file << "\n";
                }
            }
        } catch (const std::exception &e) {
            QTextStream(stderr) << "Could not render the panels: " << e.what() << "\n";
            status = 1;
        } catch (...) {
            QTextStream(stderr) << "Could not render the panels.\n";
            status = 1;
        }
        // Reached after success and after a caught exception alike. The model goes while the
        // application and the service still exist, and quit() then lets exec() return.
        model.reset();
        app.quit();
    };
    // quit() has no effect before the event loop runs, so the coroutine is started by a timer that
    // fires once exec() is under way.
    QTimer::singleShot(0, &app, [&] { detach(shoot()); });
    app.exec();
    return status;
}
