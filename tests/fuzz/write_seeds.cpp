// Writes the seed corpora of the record targets (backup_manifest, saved_pull, workspace_metadata)
// with the project's own writers: the manifest encoder, the journal record's JSON and the workspace
// export. Built with the fuzzers (fuzz-seed-writer); run with the tests/fuzz folder:
//
//   build-fuzz/tests/fuzz/fuzz-seed-writer tests/fuzz

#include "core/backups/backup_records.h"
#include "core/git/saved_pull.h"
#include "core/settings/workspace_metadata.h"
#include "core/storage/json.h"

#include <QDir>
#include <QFile>

#include <cstdio>

using namespace quorl;
using namespace Qt::StringLiterals;

namespace {

// Output folder for the whole run. main sets it from the command line before it calls a writer,
// because write() builds its paths from it; while it is still empty those paths would start at
// "/".
QString root;

// Puts one seed at root/target/seeds/name, so write(u"saved_pull"_s, u"done"_s, …) ends up in
// saved_pull/seeds/done. The result of mkpath is not looked at: a folder that could not be made
// shows up as a failed open. Truncate lets a second run replace the seeds, though files under
// names no longer used stay. A failed open or a short write throws, and nothing here catches it,
// so the run ends at that file.
void write(const QString &target, const QString &name, const QByteArray &bytes)
{
    const QString folder = root + u'/' + target + u"/seeds"_s;
    QDir().mkpath(folder);
    QFile file(folder + u'/' + name);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size())
        throw std::runtime_error("cannot write " + file.fileName().toStdString());
}

// ---- backup manifests ----

struct Stored {
    // One captured file. The mode is git's text form: 100644 is a plain file, 100755 an executable
    // and 120000 a symbolic link, whose content is the path it points to.
    QString path;
    QByteArray content;
    QString mode = u"100644"_s;
};

// Builds the fields that the manifests share; callers add the capture through joinManifest. The
// creation time is a constant, so repeated runs do not differ by the clock.
Json header(qint64 schema, const QString &id, const QString &format, const std::optional<QString> &head, qint64 bytes)
{
    Json manifest = Json::object();
    manifest["schema"] = schema;
    manifest["id"] = toStd(id);
    manifest["created"] = toStd(backups::createdText(Micros(std::chrono::microseconds(1767322245123456))));
    manifest["reason"] = "Before rebase onto main";
    manifest["repositoryPath"] = "/home/ada/src/quorl";
    manifest["commonDir"] = "/home/ada/src/quorl/.git";
    // Both arms are wrapped in Json so that they have one type; a backup without a head gets an
    // explicit null instead of a missing member.
    manifest["head"] = head ? Json(toStd(*head)) : Json(nullptr);
    manifest["branch"] = "refs/heads/main";
    manifest["objectFormat"] = toStd(format);
    manifest["bytes"] = bytes;
    return manifest;
}

// Hashes the content in up to two ways: a plain SHA-256 digest, and the blob id git would give it
// under the object format. A hash that is not asked for stays unset in the entry. Stage 0 is a
// normal index entry; 1 to 3 are the sides of a conflict.
BackupEntry entryOf(const Stored &file, const QString &format, bool withOid, bool withDigest, int stage = 0)
{
    BackupEntry entry;
    entry.path = file.path;
    entry.mode = file.mode;
    if (withDigest)
        entry.digest = backups::sha256Hex(file.content);
    if (withOid)
        entry.oid = ObjectId::fromHex(backups::gitBlobId(format, file.content));
    entry.stage = stage;
    return entry;
}

Json entries(const QList<BackupEntry> &list)
{
    // Starting from Json::array() makes an empty list come out as [] and not as null.
    Json array = Json::array();
    for (const BackupEntry &entry : list)
        array.push_back(entry.toJson());
    return array;
}

void writeManifests()
{
    const QList<Stored> files{{u"README.md"_s, "# quorl\n"},
                              {u"src/main.cpp"_s, "int main() { return 0; }\n"},
                              {u"scripts/run.sh"_s, "#!/bin/sh\nexec quorl\n", u"100755"_s},
                              {u"docs/link"_s, "../README.md", u"120000"_s},
                              {u"café/ünïcode.txt"_s, "é\n"}};
    // Counted in bytes, not characters: 8 + 25 + 21 + 12 + 3 = 69, where "é\n" gives 3 because é
    // takes two bytes in UTF-8.
    qint64 total = 0;
    for (const Stored &file : files)
        total += file.content.size();

    // An empty manual backup.
    {
        Json capture = Json::object();
        capture["base"] = Json::array();
        capture["index"] = Json::array();
        capture["working"] = Json::array();
        write(u"backup_manifest"_s, u"empty"_s,
              backups::joinManifest(header(3, u"1767322245123456-9f"_s, u"sha1"_s, std::nullopt, 0), capture));
    }
    // Every section, a conflict in the index, an ignored file and submodule records.
    {
        // The hash of the text "head" stands in for a commit id: it has the right length and
        // digits and is the same on each run.
        const QString head = backups::gitBlobId(u"sha1"_s, "head");
        QList<BackupEntry> base, index, working;
        for (const Stored &file : files) {
            base.append(entryOf(file, u"sha1"_s, true, false));
            working.append(entryOf(file, u"sha1"_s, false, true));
        }
        // Stage 1 alone is a path that both sides deleted; stages 2 and 3 without stage 1 are a
        // path that both sides added. Git keeps no stage 0 entry beside these.
        index.append(entryOf(files[0], u"sha1"_s, true, false, 1));
        index.append(entryOf(files[1], u"sha1"_s, true, false, 2));
        index.append(entryOf(files[1], u"sha1"_s, true, false, 3));
        Json capture = Json::object();
        capture["base"] = entries(base);
        capture["index"] = entries(index);
        capture["working"] = entries(working);
        // The literal is split after \x7f because a hex escape takes in as many hex digits as
        // follow, and the E of ELF is one.
        capture["ignored"] = entries({entryOf({u"build/out.o"_s, "\x7f" "ELF"}, u"sha1"_s, false, true)});
        Json links = Json::object();
        // A braced list of pairs that start with a string becomes a JSON object, so the inner
        // braces make one record. Json::array keeps the list around it an array even with a single
        // element.
        links["base"] = Json::array({Json{{"path", "vendor/lib"}, {"oid", toStd(head)}}});
        links["index"] = Json::array({Json{{"path", "vendor/lib"}, {"oid", toStd(head)}, {"stage", 0}}});
        links["working"] = Json::array({Json{{"path", "vendor/lib"}, {"head", nullptr}}});
        capture["gitlinks"] = links;
        write(u"backup_manifest"_s, u"every-section"_s,
              backups::joinManifest(header(3, u"1767322245123456-ab12"_s, u"sha1"_s, head, total), capture));
    }
    // Older schemas store every content; sha256 object ids.
    for (const qint64 schema : {1, 2}) {
        const QString head = backups::gitBlobId(u"sha256"_s, "head");
        QList<BackupEntry> base, working;
        for (const Stored &file : files) {
            // Here base entries carry both the object id and the digest, unlike in the
            // every-section seed, where they have the id alone. The same list serves as the index
            // below, so nothing is staged against the base.
            base.append(entryOf(file, u"sha256"_s, true, true));
            working.append(entryOf(file, u"sha256"_s, false, true));
        }
        Json capture = Json::object();
        capture["base"] = entries(base);
        capture["index"] = entries(base);
        capture["working"] = entries(working);
        write(u"backup_manifest"_s, u"schema-"_s + QString::number(schema) + u"-sha256"_s,
              backups::joinManifest(header(schema, u"1767322245000000-1"_s, u"sha256"_s, head, total), capture));
    }
}

// ---- saved-pull journals ----

void writeJournals()
{
    // The journals mix both id lengths: base has 40 hex digits from SHA-1, target has 64 from
    // SHA-256.
    const QString oid = backups::gitBlobId(u"sha1"_s, "base");
    const QString target = backups::gitBlobId(u"sha256"_s, "target");
    const struct {
        // The name is the seed's file name and can differ from the phase, as in
        // attention-no-backup. The backup and stash flags choose between a value and none in the
        // record.
        const char *name;
        const char *phase;
        bool backup;
        bool stash;
        const char *message;
    } records[] = {
        {"saving", "saving", true, false, "Saving local changes"},
        {"updating", "updating", true, true, "Updating main from origin"},
        {"attention-no-backup", "attention", false, true, "The saved changes conflict: «a.txt» — résolvez"},
        {"done", "done", true, true, ""},
    };
    for (const auto &record : records) {
        // The record starts as an empty object, not as null. Plain members are set straight in
        // data, the stash, phase and message through the record's own setters, and data is what
        // gets written.
        SavedPullRecord written{Json::object()};
        written.data["schema"] = 1;
        written.data["id"] = "1767322245123456-9f";
        written.data["repository"] = "/tmp/quorl-fuzz/work";
        written.data["branch"] = "main";
        written.data["base"] = toStd(oid);
        written.data["target"] = toStd(target);
        written.data["backupId"] = record.backup ? Json("1767322245000001-ab") : Json(nullptr);
        written.setStash(record.stash ? std::optional<QString>(oid) : std::nullopt);
        written.setPhase(QString::fromLatin1(record.phase));
        // Messages hold text beyond ASCII, such as « and —, so they are read as UTF-8; names and
        // phases are plain ASCII, for which Latin-1 gives the same result.
        written.setMessage(QString::fromUtf8(record.message));
        write(u"saved_pull"_s, QString::fromLatin1(record.name), dumpJson(written.data));
    }
}

// ---- workspace exports ----

void writeExports()
{
    OrderedMap<AccountProfile> accounts;
    // Three kinds of account: one with an author and signing key but no login, one signed in with
    // an SSH key, and one on its own host with an HTTPS token. Designated initializers must follow
    // the order in which AccountProfile declares its members.
    AccountProfile identity{.id = u"ada"_s, .label = u"Ada at work"_s, .authorName = u"Ada Lovelace"_s,
                            .authorEmail = u"ada@example.com"_s, .signing = u"ssh"_s,
                            .signingKey = u"/home/ada/.ssh/id_ed25519.pub"_s};
    AccountProfile github{.id = u"gh-ada"_s, .label = u"GitHub"_s, .login = u"ada"_s,
                          .verifiedUserId = u"1234"_s, .provider = AccountProvider::github,
                          .sshKeyPath = u"/home/ada/.ssh/id_ed25519"_s};
    AccountProfile gitlab{.id = u"gl_work"_s, .label = u"GitLab (work)"_s, .login = u"alovelace"_s,
                          .host = u"gitlab.example.com"_s, .provider = AccountProvider::gitlab, .httpsToken = true};
    for (const AccountProfile &account : {identity, github, gitlab})
        accounts.insert(account.id, account);

    OrderedMap<ProjectProfile> projects;
    projects.insert(u"quorl"_s, {u"quorl"_s, u"quorl"_s, u"/home/ada/src/quorl"_s, u"/home/ada/src/quorl/.git"_s});
    // This folder is spelled with forward slashes here and with backslashes in the home workspace
    // below, so one export holds both forms. The last field is left empty, unlike in the other two
    // projects.
    projects.insert(u"notes"_s, {u"notes"_s, u"Notes"_s, u"C:/Users/ada/notes"_s, QString()});
    projects.insert(u"docs"_s, {u"docs"_s, u"Döcs ✓"_s, u"/home/ada/src/docs"_s, u"/home/ada/src/docs/.git"_s});

    OrderedMap<WorkspaceProfile> workspaces;
    WorkspaceProfile work{.id = u"work"_s, .name = u"Work"_s, .color = 0xFF22AA55u};
    // The first two entries share the project id quorl but have different paths. The three
    // optional fields at the end vary between an account id, the words installed and repository,
    // and no value.
    work.projects = {{u"quorl"_s, u"/home/ada/src/quorl"_s, u"ada"_s, u"gh-ada"_s, u"gh-ada"_s},
                     {u"quorl"_s, u"/home/ada/src/quorl-wt/fuzz"_s, std::nullopt, std::nullopt, u"installed"_s},
                     {u"docs"_s, u"/home/ada/src/docs"_s, u"repository"_s, std::nullopt, std::nullopt}};
    work.accountIds = {u"ada"_s, u"gh-ada"_s};
    work.identityId = u"ada"_s;
    work.transportId = u"installed"_s;
    // The spaces around the name are part of the seed. Unlike work, this workspace sets neither an
    // identity nor a transport.
    WorkspaceProfile home{.id = u"home-1"_s, .name = u"  Home  "_s};
    home.projects = {{u"notes"_s, u"C:\\Users\\ada\\notes"_s, std::nullopt, u"gl_work"_s, std::nullopt}};
    home.accountIds = {u"gl_work"_s};
    workspaces.insert(work.id, work);
    workspaces.insert(home.id, home);

    const QList<ChatLink> links{{u"/home/ada/src/quorl"_s, u"Fix the rebase"_s, u"https://chat.example.com/c/1"_s, u"work"_s},
                                {u"/home/ada/src/docs"_s, u"«Docs» review"_s, u"https://chat.example.com/c/2"_s, u"work"_s}};
    write(u"workspace_metadata"_s, u"catalog"_s,
          _exportWorkspaceMetadata(workspaces, projects, accounts, links, u"2026-01-02T03:04:05.123Z"_s).toUtf8());

    // The smallest export: one workspace with just an id and a name, and empty lists for the rest.
    // Its time has no fraction of a second, while the catalog's has milliseconds.
    OrderedMap<WorkspaceProfile> one;
    one.insert(u"w"_s, WorkspaceProfile{.id = u"w"_s, .name = u"Default"_s});
    write(u"workspace_metadata"_s, u"minimal"_s,
          _exportWorkspaceMetadata(one, {}, {}, {}, u"2026-01-02T03:04:05Z"_s).toUtf8());
}

}  // namespace

int main(int argc, char **argv)
{
    // A wrong argument count ends with status 2 before anything is written.
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <tests/fuzz folder>\n", argv[0]);
        return 2;
    }
    root = QString::fromLocal8Bit(argv[1]);
    writeManifests();
    writeJournals();
    writeExports();
    return 0;
}
