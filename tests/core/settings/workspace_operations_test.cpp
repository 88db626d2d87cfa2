/*
 * Exercises a GitWorkspace against a real settings file in a temporary folder, and in later tests
 * against real Git repositories. Most tests write a JSON document to that file, load a store from
 * it, run an edit to completion, then compare three views: the store's memory, the document read
 * back from disk, and the count of change signals. The document must be written before the store
 * is loaded, since loading is what reads it. Refused edits are checked by their exact message and,
 * in many cases, by the file's bytes staying the same.
 */
#include "core/composition/core_services.h"
#include "core/git/git_failure.h"
#include "core/git/git_service.h"
#include "core/settings/git_workspace.h"
#include "core/storage/atomic_file.h"
#include "core/storage/secure_file.h"
#include "core/storage/settings_json.h"
#include "settings_test_support.h"
#include "support/git_repo.h"
#include "support/run_task.h"
#include "support/temp_dir.h"

#include <QDir>
#include <QFileInfo>

using namespace quorl;
using namespace Qt::StringLiterals;

namespace {

// GoogleTest builds a new fixture object for each test, so the temporary folder, the core services
// and the signal count start afresh. Member order matters: the file path is built from the folder,
// the service reference comes from the core, and the workspace, which is given pointers to both
// the service and the backups, is declared after them so that it is destroyed first.
class Workspaces : public ::testing::Test {
protected:
    test::TempDir dir;
    CoreServices core;
    GitService &service = core.git();
    QString file = dir.file(u"quorl/settings.secure"_s);
    std::unique_ptr<GitWorkspace> workspace;
    int notified = 0;

    // Builds a store on the current file and loads it. A second call within a test works as a
    // restart: it replaces the old store, so references and models obtained from the earlier one
    // must not be used afterwards. The signal count carries on across calls.
    GitWorkspace &loaded()
    {
        // Models that read nothing, so the store's own bookkeeping is what the tests see.
        OpenRepositoryModelFactory models = [](GitService *service, const GitRepository &repository,
                                               bool active) -> OpenRepositoryModel * {
            return new StaticRepositoryModel(service, repository, active);
        };
        workspace = std::make_unique<GitWorkspace>(&service, &core.backups(), file, std::move(models));
        // Connected before loading, so a signal sent by the load itself would be counted too. The
        // tests that expect exactly 0 or 1 notifications therefore also rely on loading staying
        // silent.
        QObject::connect(workspace.get(), &GitWorkspace::changed, [this] { ++notified; });
        test::runTask(workspace->load());
        return *workspace;
    }
    // Replaces the whole file behind the store's back. A store that is already loaded keeps its
    // own memory, so the change shows only after the next loaded().
    void storeDocument(const Json &document)
    {
        makePrivateFolder(dir.file(u"quorl"_s));
        SecureFile(file, u"preferences"_s).writeNow(QString::fromUtf8(dumpJson(document)));
    }
    // Decrypts and parses the file anew on each call, so it shows what has really been written and
    // not what the store holds in memory.
    Json stored() const
    {
        return settings_json::parseDocument(SecureFile(file, u"preferences"_s).readNow().value().toUtf8());
    }
    // The raw file differs after each write even if the document is the same, as the repeated link
    // further down shows. Equal bytes before and after a step thus mean that nothing was written
    // at all, which is stronger than comparing documents.
    QByteArray bytes() const { return readWholeFile(file); }
    QStringList storedWorkspaceIds() const
    {
        QStringList ids;
        // Kept in a local because indexing yields a reference into the document; looping over
        // stored()["workspaces"] directly could leave the loop reading a temporary that is already
        // destroyed.
        const Json document = stored();
        for (const Json &workspace : document["workspaces"])
            ids.append(fromStd(workspace["id"].get<std::string>()));
        return ids;
    }
    // A catalog with two projects: "p1" listed in "default", "p2" in no workspace.
    GitWorkspace &withProjects()
    {
        // Unlike the three workspaces a store starts with when there is no file, this catalog has
        // just two. Their order counts: later code reaches "default" as index 0 and "work" as
        // index 1.
        Json document = Json::parse(R"({"schemaVersion":2,"lastWorkspaceId":"default",
          "workspaces":[
            {"id":"default","name":"Personal","color":1,"projects":[{"projectId":"p1","path":"/src/one"}],"accountIds":[]},
            {"id":"work","name":"Work","color":2,"projects":[],"accountIds":[]}],
          "projects":[{"id":"p1","name":"one","path":"/src/one","commonDir":"/src/one/.git"},
                      {"id":"p2","name":"two","path":"/src/two","commonDir":"/src/two/.git"}],
          "accounts":[]})");
        storeDocument(document);
        return loaded();
    }
    // Reads the order from memory. An unknown id would not fail here, because profile() answers
    // with the fallback workspace instead.
    QStringList memberIds(const QString &workspaceId) const
    {
        QStringList ids;
        for (const WorkspaceProject &member : workspace->profile(workspaceId).projects)
            ids.append(member.projectId);
        return ids;
    }
};

}  // namespace

TEST_F(Workspaces, CreateChecksTheNameBeforeAnythingIsQueued)
{
    GitWorkspace &store = loaded();
    const QString eighty(80, u'n');
    // The argument is 83 characters long: two spaces, eighty letters and a tab. It passes because
    // the name is trimmed before its length is measured, which leaves exactly the limit of 80.
    const WorkspaceProfile created = test::runTask(store.createWorkspace(u"  "_s + eighty + u"\t"_s, 0xFF112233u));
    EXPECT_EQ(created.name, eighty);
    EXPECT_TRUE(created.id.startsWith(u"workspace-"_s));
    EXPECT_EQ(store.workspaces().keys().last(), created.id);
    EXPECT_EQ(store.profile(created.id), created);
    EXPECT_EQ(storedWorkspaceIds().last(), created.id);
    EXPECT_EQ(notified, 1);

    const QByteArray before = bytes();
    // One character over the limit, only blanks, and a null string: after trimming, the last two
    // are both empty and get the same sentence as the name that is too long.
    for (const QString &name : {QString(81, u'n'), u"   "_s, QString()}) {
        EXPECT_EQ(test::messageOf<FormatError>([&] { test::runTask(store.createWorkspace(name, 1)); }),
                  u"Enter a workspace name (1–80 characters)."_s);
        EXPECT_EQ(test::messageOf<FormatError>([&] { test::runTask(store.updateWorkspace(u"work"_s, name, 1)); }),
                  u"Enter a workspace name (1–80 characters)."_s);
    }
    EXPECT_EQ(bytes(), before);
    // No write is pending either, so the name was refused before the edit joined the queue and not
    // when its turn came.
    EXPECT_FALSE(store.writing());

    // Made in one go, two workspaces still get ids of their own.
    QCoro::Task<WorkspaceProfile> first = store.createWorkspace(u"A"_s, 1);
    // QCoro tasks start running when the coroutine is called, so both creations are under way
    // before either is waited for. An id drawn from something shared at that moment, such as the
    // current number of workspaces, could come out twice.
    QCoro::Task<WorkspaceProfile> second = store.createWorkspace(u"B"_s, 1);
    EXPECT_NE(test::runTask(std::move(first)).id, test::runTask(std::move(second)).id);
    // Three workspaces from the start, the eighty-letter one, then A and B make 6; the refused
    // names added none.
    EXPECT_EQ(store.workspaces().size(), 6);
}

TEST_F(Workspaces, UpdateAndRemoveRefuseWithTheirSentences)
{
    GitWorkspace &store = loaded();
    test::runTask(store.updateWorkspace(u"work"_s, u" Day job "_s, 0xFF000001u));
    EXPECT_EQ(store.profile(u"work"_s).name, u"Day job"_s);
    EXPECT_EQ(store.profile(u"work"_s).color, 0xFF000001u);

    const QByteArray before = bytes();
    EXPECT_EQ(test::messageOf<StateError>([&] { test::runTask(store.updateWorkspace(u"gone"_s, u"X"_s, 1)); }),
              u"Workspace no longer exists."_s);
    EXPECT_EQ(test::messageOf<StateError>([&] { test::runTask(store.removeWorkspace(u"gone"_s)); }),
              u"Workspace no longer exists."_s);
    EXPECT_EQ(bytes(), before);

    // Three workspaces shrink to one in two steps. The third removal names a workspace that
    // exists, so it is refused for being the last one and gets a different sentence from that of
    // an unknown id.
    test::runTask(store.removeWorkspace(u"work"_s));
    test::runTask(store.removeWorkspace(u"open-source"_s));
    EXPECT_EQ(test::messageOf<StateError>([&] { test::runTask(store.removeWorkspace(u"default"_s)); }),
              u"Keep at least one workspace. Create another first."_s);
    EXPECT_EQ(store.workspaces().keys(), QStringList{u"default"_s});
    EXPECT_EQ(storedWorkspaceIds(), QStringList{u"default"_s});
}

TEST_F(Workspaces, RemovingTheSelectedWorkspaceTakesItsChatLinksAndSelectsTheFirst)
{
    // The removed workspace is also the selected one, so the selection has to move. Link A belongs
    // to it, B to the other workspace, and C names none, which tests where a link without a
    // workspace ends up.
    Json document = Json::parse(R"({"schemaVersion":2,"lastWorkspaceId":"work",
      "workspaces":[{"id":"default","name":"P","color":1,"projects":[],"accountIds":[]},
                    {"id":"work","name":"W","color":1,"projects":[],"accountIds":[]}],
      "projects":[],"accounts":[],
      "chatLinks":[{"cwd":"/a","title":"A","url":"u1","workspaceId":"work"},
                   {"cwd":"/b","title":"B","url":"u2","workspaceId":"default"},
                   {"cwd":"/c","title":"C","url":"u3"}]})");
    storeDocument(document);
    GitWorkspace &store = loaded();
    test::runTask(store.removeWorkspace(u"work"_s));
    EXPECT_EQ(store.lastWorkspaceId(), u"default"_s);
    EXPECT_EQ(stored()["lastWorkspaceId"], "default");
    EXPECT_EQ(store.chatLinks().size(), 2);
    // A is gone and B has moved up to the front. C survives and is stored under "default": had it
    // been counted towards the workspace selected in the document, "work", the removal would have
    // taken it as well.
    EXPECT_EQ(store.chatLinks().first().title, u"B"_s);
    ASSERT_EQ(stored()["chatLinks"].size(), 2u);
    EXPECT_EQ(stored()["chatLinks"][0]["title"], "B");
    EXPECT_EQ(stored()["chatLinks"][1]["workspaceId"], "default");
}

TEST_F(Workspaces, SelectingSavesAndIgnoresUnknownIds)
{
    GitWorkspace &store = loaded();
    test::runTask(store.selectWorkspace(u"work"_s));
    EXPECT_EQ(store.lastWorkspaceId(), u"work"_s);
    EXPECT_EQ(stored()["lastWorkspaceId"], "work");
    const QByteArray before = bytes();
    // Unlike the edits, selecting an unknown id raises no error: the selection stays and nothing
    // is written.
    test::runTask(store.selectWorkspace(u"gone"_s));
    EXPECT_EQ(store.lastWorkspaceId(), u"work"_s);
    EXPECT_EQ(bytes(), before);
    EXPECT_EQ(store.fallbackWorkspaceId(), u"work"_s);
    // Looking up an unknown id yields the fallback workspace, here the selected one, and not an
    // empty profile. Callers who need to know whether an id exists cannot tell from profile()
    // alone unless they compare the returned id.
    EXPECT_EQ(store.profile(u"gone"_s).id, u"work"_s);
}

TEST_F(Workspaces, LinkUnlinkAndMoveRefuseWithTheirSentences)
{
    GitWorkspace &store = withProjects();
    const QByteArray before = bytes();
    const struct {
        const char *what;
        // Each operation is wrapped in a function because calling it would already start the task.
        // This way it starts only when its row runs, inside the block that catches the error.
        std::function<QCoro::Task<>()> run;
        QString message;
    } rows[] = {
        {"link to a gone workspace", [&] { return store.linkProject(u"gone"_s, u"p1"_s); }, u"Workspace no longer exists."_s},
        {"link a gone project", [&] { return store.linkProject(u"work"_s, u"gone"_s); }, u"Project no longer exists."_s},
        {"unlink from a gone workspace", [&] { return store.unlinkProject(u"gone"_s, u"p1"_s); },
         u"Workspace no longer exists."_s},
        {"unlink a gone project", [&] { return store.unlinkProject(u"default"_s, u"gone"_s); },
         u"Project no longer exists."_s},
        {"unlink an unlisted project", [&] { return store.unlinkProject(u"work"_s, u"p1"_s); },
         u"Project is no longer linked to this workspace."_s},
        {"move in a gone workspace", [&] { return store.moveProject(u"gone"_s, u"p1"_s, 1); },
         u"Workspace no longer exists."_s},
        {"move an unlisted project", [&] { return store.moveProject(u"work"_s, u"p1"_s, 1); },
         u"Project is no longer linked to this workspace."_s},
    };
    for (const auto &row : rows)
        EXPECT_EQ(test::messageOf<StateError>([&] { test::runTask(row.run()); }), row.message) << row.what;
    EXPECT_EQ(bytes(), before);
    EXPECT_EQ(notified, 0);

    test::runTask(store.linkProject(u"work"_s, u"p2"_s));
    // Only the project id was passed in; the membership's folder is filled in from the catalog
    // entry of "p2".
    EXPECT_EQ(store.profile(u"work"_s).projects,
              (QList<WorkspaceProject>{WorkspaceProject{.projectId = u"p2"_s, .path = u"/src/two"_s}}));
    // Linking what is listed already changes nothing but still writes and notifies.
    const QByteArray linked = bytes();
    const Json document = stored();
    test::runTask(store.linkProject(u"work"_s, u"p2"_s));
    EXPECT_EQ(store.profile(u"work"_s).projects.size(), 1);
    // The bytes differ although the document is equal, so the file was written again. Together
    // with the first link this makes the 2 notifications expected below.
    EXPECT_NE(bytes(), linked);
    EXPECT_EQ(stored(), document);
    EXPECT_EQ(notified, 2);

    test::runTask(store.unlinkProject(u"work"_s, u"p2"_s));
    EXPECT_TRUE(store.profile(u"work"_s).projects.isEmpty());
    EXPECT_TRUE(store.projects().contains(u"p2"_s)) << "the project stays in the catalog";
}

TEST_F(Workspaces, MovingAProjectIsClampedToTheEnds)
{
    GitWorkspace &store = withProjects();
    test::runTask(store.linkProject(u"default"_s, u"p2"_s));
    Json document = stored();
    document["projects"].push_back(Json{{"id", "p3"}, {"name", "three"}, {"path", "/src/three"}, {"commonDir", ""}});
    // "p3" is added through the file, both to the catalog and to the workspace's list, to give
    // three members. The reload that follows destroys the store behind the reference above, which
    // is why the loop goes through the workspace member.
    document["workspaces"][0]["projects"].push_back(Json{{"projectId", "p3"}, {"path", "/src/three"}});
    storeDocument(document);
    loaded();
    // The rows build on each other: each starts from the order the previous one left. From p1, p2,
    // p3, moving p1 by -1 stays at index 0 and p3 by 1 stays at index 2. Later p2 goes from index
    // 0 by 10, which is clamped to 2, and then by -10 back to 0. Reordering the rows would change
    // the expected lists.
    const struct {
        QString projectId;
        int offset;
        QStringList order;
    } rows[] = {
        {u"p1"_s, -1, {u"p1"_s, u"p2"_s, u"p3"_s}},
        {u"p3"_s, 1, {u"p1"_s, u"p2"_s, u"p3"_s}},
        {u"p1"_s, 1, {u"p2"_s, u"p1"_s, u"p3"_s}},
        {u"p2"_s, 10, {u"p1"_s, u"p3"_s, u"p2"_s}},
        {u"p2"_s, -10, {u"p2"_s, u"p1"_s, u"p3"_s}},
        {u"p3"_s, 0, {u"p2"_s, u"p1"_s, u"p3"_s}},
    };
    for (const auto &row : rows) {
        test::runTask(workspace->moveProject(u"default"_s, row.projectId, row.offset));
        EXPECT_EQ(memberIds(u"default"_s), row.order) << row.projectId.toStdString() << " by " << row.offset;
    }
    QStringList storedOrder;
    const Json written = stored();
    for (const Json &member : written["workspaces"][0]["projects"])
        storedOrder.append(fromStd(member["projectId"].get<std::string>()));
    EXPECT_EQ(storedOrder, rows[5].order);
}

TEST_F(Workspaces, AnEditQueuedBehindARemovalSeesIt)
{
    GitWorkspace &store = withProjects();
    // Both edits are started before either is waited for, while the link's target was still there
    // when the removal was asked for. The link has to be judged by the state the removal leaves; a
    // check made against the earlier state would link into a workspace that is gone.
    QCoro::Task<> removal = store.removeWorkspace(u"work"_s);
    QCoro::Task<> link = store.linkProject(u"work"_s, u"p2"_s);
    test::runTask(std::move(removal));
    EXPECT_EQ(test::messageOf<StateError>([&] { test::runTask(std::move(link)); }), u"Workspace no longer exists."_s);
}

TEST_F(Workspaces, AReadOnlyStoreRefusesEveryEdit)
{
    // The other documents here use version 2. With version 3 the store loads as read-only, shows
    // its three starting workspaces and explains itself in a notice, which is also the text of the
    // error for each refused edit.
    storeDocument(Json{{"schemaVersion", 3}});
    GitWorkspace &store = loaded();
    ASSERT_TRUE(store.readOnly());
    const QByteArray before = bytes();
    const QString notice = store.notice().value();
    // Both edits would be valid on a writable store, as "work" exists and "X" is an acceptable
    // name, so the read-only state is the one reason left to refuse them. The element type is
    // spelled out because each lambda has a type of its own.
    for (const std::function<QCoro::Task<>()> &edit : std::initializer_list<std::function<QCoro::Task<>()>>{
             [&] { return store.updateWorkspace(u"work"_s, u"X"_s, 1); },
             [&] { return store.removeWorkspace(u"work"_s); },
         })
        EXPECT_EQ(test::messageOf<StateError>([&] { test::runTask(edit()); }), notice);
    EXPECT_EQ(store.workspaces().size(), 3);
    EXPECT_EQ(store.profile(u"work"_s).name, u"Work"_s);
    EXPECT_EQ(bytes(), before);
    EXPECT_EQ(notified, 0);
}

TEST_F(Workspaces, AttachingMergesDuplicatesOfOneRepository)
{
    // "old" is the repository under an earlier folder, "kept" under its common Git folder.
    Json document = Json::parse(R"({"schemaVersion":2,"lastWorkspaceId":"default",
      "workspaces":[
        {"id":"default","name":"P","color":1,"projects":[{"projectId":"old","path":"/moved/repo"}],"accountIds":[]},
        {"id":"work","name":"W","color":1,"projects":[
            {"projectId":"other","path":"/o"},
            {"projectId":"old","path":"/old/repo","identityId":"account-1","ciAccountId":"account-2","transportId":"ssh"}],
         "accountIds":[]},
        {"id":"both","name":"B","color":1,"projects":[{"projectId":"kept","path":"/repo"},{"projectId":"old","path":"/old/repo"}],"accountIds":[]}],
      "projects":[
        {"id":"old","name":"old name","path":"/repo","commonDir":""},
        {"id":"other","name":"other","path":"/o","commonDir":"/o/.git"},
        {"id":"kept","name":"kept name","path":"/elsewhere","commonDir":"/repo/.git"}],
      "accounts":[]})");
    storeDocument(document);
    GitWorkspace &store = loaded();
    // Stops here if the document was rejected, since the comparisons below would then be about the
    // starting workspaces and not about the merge.
    ASSERT_FALSE(store.readOnly()) << store.notice().value_or(QString()).toStdString();
    const QByteArray before = bytes();

    // Two catalog entries match this repository: "old" by its folder /repo, having no common Git
    // folder recorded, and "kept" by /repo/.git. The match on the common Git folder wins, and that
    // entry keeps its own name and folder even though its folder is not the one being attached.
    const ProjectProfile project =
        store.attachRepository(GitRepository{u"/repo"_s, u"/repo/.git"_s, u"/repo/.git"_s}, u"default"_s);
    EXPECT_EQ(project, (ProjectProfile{u"kept"_s, u"kept name"_s, u"/elsewhere"_s, u"/repo/.git"_s}));
    EXPECT_EQ(store.projects().keys(), (QStringList{u"other"_s, u"kept"_s}));
    // "default" listed only the duplicate: the kept project takes its place at the end, at the
    // repository's folder.
    EXPECT_EQ(store.profile(u"default"_s).projects,
              (QList<WorkspaceProject>{WorkspaceProject{.projectId = u"kept"_s, .path = u"/repo"_s}}));
    // "work" keeps the duplicate's folder and choices.
    EXPECT_EQ(store.profile(u"work"_s).projects,
              (QList<WorkspaceProject>{WorkspaceProject{.projectId = u"other"_s, .path = u"/o"_s},
                                       WorkspaceProject{u"kept"_s, u"/old/repo"_s, u"account-1"_s, u"account-2"_s, u"ssh"_s}}));
    // "both" keeps its own membership and loses the other.
    EXPECT_EQ(store.profile(u"both"_s).projects,
              (QList<WorkspaceProject>{WorkspaceProject{.projectId = u"kept"_s, .path = u"/repo"_s}}));
    EXPECT_EQ(bytes(), before) << "attaching changes memory only";
    EXPECT_EQ(notified, 0);

    // Attaching is a plain call that throws directly, with no task to run. Its sentence has no
    // full stop, unlike that of the queued edits, and open() fails with the same text, so the
    // comparison must match exactly.
    EXPECT_EQ(test::messageOf<StateError>([&] {
                  store.attachRepository(GitRepository{u"/x"_s, u"/x/.git"_s, u"/x/.git"_s}, u"gone"_s);
              }),
              u"Workspace no longer exists"_s);
}

TEST_F(Workspaces, AttachingANewRepositoryNeverTakesAnotherProjectsId)
{
    GitWorkspace &store = loaded();
    const GitRepository repository{u"/new/repo"_s, u"/new/repo/.git"_s, u"/new/repo/.git"_s};
    const ProjectProfile first = store.attachRepository(repository, u"work"_s);
    // The id is computed from the common Git folder, so the same repository leads to the same id
    // again. That is what makes the clash below possible.
    EXPECT_EQ(first.id, GitWorkspace::projectIdOf(u"/new/repo/.git"_s));
    EXPECT_EQ(first.name, u"repo"_s);
    EXPECT_EQ(store.profile(u"work"_s).projects,
              (QList<WorkspaceProject>{WorkspaceProject{.projectId = first.id, .path = u"/new/repo"_s}}));

    // The project was relocated: its id stays while its folders change. A new clone at the old
    // place gets an id of its own instead of overwriting it.
    Json document = store.preferencesDocument();
    // The document comes from the store's memory because attaching has not written anything to the
    // file. The catalog began empty, so index 0 is the project just attached.
    document["projects"][0]["path"] = "/moved/repo";
    document["projects"][0]["commonDir"] = "/moved/repo/.git";
    storeDocument(document);
    GitWorkspace &again = loaded();
    const ProjectProfile second = again.attachRepository(repository, u"default"_s);
    // The derived id is already held by the relocated project, so the new clone must get another
    // one of the same 24-character form. Reusing it would overwrite the moved project's entry.
    EXPECT_NE(second.id, first.id);
    EXPECT_EQ(second.id.size(), 24);
    EXPECT_EQ(again.projects().find(first.id)->path, u"/moved/repo"_s);
    EXPECT_EQ(again.projects().size(), 2);
}

namespace {

// A test repository and the path Git reports for it.
struct Repo {
    test::TestRepo repo;
    // Canonical because the temporary folder may be reached through a symbolic link, while Git
    // reports the resolved path. It must stay declared after the repository, whose path it is
    // computed from. The first commit gives the later worktree test something to check out.
    QString top;
    Repo() : top(QFileInfo(repo.path()).canonicalFilePath()) { repo.commitFile(u"a.txt"_s, "a\n", u"first"_s); }
};

}  // namespace

TEST_F(Workspaces, OpeningKeepsOneModelPerFolderAndTheRecentListShort)
{
    Json document = Json::parse(R"({"schemaVersion":2,"lastWorkspaceId":"default",
      "workspaces":[{"id":"default","name":"P","color":1,"projects":[],"accountIds":[]}],"projects":[],"accounts":[]})");
    for (int i = 0; i < 20; ++i)
        document["recent"].push_back("/earlier/" + std::to_string(i));
    storeDocument(document);
    GitWorkspace &store = loaded();
    Repo first;
    first.repo.write(u"sub/b.txt"_s, "b\n");

    // Opens a subfolder, yet the model, the recent entry and the project all carry the
    // repository's top folder. Without that step, each subfolder would get a model of its own.
    OpenRepositoryModel *model = test::runTask(store.open(first.repo.path() + u"/sub"_s, u"default"_s));
    ASSERT_NE(model, nullptr);
    EXPECT_EQ(model->repository().path, first.top);
    EXPECT_TRUE(model->active());
    // The cast holds because the factory in loaded() creates only this type.
    EXPECT_EQ(static_cast<StaticRepositoryModel *>(model)->refreshCount(), 1);
    EXPECT_EQ(store.recent().size(), 20);
    EXPECT_EQ(store.recent().first(), first.top);
    EXPECT_EQ(store.recent().last(), u"/earlier/18"_s);
    const std::optional<ProjectProfile> project = store.projectForPath(first.top);
    ASSERT_TRUE(project.has_value());
    EXPECT_EQ(project->commonDir, first.top + u"/.git"_s);
    EXPECT_EQ(stored()["recent"][0], toStd(first.top));
    EXPECT_EQ(stored()["projects"].size(), 1u);

    Repo second;
    test::runTask(store.open(second.repo.path(), u"default"_s));
    // Opening a folder again returns the very same model and moves its recent entry to the front
    // instead of adding another.
    EXPECT_EQ(test::runTask(store.open(first.top, u"default"_s)), model);
    EXPECT_EQ(store.models().size(), 2);
    EXPECT_EQ(store.recent().mid(0, 2), (QStringList{first.top, second.top}));
    EXPECT_EQ(store.recent().count(first.top), 1);
    EXPECT_EQ(store.profile(u"default"_s).projects.size(), 2);

    // Failures of Git pass through and change nothing.
    const QStringList recent = store.recent();
    // The temporary folder itself is not a repository, so Git's own error comes through. This
    // relies on the folder not lying inside some other repository, as Git searches upwards.
    EXPECT_THROW(test::runTask(store.open(dir.path(), u"default"_s)), GitFailure);
    EXPECT_EQ(test::messageOf<StateError>([&] { test::runTask(store.open(second.top, u"gone"_s)); }),
              u"Workspace no longer exists"_s);
    EXPECT_EQ(store.recent(), recent);
}

TEST_F(Workspaces, ActivePathsDecideWhichModelsLiveUpdate)
{
    GitWorkspace &store = loaded();
    Repo shown, hidden;
    // Set before a model exists for either folder: the store remembers the paths and applies them
    // when the models are created. The later call changes the models that are already open.
    store.setActiveRepositories({shown.top});
    OpenRepositoryModel *one = test::runTask(store.open(shown.top, u"default"_s, false));
    OpenRepositoryModel *two = test::runTask(store.open(hidden.top, u"default"_s, false));
    EXPECT_TRUE(one->active());
    EXPECT_FALSE(two->active());
    store.setActiveRepositories({hidden.top});
    EXPECT_FALSE(one->active());
    EXPECT_TRUE(two->active());
    EXPECT_EQ(*store.activePaths(), QSet<QString>{hidden.top});

    // Lets writes still under way finish, so that the final look at the file sees both opened
    // folders.
    EXPECT_TRUE(test::waitUntil([&] { return !store.writing(); }));
    test::runTask(store.shutdown());
    // The model object is still read after shutdown, so shutting down disposes of it without
    // destroying it at once. The Git service is closed along the way, although the core services
    // own it.
    EXPECT_TRUE(static_cast<StaticRepositoryModel *>(one)->disposed());
    EXPECT_TRUE(service.isClosed());
    EXPECT_EQ(stored()["recent"].size(), 2u);
}

TEST_F(Workspaces, FindsTheProjectOfAFolder)
{
    GitWorkspace &store = withProjects();
    EXPECT_EQ(store.projectForPath(std::nullopt), std::nullopt);
    EXPECT_EQ(store.projectForPath(u"/src/one"_s)->id, u"p1"_s);
    EXPECT_EQ(store.projectForPath(u"/unknown"_s), std::nullopt);

    // By a membership's folder, and by the common Git folder of the model open at the folder.
    Repo repo;
    const QString linked = dir.file(u"linked"_s);
    // A linked worktree has its own folder but shares the main repository's common Git folder.
    // That shared folder is what ties both to one project, and it is known for this path only once
    // a model is open there.
    repo.repo.git({u"worktree"_s, u"add"_s, u"-q"_s, linked});
    test::runTask(store.open(repo.top, u"work"_s));
    const QString projectId = store.projectForPath(repo.top)->id;
    EXPECT_EQ(store.projectForPath(linked), std::nullopt) << "nothing open there yet";
    test::runTask(store.open(linked, u"work"_s));
    EXPECT_EQ(store.projectForPath(QFileInfo(linked).canonicalFilePath())->id, projectId);
    EXPECT_EQ(store.projects().size(), 3) << "a linked worktree is the same project";

    Json document = store.preferencesDocument();
    // The catalog still has "p2" at /src/two, so only this membership's folder can lead from
    // /checkouts/two to the project.
    document["workspaces"][1]["projects"] = {Json{{"projectId", "p2"}, {"path", "/checkouts/two"}}};
    storeDocument(document);
    EXPECT_EQ(loaded().projectForPath(u"/checkouts/two"_s)->id, u"p2"_s);
}

TEST_F(Workspaces, RelocatingAProjectMovesItsStaleFolders)
{
    Repo moved;
    const QString living = dir.file(u"living-worktree"_s);
    QDir().mkpath(living);
    Json document = Json::parse(R"({"schemaVersion":2,"lastWorkspaceId":"default",
      "workspaces":[
        {"id":"default","name":"P","color":1,"projects":[{"projectId":"p1","path":"/gone/repo"}],"accountIds":[]},
        {"id":"work","name":"W","color":1,"projects":[{"projectId":"p1","path":"/gone/other-worktree"},{"projectId":"p2","path":"/src/two"}],"accountIds":[]}],
      "projects":[{"id":"p1","name":"one","path":"/gone/repo","commonDir":"/gone/repo/.git"},
                  {"id":"p2","name":"two","path":"/src/two","commonDir":"/src/two/.git"}],
      "accounts":[],"recent":["/a","/gone/repo","/b"],
      "chatLinks":[{"cwd":"/gone/repo","title":"T","url":"u","workspaceId":"work"},{"cwd":"/keep","title":"K","url":"u","workspaceId":"work"}]})");
    // Added separately because its path is known only at run time. It is a second membership of
    // the same project, whose folder does exist, unlike the /gone ones.
    document["workspaces"][0]["projects"].push_back(Json{{"projectId", "p1"}, {"path", toStd(living)}});
    storeDocument(document);
    GitWorkspace &store = loaded();

    EXPECT_EQ(test::messageOf<StateError>([&] { test::runTask(store.relocateProject(u"gone"_s, moved.top)); }),
              u"Project no longer exists."_s);
    EXPECT_THROW(test::runTask(store.relocateProject(u"p1"_s, dir.file(u"nowhere"_s))), GitFailure);

    // The id and name stay; only the folder and the common Git folder change. Memberships of this
    // project whose folder is missing move along, even /gone/other-worktree, which was never the
    // project's main folder.
    const ProjectProfile record = test::runTask(store.relocateProject(u"p1"_s, moved.top));
    EXPECT_EQ(record, (ProjectProfile{u"p1"_s, u"one"_s, moved.top, moved.top + u"/.git"_s}));
    EXPECT_EQ(*store.projects().find(u"p1"_s), record);
    EXPECT_EQ(store.profile(u"default"_s).projects[0].path, moved.top);
    EXPECT_EQ(store.profile(u"default"_s).projects[1].path, living) << "a folder that exists keeps its place";
    EXPECT_EQ(store.profile(u"work"_s).projects[0].path, moved.top);
    EXPECT_EQ(store.profile(u"work"_s).projects[1].path, u"/src/two"_s);
    // Just the entry for the old folder is rewritten, in place. /a and /b do not belong to the
    // project, so they keep both their text and their position.
    EXPECT_EQ(store.recent(), (QStringList{u"/a"_s, moved.top, u"/b"_s}));
    EXPECT_EQ(store.chatLinks()[0].cwd, moved.top);
    EXPECT_EQ(store.chatLinks()[1].cwd, u"/keep"_s);
    EXPECT_EQ(stored(), store.preferencesDocument());

    // Another project's folder is refused with that project's name.
    Repo other;
    test::runTask(store.open(other.top, u"work"_s));
    const QString otherName = store.projectForPath(other.top)->name;
    // Accepting this would leave two catalog entries for one repository, so the target is refused
    // with the name of the project that holds it.
    EXPECT_EQ(test::messageOf<StateError>([&] { test::runTask(store.relocateProject(u"p2"_s, other.top)); }),
              other.top + u" already belongs to the project "_s + otherName + u". Remove the missing project instead."_s);
}

TEST_F(Workspaces, RelocationWaitsForTheProjectsOperationAndDropsTheOldModel)
{
    GitWorkspace &store = loaded();
    Repo original, copy;
    OpenRepositoryModel *model = test::runTask(store.open(original.top, u"default"_s));
    const QString projectId = store.projectForPath(original.top)->id;
    auto *staticModel = static_cast<StaticRepositoryModel *>(model);
    // The busy model belongs to the project's present folder, not to the target. While it works,
    // relocation is refused without a write, since it would take the model away in the middle of
    // the operation.
    staticModel->setBusy(true);
    const QByteArray before = bytes();
    EXPECT_EQ(test::messageOf<StateError>([&] { test::runTask(store.relocateProject(projectId, copy.top)); }),
              u"Wait for the project operation to finish."_s);
    EXPECT_EQ(bytes(), before);

    staticModel->setBusy(false);
    // The old model leaves the list as part of the relocation but may be destroyed a little later,
    // hence the wait. The guarded pointer turns null at that point, whereas the raw pointers above
    // must not be used any more.
    QPointer<OpenRepositoryModel> guard(model);
    test::runTask(store.relocateProject(projectId, copy.top));
    EXPECT_FALSE(store.models().contains(original.top));
    EXPECT_TRUE(test::waitUntil([&] { return guard.isNull(); }));
    // The project's own folder changes even though the original still exists on disk.
    EXPECT_EQ(store.projects().find(projectId)->path, copy.top);
}
