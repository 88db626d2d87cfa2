// File and folder names that are not UTF-8 (Latin-1 bytes), tracked, changed, untracked, ignored,
// and a checkout whose own folder has such a name: backed up, fingerprinted and restored byte for
// byte.

#include "core/backups/backup_reader.h"
#include "core/backups/backup_records.h"
#include "core/backups/repository_backups.h"
#include "core/composition/core_services.h"
#include "core/git/git_failure.h"
#include "core/git/git_service.h"
#include "core/platform/path_codec.h"
#include "core/state/errors.h"
#include "core/storage/json.h"

#include "support/git_repo.h"
#include "support/qt_printers.h"
#include "support/run_task.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <QByteArray>

#include <dirent.h>
#include <fcntl.h>
#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>

using namespace quorl;
using namespace quorl::test;
using namespace Qt::StringLiterals;

namespace non_utf8_names {

QByteArray bytesOf(const QString &path) { return encodePath(path); }

// Creates the missing parent folders, then writes the file. The path must contain a slash, as
// everything before the last one is taken as the folder.
void writeBytes(const QByteArray &path, const QByteArray &content)
{
    const qsizetype slash = path.lastIndexOf('/');
    QByteArray folder;
    // For "/t/plain/a.txt" the segments are "", "t" and "plain", so the folders tried are "", "/t"
    // and "/t/plain". The results of mkdir are not looked at, because most parents exist already;
    // a folder that is really missing shows up when open fails below.
    for (const QByteArray &segment : path.first(slash).split('/')) {
        folder += segment;
        ::mkdir(folder.constData(), 0755);
        folder += '/';
    }
    const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0) << path.toStdString();
    ASSERT_EQ(::write(fd, content.constData(), size_t(content.size())), content.size());
    ::close(fd);
}

// Empty only when the file cannot be opened. The loop ends at the end of the file or at a read
// error, and returns what was read until then.
std::optional<QByteArray> readBytes(const QByteArray &path)
{
    const int fd = ::open(path.constData(), O_RDONLY);
    if (fd < 0)
        return std::nullopt;
    QByteArray out;
    char buffer[4096];
    ssize_t n;
    while ((n = ::read(fd, buffer, sizeof buffer)) > 0)
        out.append(buffer, n);
    ::close(fd);
    return out;
}

// Every file below root (not ".git"), by its relative name's bytes, with its content.
void listFiles(const QByteArray &root, const QByteArray &relative, std::map<QByteArray, QByteArray> &out)
{
    // The parts are joined without adding a separator, so root must end in a slash and relative
    // must be empty or end in one. A folder that cannot be opened adds nothing to the map.
    DIR *dir = ::opendir((root + relative).constData());
    if (!dir)
        return;
    while (dirent *entry = ::readdir(dir)) {
        const QByteArray name(entry->d_name);
        // Only the ".git" at the top is left out; one further down would be listed.
        if (name == "." || name == ".." || (relative.isEmpty() && name == ".git"))
            continue;
        const QByteArray path = relative + name;
        // lstat does not follow links, so a link to a folder is not descended into. The zeroed
        // struct makes an entry whose lstat fails count as a file, not a folder.
        struct stat info {};
        ::lstat((root + path).constData(), &info);
        if (S_ISDIR(info.st_mode))
            listFiles(root, path + '/', out);
        else
            out[path] = readBytes(root + path).value_or("<unreadable>");
    }
    ::closedir(dir);
}

int removeEntry(const char *path, const struct stat *, int, FTW *) { return ::remove(path); }
// FTW_DEPTH visits the contents before their folder, which remove() needs because it refuses a
// folder that is not empty. FTW_PHYS keeps the walk from following links out of the tree.
void removeBytes(const QByteArray &path) { ::nftw(path.constData(), removeEntry, 16, FTW_DEPTH | FTW_PHYS); }

QByteArray gitIn(const QByteArray &folder, const QStringList &arguments)
{
    // The test's Git runs in the folder through a name without the Latin-1 bytes.
    const QByteArray link = QByteArray(::getenv("TMPDIR") ? ::getenv("TMPDIR") : "/tmp") + "/quorl-latin1-"
                            + QByteArray::number(::getpid());
    ::unlink(link.constData());
    // The process id in the name keeps test processes running side by side apart, and the unlink
    // before clears a link left by an earlier run. EXPECT is used because ASSERT cannot return
    // from a function with a result.
    EXPECT_EQ(::symlink(folder.constData(), link.constData()), 0);
    const QByteArray out = git(QString::fromUtf8(link), arguments);
    ::unlink(link.constData());
    return out;
}

const QByteArray cafe = "caf\xe9.txt";          // tracked, unchanged
const QByteArray edited = "r\xe9sum\xe9.txt";   // tracked, then changed
// The file's own name is ASCII; the Latin-1 bytes are in its folder, so the path's parent part is
// tested as well.
const QByteArray folderFile = "d\xe9j\xe0/n.txt";  // in a Latin-1 folder
const QByteArray fresh = "neu-\xfc.txt";         // untracked
const QByteArray ignoredName = "build-\xe9.log";  // ignored

// The label becomes the end of the test's name, so it may hold only letters, digits and
// underscores.
struct CheckoutCase {
    const char *label;
    bool latin1Checkout;
};

struct Latin1Test : ::testing::TestWithParam<CheckoutCase> {};

}  // namespace non_utf8_names

using namespace non_utf8_names;

TEST_P(Latin1Test, BackedUpFingerprintedAndRestoredByteForByte)
{
    const CheckoutCase &c = GetParam();
    TempDir top;
    // The repository is built under an ASCII name, because the git helper takes its folder as a
    // QString; the Latin-1 case renames it afterwards.
    const QByteArray plain = bytesOf(top.path()) + "/plain";
    git(top.path(), {u"init"_s, u"-q"_s, u"-b"_s, u"main"_s, u"plain"_s});
    writeBytes(plain + "/.gitignore", "*.log\n");
    writeBytes(plain + "/ascii.txt", "plain\n");
    writeBytes(plain + '/' + cafe, "caf\xe9\n");
    writeBytes(plain + '/' + edited, "first\n");
    writeBytes(plain + '/' + folderFile, "inside\n");
    // Everything written so far is committed. The writes after the commit make one file changed,
    // one untracked and one ignored by the "*.log" rule.
    git(QString::fromUtf8(plain), {u"add"_s, u"-A"_s});
    git(QString::fromUtf8(plain), {u"commit"_s, u"-qm"_s, u"base"_s});
    writeBytes(plain + '/' + edited, "second\n");
    writeBytes(plain + '/' + fresh, "new\n");
    writeBytes(plain + '/' + ignoredName, "log\n");

    const QByteArray checkout = c.latin1Checkout ? bytesOf(top.path()) + "/d\xf6rfer" : plain;
    if (c.latin1Checkout) {
        ASSERT_EQ(::rename(plain.constData(), checkout.constData()), 0);
    }
    // Taken before any backup, and with the ignored file in it, as the state the restored copy
    // must match.
    std::map<QByteArray, QByteArray> before;
    listFiles(checkout + '/', {}, before);
    // With -s, Git lists mode, object id and stage for each entry; with -z it prints names as raw
    // bytes instead of quoting them.
    const QByteArray index = gitIn(checkout, {u"ls-files"_s, u"-s"_s, u"-z"_s});

    const QString away = top.path() + u"/away"_s;
    ::mkdir(bytesOf(away).constData(), 0700);
    {
        // The inner scope ends the services before the checkout is deleted at the end.
        CoreServices core;
        const GitRepository repository = runTask(core.git().open(decodePath(checkout)));
        // Decoding and encoding the path must give back the same bytes, or later file access would
        // miss the folder.
        EXPECT_EQ(encodePath(repository.path), checkout);
        // The state fingerprint of a guarded action, twice the same.
        const QString fingerprint = runTask(core.backups().fingerprint(repository));
        EXPECT_EQ(fingerprint.size(), 64);
        EXPECT_EQ(runTask(core.backups().fingerprint(repository)), fingerprint);

        // A backup without ignored files read back has the fingerprint of the state it holds.
        const RepositoryBackup same = runTask(core.backups().createLocked(repository, u"Manual backup"_s));
        // Loaded again from its folder, so the fingerprint comes from what was stored and not from
        // the object in memory.
        EXPECT_EQ(RepositoryBackups::fingerprintOf(runTask(core.backups().load(same.folder())).manifest()),
                  fingerprint);

        // This backup includes ignored files, because the listing it is compared with after the
        // restore contains the ignored log.
        const RepositoryBackup backup = runTask(core.backups().createLocked(repository, u"Manual backup"_s, true));
        runTask(core.backups().verify(backup));
        const RepositoryBackup loaded = runTask(core.backups().load(backup.folder()));
        EXPECT_EQ(backups::pathMember(loaded.manifest(), "repositoryPath"), repository.path);
        EXPECT_EQ(backups::pathMember(loaded.manifest(), "commonDir"), repository.commonDir);

        // A change to a Latin-1 name changes the fingerprint.
        writeBytes(checkout + '/' + cafe, "changed\n");
        // Only the content changes, from "caf\xe9\n" to "changed\n"; the name stays, so the
        // fingerprint must cover the content of files with such names.
        EXPECT_NE(runTask(core.backups().fingerprint(repository)), fingerprint);
        writeBytes(checkout + '/' + cafe, "caf\xe9\n");

        const QString destination = away + u"/copy"_s;
        runTask(core.backups().restoreCopy(repository, loaded, destination));
        std::map<QByteArray, QByteArray> after;
        listFiles(bytesOf(destination) + '/', {}, after);
        // Comparing the maps catches missing, extra, renamed and altered files alike.
        EXPECT_EQ(after, before);
        // The index must come back apart from the files: the changed file is still staged with
        // "first\n" while the working copy holds "second\n".
        EXPECT_EQ(gitIn(bytesOf(destination), {u"ls-files"_s, u"-s"_s, u"-z"_s}), index);
        // The name goes in through standard input because arguments are QStrings. Exit code 0
        // means the path is ignored, so the ignore rule works in the copy too.
        EXPECT_EQ(tryGit(destination, {u"check-ignore"_s, u"-q"_s, u"--stdin"_s}, ignoredName + '\n').exitCode, 0);
    }
    removeBytes(checkout);
}

INSTANTIATE_TEST_SUITE_P(Checkouts, Latin1Test,
                         ::testing::Values(CheckoutCase{"Utf8Folder", false}, CheckoutCase{"Latin1Folder", true}),
                         [](const ::testing::TestParamInfo<CheckoutCase> &info) { return std::string(info.param.label); });

TEST(PathBytesMember, ReadsTheBytesWhenPresentAndRefusesBadOnes)
{
    const QString latin1 = decodePath("caf\xe9/x.txt");
    Json written = Json::object();
    backups::setPathMember(written, "path", latin1);
    // The text member is only a readable form, with the byte E9 written out as the four characters
    // \xe9. The exact name is in "pathBytes", the Base64 of all ten bytes of the path.
    EXPECT_EQ(jsonString(written, "path"), u"caf\\xe9/x.txt"_s);
    EXPECT_EQ(jsonString(written, "pathBytes"), u"Y2Fm6S94LnR4dA=="_s);
    // Reading prefers the bytes, so the result is the original path and not the escaped text.
    EXPECT_EQ(backups::pathMember(written, "path"), latin1);
    // A UTF-8 path has no second member, as in every manifest written before.
    Json plain = Json::object();
    backups::setPathMember(plain, "path", u"caf\u00e9.txt"_s);
    EXPECT_EQ(plain.size(), 1u);
    EXPECT_EQ(backups::pathMember(plain, "path"), u"caf\u00e9.txt"_s);

    struct Case {
        const char *label;
        Json bytes;
    };
    const Case refused[] = {{"not base64", "%%%"}, {"empty", ""}, {"not a text", 12}};
    for (const Case &c : refused) {
        SCOPED_TRACE(c.label);
        Json map = Json::object();
        // The text alone would be a valid path. The throw shows that a bad "pathBytes" is an error
        // and is not passed over in favour of "path".
        map["path"] = "x";
        map["pathBytes"] = c.bytes;
        EXPECT_THROW(backups::pathMember(map, "path"), FormatError);
        // The other members are well formed, so the same error from a whole entry can only come
        // from "pathBytes".
        EXPECT_THROW(BackupEntry::fromJson(Json{{"path", "x"}, {"mode", "100644"}, {"digest", nullptr},
                                                {"oid", "e69de29bb2d1d6434b8b29ae775ad8c2e48c5391"},
                                                {"stage", 0}, {"pathBytes", c.bytes}}),
                     FormatError);
    }
    // Bytes that name a path outside the worktree are refused as such a text is.
    Json outside = Json::object();
    outside["path"] = "x";
    outside["mode"] = "100644";
    outside["digest"] = nullptr;
    outside["oid"] = "e69de29bb2d1d6434b8b29ae775ad8c2e48c5391";
    outside["stage"] = 0;
    // The text member stays the harmless "x" while the bytes climb out with "../", so the refusal
    // proves that the check is made on the decoded bytes.
    outside["pathBytes"] = toStd(QString::fromLatin1(QByteArray("../\xe9").toBase64()));
    // The bytes decode properly and it is the path they name that is refused, hence GitFailure
    // here and not the FormatError of the malformed members above.
    EXPECT_THROW(BackupEntry::fromJson(outside), GitFailure);
}
