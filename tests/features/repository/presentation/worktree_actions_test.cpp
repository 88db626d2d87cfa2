// The window's actions on the folders around its repository, on real repositories: removing a
// linked worktree with its recovery backup, pruning stale worktree metadata without losing a
// commit, cloning into a new folder, and making a clone lighter with a Git that can.

#include "page_fixture.h"

#include "core/backups/repository_backups.h"
#include "core/settings/git_workspace.h"
#include "core/storage/json.h"
#include "features/git_workflow/presentation/clone_repository_dialog.h"
#include "features/git_workflow/presentation/make_lighter_dialog.h"
#include "features/git_workflow/presentation/prune_worktrees_dialog.h"
#include "features/navigation/presentation/workspace_sidebar.h"
#include "shared/kit/confirm_action.h"
#include "support/qt_printers.h"
#include "support/shots.h"
#include "support/temp_dir.h"

#include <QDir>
#include <QFileInfo>
#include <QCoreApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QUrl>

#include <gtest/gtest.h>

using namespace quorl;
using namespace quorl::test;
using namespace Qt::StringLiterals;

namespace worktree_actions_tests {
namespace {

template<typename D>
D *shown(QWidget *window)
{
    for (D *dialog : window->findChildren<D *>())
        if (dialog->isVisible())
            return dialog;
    return nullptr;
}

QString allText(QWidget *in)
{
    QCoreApplication::sendPostedEvents(nullptr, QEvent::MetaCall);
    QStringList texts;
    for (QLabel *label : in->findChildren<QLabel *>())
        if (label->isVisibleTo(in))
            texts << label->text();
    return texts.join(u'\n');
}

QPushButton *shownButton(QWidget *in, const QString &key)
{
    QCoreApplication::sendPostedEvents(nullptr, QEvent::MetaCall);
    for (QPushButton *candidate : in->findChildren<QPushButton *>(key))
        if (candidate->isVisibleTo(in) && candidate->isEnabled())
            return candidate;
    return nullptr;
}

void writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
    file.write(bytes);
}

struct WorktreePage : PageFixture {
    WorktreePage() { settle(); }
    WorkspaceSidebar *sidebar() const { return page()->findChild<WorkspaceSidebar *>(u"workspace-sidebar"_s); }
    // The snapshot's path of the worktree on branch (or detached at head).
    QString listed(const QString &branch) const
    {
        for (const GitWorktree &worktree : (*page()->snapshot())->worktrees)
            if (worktree.branch == branch)
                return worktree.path;
        return {};
    }
    QList<RepositoryBackup> recoveries()
    {
        QList<RepositoryBackup> found;
        for (const RepositoryBackup &backup :
             runTask(workspace->backupStore()->overview(model().repository())).listing.backups)
            if (jsonString(backup.manifest(), "reason") == u"Recovery for removed worktree"_s)
                found.append(backup);
        return found;
    }
    QString message() const { return page()->page().page().message.value_or(QString()); }
};

TEST(WorktreeActions, RemovingAWorktreeKeepsItsWorkInARecoveryCopyFirst)
{
    WorktreePage f;
    const QString folder = f.repo.dir().path() + u"-feature"_s;
    f.repo.git({u"worktree"_s, u"add"_s, u"-q"_s, u"-b"_s, u"feature"_s, folder});
    writeFile(folder + u"/.gitignore"_s, "*.env\n");
    writeFile(folder + u"/keys.env"_s, "TOKEN=1\n");
    f.reread();
    const QString path = f.listed(u"feature"_s);
    ASSERT_FALSE(path.isEmpty());

    // Through the worktree row's menu in the sidebar.
    ASSERT_TRUE(waitUntil([&] { return f.sidebar()->row(u"worktree-"_s + path) != nullptr; }));
    ASSERT_TRUE(f.sidebar()->act(u"worktree-"_s + path, u"remove"_s));
    ConfirmActionDialog *dialog = nullptr;
    ASSERT_TRUE(waitUntil([&] { return (dialog = shown<ConfirmActionDialog>(f.window)) != nullptr; }));
    EXPECT_EQ(dialog->windowTitle(), u"Remove worktree feature?"_s);
    const QString text = allText(dialog);
    EXPECT_TRUE(text.contains(path)) << text.toStdString();
    EXPECT_TRUE(text.contains(u"1 local changes will be backed up, then this working folder will be removed."_s))
        << text.toStdString();
    EXPECT_TRUE(text.contains(u"1 ignored files (for example keys.env) are backed up too"_s)) << text.toStdString();
    EXPECT_TRUE(text.contains(u"Recovery copies are plain, unencrypted files"_s)) << text.toStdString();
    EXPECT_TRUE(text.contains(u"The branch and its commits stay in the repository."_s)) << text.toStdString();
    saveShot(dialog, u"remove-worktree-confirmation"_s);
    EXPECT_EQ(dialog->confirmButton()->objectName(), u"confirm-remove-worktree"_s);
    dialog->confirmButton()->click();
    // The window counts as running an operation (closing and quitting refuse) until it is done.
    bool sawWorking = false;
    ASSERT_TRUE(waitUntil(
        [&] {
            sawWorking = sawWorking || f.session->bloc().working;
            return !QFileInfo::exists(folder);
        },
        std::chrono::seconds(15)))
        << f.message().toStdString();
    EXPECT_TRUE(sawWorking);
    ASSERT_TRUE(waitUntil([&] { return !f.session->bloc().working; }));
    EXPECT_TRUE(f.message().isEmpty()) << f.message().toStdString();
    EXPECT_FALSE(f.repo.gitText({u"worktree"_s, u"list"_s}).contains(u"[feature]"_s));
    EXPECT_EQ(f.repo.gitText({u"rev-parse"_s, u"feature"_s}), f.repo.gitText({u"rev-parse"_s, u"main"_s}));
    EXPECT_EQ(f.recoveries().size(), 1) << "the removed worktree's copy is listed from the main worktree";

    // A worktree no longer listed is named, and nothing runs.
    f.page()->removeWorktree(folder + u"-elsewhere"_s);
    EXPECT_EQ(f.message(), u"This worktree is no longer listed. Refresh and try again."_s);
}

TEST(WorktreeActions, PruningKeepsAStrandedHeadOnABranchFirst)
{
    WorktreePage f;
    // Nothing stale yet: a sentence and no dialog.
    f.page()->showPruneDialog();
    ASSERT_TRUE(waitUntil([&] { return !f.message().isEmpty(); }));
    EXPECT_EQ(f.message(), u"No stale worktree metadata to prune."_s);
    EXPECT_EQ(shown<PruneWorktreesDialog>(f.window), nullptr);
    f.page()->page().setMessage(std::nullopt);

    // A detached worktree with a commit of its own, whose folder goes.
    const QString gone = f.repo.dir().path() + u"-lost"_s;
    f.repo.git({u"worktree"_s, u"add"_s, u"-q"_s, u"--detach"_s, gone});
    git(gone, {u"commit"_s, u"-q"_s, u"--allow-empty"_s, u"-m"_s, u"only here"_s});
    const QString lost = QString::fromUtf8(git(gone, {u"rev-parse"_s, u"HEAD"_s})).trimmed();
    QDir(gone).removeRecursively();
    f.reread();
    QString staleRow;
    for (const GitWorktree &worktree : (*f.page()->snapshot())->worktrees)
        if (worktree.prunable)
            staleRow = u"worktree-"_s + worktree.path;
    ASSERT_FALSE(staleRow.isEmpty());
    ASSERT_TRUE(waitUntil([&] { return f.sidebar()->row(staleRow) != nullptr; }));
    ASSERT_TRUE(f.sidebar()->act(staleRow, u"prune"_s));

    PruneWorktreesDialog *dialog = nullptr;
    ASSERT_TRUE(waitUntil([&] { return (dialog = shown<PruneWorktreesDialog>(f.window)) != nullptr; }));
    ASSERT_TRUE(waitUntil([&] { return !dialog->data().busy; }));
    ASSERT_EQ(dialog->data().stranded.size(), 1) << dialog->data().error.value_or(QString()).toStdString();
    EXPECT_FALSE(dialog->findChild<QPushButton *>(u"confirm-prune-worktrees"_s)->isEnabled());
    auto *field = dialog->findChild<QLineEdit *>(u"stranded-branch-0"_s);
    EXPECT_EQ(field->text(), u"recovered/"_s + QFileInfo(gone).fileName());
    saveShot(dialog, u"prune-worktrees-page"_s);
    dialog->findChild<QPushButton *>(u"stranded-keep-0"_s)->click();
    ASSERT_TRUE(waitUntil([&] { return dialog->data().mayPrune(); }))
        << dialog->data().error.value_or(QString()).toStdString();
    EXPECT_EQ(f.repo.gitText({u"rev-parse"_s, u"recovered/"_s + QFileInfo(gone).fileName()}), lost);

    dialog->findChild<QPushButton *>(u"confirm-prune-worktrees"_s)->click();
    ASSERT_TRUE(waitUntil([&] { return !f.repo.gitText({u"worktree"_s, u"list"_s}).contains(u"prunable"_s); }));
    ASSERT_TRUE(waitUntil([&] { return !f.session->bloc().working && !f.model().busy(); }));
    EXPECT_TRUE(f.message().isEmpty()) << f.message().toStdString();
    EXPECT_EQ(f.repo.gitText({u"cat-file"_s, u"-t"_s, lost}), u"commit"_s) << "no commit was lost";
}

TEST(WorktreeActions, TheMenusCloneIntoANewFolderAndTokensNeverShow)
{
    WorktreePage f;
    TestRepo source;
    const QString head = source.commitFile(u"b.txt"_s, "b\n", u"Source"_s);
    TempDir place;

    // A token in the address: warned about first, and never in the sentence that follows.
    f.page()->commands().trigger(WindowCommand::clone);
    CloneRepositoryDialog *dialog = nullptr;
    ASSERT_TRUE(waitUntil([&] { return (dialog = shown<CloneRepositoryDialog>(f.window)) != nullptr; }));
    QTest::keyClicks(dialog->urlField(), u"https://user:s3cret-token@127.0.0.1:9/x.git"_s);
    QTest::keyClicks(dialog->destinationField(), place.path() + u"/with-token"_s);
    dialog->findChild<QPushButton *>(u"clone-confirm"_s)->click();
    ConfirmActionDialog *warning = nullptr;
    ASSERT_TRUE(waitUntil([&] { return (warning = shown<ConfirmActionDialog>(f.window)) != nullptr; }));
    EXPECT_EQ(warning->confirmButton()->objectName(), u"confirm-clone-credentials"_s);
    const QString said = allText(warning);
    EXPECT_TRUE(said.contains(u"https://127.0.0.1:9/x.git"_s)) << said.toStdString();
    EXPECT_FALSE(said.contains(u"s3cret"_s)) << said.toStdString();
    warning->confirmButton()->click();
    ASSERT_TRUE(waitUntil([&] { return !f.message().isEmpty(); }, std::chrono::seconds(15)));
    EXPECT_FALSE(f.message().contains(u"s3cret"_s)) << f.message().toStdString();
    EXPECT_FALSE(f.page()->bannerText().contains(u"s3cret"_s));
    EXPECT_EQ(f.session->current().path, f.path) << "the window stays where it was";
    f.page()->page().setMessage(std::nullopt);

    // A relative destination is refused with a sentence.
    f.page()->commands().trigger(WindowCommand::clone);
    ASSERT_TRUE(waitUntil([&] { return (dialog = shown<CloneRepositoryDialog>(f.window)) != nullptr; }));
    QTest::keyClicks(dialog->urlField(), QUrl::fromLocalFile(source.path()).toString());
    QTest::keyClicks(dialog->destinationField(), u"relative/clone"_s);
    dialog->findChild<QPushButton *>(u"clone-confirm"_s)->click();
    ASSERT_TRUE(waitUntil([&] { return !f.message().isEmpty(); }));
    EXPECT_EQ(f.message(), u"Enter the destination as a full folder path."_s);
    f.page()->page().setMessage(std::nullopt);

    // A file:// address into a new folder opens the clone in this window.
    f.page()->commands().trigger(WindowCommand::clone);
    ASSERT_TRUE(waitUntil([&] { return (dialog = shown<CloneRepositoryDialog>(f.window)) != nullptr; }));
    const QString target = place.path() + u"/fresh"_s;
    QTest::keyClicks(dialog->urlField(), QUrl::fromLocalFile(source.path()).toString());
    QTest::keyClicks(dialog->destinationField(), target);
    saveShot(dialog, u"clone-repository-dialog"_s);
    dialog->findChild<QPushButton *>(u"clone-confirm"_s)->click();
    ASSERT_TRUE(waitUntil([&] { return f.session->current().path != f.path; }, std::chrono::seconds(15)))
        << f.message().toStdString();
    EXPECT_EQ(*f.session->current().path, QFileInfo(target).canonicalFilePath());
    EXPECT_EQ(QString::fromUtf8(git(target, {u"rev-parse"_s, u"HEAD"_s})).trimmed(), head);
}

TEST(WorktreeActions, SidebarPathsOpenHereAndAMovedProjectIsLocatedAgain)
{
    WorktreePage f;
    // The shown repository is not opened again; another worktree is.
    f.page()->openSidebarPath(f.path);
    EXPECT_FALSE(f.page()->page().page().working);
    const QString folder = f.repo.dir().path() + u"-side"_s;
    f.repo.git({u"worktree"_s, u"add"_s, u"-q"_s, u"-b"_s, u"side"_s, folder});
    f.page()->openSidebarPath(QFileInfo(folder).canonicalFilePath());
    ASSERT_TRUE(waitUntil([&] { return f.session->current().path == QFileInfo(folder).canonicalFilePath(); }));

    // A project whose folder moved: the folder picked for it is opened here.
    TestRepo other;
    other.commitFile(u"o.txt"_s, "o\n", u"Other"_s);
    runTask(f.workspace->open(other.path(), f.home()));
    const std::optional<ProjectProfile> known =
        f.workspace->projectForPath(QFileInfo(other.path()).canonicalFilePath());
    ASSERT_TRUE(known.has_value());
    const ProjectProfile project = *known;
    const QString moved = other.path() + u"-moved"_s;
    ASSERT_TRUE(QDir().rename(other.path(), moved));
    RepositoryActions actions = f.page()->actions();
    actions.pickFolder = [moved]() -> QCoro::Task<std::optional<QString>> { co_return moved; };
    f.page()->setActions(actions);
    ASSERT_TRUE(waitUntil([&] { return !f.page()->page().page().working; }));
    detach(f.page()->relocateProject(project.id));
    const QString canonical = QFileInfo(moved).canonicalFilePath();
    ASSERT_TRUE(waitUntil([&] { return f.session->current().path == canonical; }, std::chrono::seconds(15)))
        << f.message().toStdString();
    EXPECT_EQ(f.workspace->projects().find(project.id)->path, canonical);
    ASSERT_TRUE(QDir().rename(moved, other.path()));  // for the folder's own clean-up
}

// ---- making a clone lighter, with a Git of 2.44 or newer ----

std::optional<QString> newerGitFolder()
{
    const QString named = qEnvironmentVariable("QUORL_NEWER_GIT");
    if (!named.isEmpty() && QFileInfo(named + u"/bin/git"_s).isExecutable())
        return named;
    QDir cache(QStringLiteral(QUORL_NEWER_GIT_CACHE));
    QStringList builds = cache.entryList({u"quorl-git-*"_s}, QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name);
    for (auto it = builds.crbegin(); it != builds.crend(); ++it) {
        const QString folder = cache.filePath(*it);
        if (QFileInfo::exists(folder + u"/.complete"_s) && QFileInfo(folder + u"/bin/git"_s).isExecutable())
            return folder;
    }
    return std::nullopt;
}

QByteArray noise(int seed, int size)
{
    QByteArray bytes(size, Qt::Uninitialized);
    quint32 state = 2'654'435'761u * quint32(seed + 1);
    for (char &byte : bytes) {
        state = state * 1'664'525u + 1'013'904'223u;
        byte = char(state >> 24);
    }
    return bytes;
}

// The newer Git first on PATH for everything the window runs, restored afterwards.
struct NewerGitPath {
    NewerGitPath()
    {
        folder = newerGitFolder();
        saved = qgetenv("PATH");
        if (folder)
            qputenv("PATH", QFile::encodeName(*folder + u"/bin"_s) + ':' + saved);
    }
    ~NewerGitPath() { qputenv("PATH", saved); }
    std::optional<QString> folder;
    QByteArray saved;
};

// An origin that allows blob-less fetches, four versions of an incompressible file, and a full
// clone of it with a record of an interrupted run.
struct LighterOrigin {
    LighterOrigin()
    {
        origin = top.path() + u"/origin.git"_s;
        git(top.path(), {u"init"_s, u"-q"_s, u"--bare"_s, u"-b"_s, u"main"_s, origin});
        git(origin, {u"config"_s, u"uploadpack.allowFilter"_s, u"true"_s});
        git(origin, {u"config"_s, u"uploadpack.allowAnySHA1InWant"_s, u"true"_s});
        QByteArray history;
        for (int i = 0; i < 4; ++i) {
            const QByteArray when = QByteArray::number(1'767'225'600 + 60 * i) + " +0000\n";
            const QByteArray blob = noise(i, 60'000);
            history += "commit refs/heads/main\nmark :" + QByteArray::number(i + 1) + "\nauthor A <a@example.com> "
                       + when + "committer A <a@example.com> " + when + "data 2\nv" + QByteArray::number(i) + '\n'
                       + (i > 0 ? "from :" + QByteArray::number(i) + '\n' : QByteArray())
                       + "M 644 inline big.bin\ndata " + QByteArray::number(blob.size()) + '\n' + blob + '\n';
        }
        git(origin, {u"fast-import"_s, u"--quiet"_s}, history);
        clone = top.path() + u"/clone"_s;
        git(top.path(), {u"clone"_s, u"-q"_s, QUrl::fromLocalFile(origin).toString(), clone});
    }
    TempDir top;
    QString origin;
    QString clone;
};

struct LighterPage : NewerGitPath, LighterOrigin, DesktopFixture {
    LighterPage()
    {
        if (!folder)
            return;
        OpenRepositoryModel *opened = runTask(workspace->open(clone, home()));
        session = runTask(coordinator.open(WindowContext::repository(home(), opened->repository().path)));
        window = windows.windows().first();
        window->resize(1440, 900);
        EXPECT_TRUE(waitUntil([&] { return page() && page()->snapshot() && page()->snapshot()->has_value(); }));
    }
    RepositoryPage *page() const { return window->app()->page(); }
    WindowSession *session = nullptr;
    DesktopWindow *window = nullptr;
};

TEST(WorktreeActions, MakeLighterShowsEachStepFinishesAnInterruptedRunAndFreesSpace)
{
    LighterPage f;
    if (!f.folder)
        GTEST_SKIP() << "No Git 2.44 or newer is installed for the tests: scripts/setup-deps.sh builds one.";
    // A run that stopped before it wrote anything: the next one undoes it and converts.
    writeFile(f.clone + u"/.git/quorl-lighter.json"_s, R"({"remote":"origin","tips":[],"old":[],"created":[]})");

    f.page()->commands().trigger(WindowCommand::lighter);
    MakeLighterDialog *dialog = nullptr;
    ASSERT_TRUE(waitUntil([&] { return (dialog = shown<MakeLighterDialog>(f.window)) != nullptr; }));
    EXPECT_EQ(dialog->windowTitle(), u"Make clone lighter"_s);
    QList<LighterPhase> phases{dialog->data().phase};
    QList<LighterStep> steps;
    QObject::connect(&dialog->feature(), &QWBlocBase::published, dialog, [&phases, &steps, dialog] {
        if (phases.last() != dialog->data().phase)
            phases.append(dialog->data().phase);
        if (dialog->data().step && (steps.isEmpty() || steps.last() != *dialog->data().step))
            steps.append(*dialog->data().step);
    });
    ASSERT_TRUE(waitUntil([&] { return dialog->data().phase != LighterPhase::measuring; }, std::chrono::seconds(15)));
    ASSERT_EQ(dialog->data().phase, LighterPhase::ready) << dialog->data().error.value_or(QString()).toStdString();
    EXPECT_TRUE(dialog->data().analysis->interrupted);
    QPushButton *finish = shownButton(dialog, u"make-lighter-start"_s);
    ASSERT_NE(finish, nullptr);
    EXPECT_EQ(finish->text(), u"Finish"_s);
    finish->click();
    EXPECT_TRUE(f.session->bloc().working) << "closing and quitting refuse while it runs";
    ASSERT_TRUE(waitUntil(
        [&] { return dialog->data().phase == LighterPhase::done || dialog->data().phase == LighterPhase::failed; },
        std::chrono::seconds(60)));
    ASSERT_EQ(dialog->data().phase, LighterPhase::done) << dialog->data().error.value_or(QString()).toStdString();
    EXPECT_EQ(phases, (QList<LighterPhase>{LighterPhase::measuring, LighterPhase::ready, LighterPhase::running,
                                           LighterPhase::done}));
    EXPECT_EQ(steps, (QList<LighterStep>{LighterStep::fetching, LighterStep::packing, LighterStep::verifying,
                                         LighterStep::downloading, LighterStep::removing}));
    EXPECT_FALSE(f.session->bloc().working);
    EXPECT_LT(dialog->data().result->after, dialog->data().result->before);
    EXPECT_FALSE(QFileInfo::exists(f.clone + u"/.git/quorl-lighter.json"_s));
    EXPECT_EQ(QString::fromUtf8(git(f.clone, {u"config"_s, u"remote.origin.promisor"_s})).trimmed(), u"true"_s);
    saveShot(dialog, u"make-lighter-page-done"_s);
    shownButton(dialog, u"make-lighter-close"_s)->click();
    ASSERT_TRUE(waitUntil([&] { return shown<MakeLighterDialog>(f.window) == nullptr; }));

    // Measured again, the clone is partial already.
    f.page()->commands().trigger(WindowCommand::lighter);
    ASSERT_TRUE(waitUntil([&] { return (dialog = shown<MakeLighterDialog>(f.window)) != nullptr; }));
    ASSERT_TRUE(waitUntil([&] { return dialog->data().phase == LighterPhase::ready; }, std::chrono::seconds(15)));
    EXPECT_TRUE(dialog->data().analysis->partial);
    EXPECT_TRUE(allText(dialog).contains(u"This clone already keeps earlier file versions on origin"_s));
    shownButton(dialog, u"make-lighter-close"_s)->click();
}

}  // namespace
}  // namespace worktree_actions_tests
