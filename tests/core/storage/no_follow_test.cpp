// File primitives that never follow a symbolic link.

#include "core/platform/path_codec.h"
#include "core/storage/atomic_file.h"
#include "core/state/errors.h"
#include "core/storage/no_follow.h"

#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

#include <functional>
#include <optional>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace quorl;
using namespace quorl::test;
using namespace Qt::StringLiterals;

namespace {

// lstat looks at the entry itself, so a dangling link counts as existing. With stat, a link left
// behind after a removal could pass as gone.
bool exists(const QString &path)
{
    struct stat st {};
    return ::lstat(encodePath(path).constData(), &st) == 0;
}

}  // namespace

// kindOf describes the entry itself, while the two functions that follow links describe what it
// leads to. A link to a folder is therefore a link, exists and is a folder, and a dangling one is
// a link that does not exist.
TEST(NoFollow, TypesAreTakenWithoutFollowingLinks)
{
    TempDir dir;
    dir.write(u"file"_s, "12345");
    QDir().mkpath(dir.file(u"folder"_s));
    QFile::link(dir.file(u"folder"_s), dir.file(u"folder-link"_s));
    QFile::link(dir.file(u"file"_s), dir.file(u"file-link"_s));
    QFile::link(dir.file(u"nowhere"_s), dir.file(u"dangling"_s));
    ASSERT_EQ(::mkfifo(encodePath(dir.file(u"fifo"_s)).constData(), 0600), 0);

    struct Case {
        QString name;
        EntryKind kind;
        bool exists;
        bool folder;
    };
    // The last row asks for a name below a regular file. The system reports that with a different
    // error from a missing name, and both have to come out as absent.
    const Case cases[] = {
        {u"file"_s, EntryKind::file, true, false},
        {u"folder"_s, EntryKind::folder, true, true},
        {u"folder-link"_s, EntryKind::link, true, true},
        {u"file-link"_s, EntryKind::link, true, false},
        {u"dangling"_s, EntryKind::link, false, false},
        {u"fifo"_s, EntryKind::other, true, false},
        {u"absent"_s, EntryKind::absent, false, false},
        {u"file/below"_s, EntryKind::absent, false, false},
    };
    for (const Case &c : cases) {
        const QString path = dir.file(c.name);
        EXPECT_EQ(kindOf(path), c.kind) << c.name.toStdString();
        EXPECT_EQ(existsFollowingLinks(path), c.exists) << c.name.toStdString();
        EXPECT_EQ(isFolderFollowingLinks(path), c.folder) << c.name.toStdString();
    }
    EXPECT_EQ(statNoFollow(dir.file(u"file"_s)).size, 5);
    // The strict counterpart of isFolderFollowingLinks: a link to a folder is refused even though
    // its target is one.
    EXPECT_TRUE(isRealFolder(dir.file(u"folder"_s)));
    EXPECT_FALSE(isRealFolder(dir.file(u"folder-link"_s)));
}

TEST(NoFollow, OpensOnlyRealFoldersAndRegularFiles)
{
    TempDir dir;
    dir.write(u"folder/data"_s, "abcdef");
    QFile::link(dir.file(u"folder"_s), dir.file(u"folder-link"_s));
    QFile::link(dir.file(u"folder/data"_s), dir.file(u"folder/data-link"_s));
    ASSERT_EQ(::mkfifo(encodePath(dir.file(u"folder/fifo"_s)).constData(), 0600), 0);

    EXPECT_THROW(openFolderNoFollow(dir.file(u"folder-link"_s)), FileSystemError);
    EXPECT_THROW(openFolderNoFollow(dir.file(u"folder/data"_s)), FileSystemError);
    // The names below are looked up from this descriptor and not from a path, so it has to stay
    // open until the last openRegularAt.
    const FileDescriptor folder = openFolderNoFollow(dir.file(u"folder"_s));

    const std::optional<RegularFile> data = openRegularAt(folder.get(), u"data"_s, u"data"_s);
    ASSERT_TRUE(data);
    EXPECT_EQ(data->size(), 6);
    // All six bytes are read before the shorter read, which still gives the first bytes. A read
    // therefore starts at the beginning, wherever the last one ended.
    EXPECT_EQ(data->readAtMost(6), QByteArray("abcdef"));
    EXPECT_EQ(data->readAtMost(3), QByteArray("abcd"));  // one more than asked: larger than that
    // A FIFO is never opened (opening one for reading would block).
    EXPECT_FALSE(openRegularAt(folder.get(), u"fifo"_s, u"fifo"_s));
    // A link or a missing name gives an empty optional here, whereas openFolderNoFollow throws for
    // a link.
    EXPECT_FALSE(openRegularAt(folder.get(), u"data-link"_s, u"data-link"_s));
    EXPECT_FALSE(openRegularAt(folder.get(), u"absent"_s, u"absent"_s));
    EXPECT_TRUE(openRegularNoFollow(dir.file(u"folder/data"_s)));
    EXPECT_FALSE(openRegularNoFollow(dir.file(u"folder/data-link"_s)));
    EXPECT_FALSE(openRegularNoFollow(dir.file(u"nowhere/data"_s)));

    QStringList names = listFolderNoFollow(dir.file(u"folder"_s));
    // The file system decides the order of the entries, so they are sorted before the comparison.
    // The link and the FIFO are listed like the file.
    names.sort();
    EXPECT_EQ(names, (QStringList{u"data"_s, u"data-link"_s, u"fifo"_s}));
    EXPECT_THROW(listFolderNoFollow(dir.file(u"folder-link"_s)), FileSystemError);
}

TEST(NoFollow, MeasuresAndRemovesTreesWithoutEnteringLinks)
{
    TempDir dir;
    TempDir outside;
    // Large enough to give a followed link away: the tree would measure far more than its own 9
    // bytes.
    outside.write(u"keep/precious"_s, QByteArray(1000, 'p'));
    dir.write(u"tree/a"_s, "123");
    dir.write(u"tree/sub/b"_s, "4567");
    dir.write(u"tree/sub/deeper/c"_s, "89");
    QFile::link(outside.file(u"keep"_s), dir.file(u"tree/sub/to-outside"_s));
    QFile::link(outside.file(u"keep/precious"_s), dir.file(u"tree/file-link"_s));
    // A name that is not UTF-8 is kept through the path codec.
    const QString odd = dir.file(u"tree/"_s) + decodePath("caf\xE9");
    // The byte E9 alone is not valid UTF-8, so the name has to come back unchanged from the codec,
    // or the removal below could not find the file. It stays empty and adds nothing to the size.
    ASSERT_EQ(::close(::open(encodePath(odd).constData(), O_CREAT | O_WRONLY, 0600)), 0);

    // The files a, b and c give 3 + 4 + 2 = 9. The two links count as 0, as does a link that is
    // measured directly or a path that is absent.
    EXPECT_EQ(treeBytes(dir.file(u"tree"_s)), 9);
    EXPECT_EQ(treeBytes(dir.file(u"tree/a"_s)), 3);
    EXPECT_EQ(treeBytes(dir.file(u"tree/sub/to-outside"_s)), 0);
    EXPECT_EQ(treeBytes(dir.file(u"absent"_s)), 0);

    EXPECT_TRUE(removeTreeNoFollow(dir.file(u"tree"_s)));
    EXPECT_FALSE(exists(dir.file(u"tree"_s)));
    EXPECT_EQ(outside.read(u"keep/precious"_s).size(), 1000);
    // True means that something was removed. A tree that is already gone gives false and does not
    // throw.
    EXPECT_FALSE(removeTreeNoFollow(dir.file(u"tree"_s)));

    // A link given as the tree is removed itself.
    QFile::link(outside.file(u"keep"_s), dir.file(u"top-link"_s));
    EXPECT_TRUE(removeTreeNoFollow(dir.file(u"top-link"_s)));
    EXPECT_FALSE(exists(dir.file(u"top-link"_s)));
    EXPECT_TRUE(exists(outside.file(u"keep/precious"_s)));
}

TEST(NoFollow, CreatesWithoutReplacingOrFollowing)
{
    TempDir dir;
    // Flushed one by one, or left for one flush of the whole file system: created the same way.
    using Create = void (*)(const QString &, QByteArrayView, mode_t);
    // Both functions have the same signature, so one loop holds them to the same rules. Each works
    // in a folder of its own name, where "new" does not exist yet.
    for (const auto &[name, create] : {std::pair<QString, Create>{u"flushed"_s, &createFileFlushed},
                                       std::pair<QString, Create>{u"unflushed"_s, &createFileUnflushed}}) {
        SCOPED_TRACE(name.toStdString());
        QDir().mkpath(dir.file(name));
        const QString file = dir.file(name + u"/new"_s);
        create(file, "data", 0644);
        EXPECT_EQ(dir.read(name + u"/new"_s), QByteArray("data"));
        struct stat st {};
        ASSERT_EQ(::stat(encodePath(file).constData(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0644u);
        // The second call brings other contents and another mode, and has to fail without touching
        // the first file.
        EXPECT_THROW(create(file, "other", 0600), FileSystemError);
        EXPECT_EQ(dir.read(name + u"/new"_s), QByteArray("data"));

        // The target does not exist, so a call that followed the link would create it. That is why
        // the target is checked as well as the exception.
        QFile::link(dir.file(name + u"/target"_s), dir.file(name + u"/link"_s));
        EXPECT_THROW(create(dir.file(name + u"/link"_s), "x", 0600), FileSystemError);
        EXPECT_FALSE(exists(dir.file(name + u"/target"_s)));
    }
    // Leaves a regular file under the name "new", which makeFolderNoFollow has to refuse further
    // down.
    QFile::copy(dir.file(u"flushed/new"_s), dir.file(u"new"_s));

    // Written a piece at a time, created the same way; a file not finished leaves nothing.
    {
        NewFile pieces(dir.file(u"pieces"_s), 0640);
        pieces.write("da");
        pieces.write("ta");
        pieces.finish();
    }
    EXPECT_EQ(dir.read(u"pieces"_s), QByteArray("data"));
    // A taken name is refused in the constructor, before anything is written, and the finished
    // file keeps its contents.
    EXPECT_THROW(NewFile(dir.file(u"pieces"_s)), FileSystemError);
    {
        // Only finish makes the file stay. Here the scope ends without it, and the file is gone
        // once the object is destroyed.
        NewFile unfinished(dir.file(u"unfinished"_s));
        unfinished.write("half");
    }
    EXPECT_FALSE(exists(dir.file(u"unfinished"_s)));
    EXPECT_EQ(dir.read(u"pieces"_s), QByteArray("data"));

    // One flush of everything on the file system that holds a real folder; never through a link.
    syncFileSystem(dir.path());
    // The link leads to the folder that was flushed just above, so the refusal can only come from
    // its being a link.
    QFile::link(dir.path(), dir.file(u"folder-of-links"_s));
    EXPECT_THROW(syncFileSystem(dir.file(u"folder-of-links"_s)), FileSystemError);
    EXPECT_THROW(syncFileSystem(dir.file(u"missing"_s)), FileSystemError);

    // True means the folder was made, false that a real folder was already there. A link or a file
    // under that name throws, so a caller that gets false can rely on a real folder.
    EXPECT_TRUE(makeFolderNoFollow(dir.file(u"folder"_s)));
    EXPECT_FALSE(makeFolderNoFollow(dir.file(u"folder"_s)));
    QFile::link(dir.file(u"folder"_s), dir.file(u"folder-link"_s));
    EXPECT_THROW(makeFolderNoFollow(dir.file(u"folder-link"_s)), FileSystemError);
    EXPECT_THROW(makeFolderNoFollow(dir.file(u"new"_s)), FileSystemError);

    dir.write(u"full/x"_s, "x");
    // A folder with contents is an error here and is left alone, in contrast to
    // removeTreeNoFollow.
    EXPECT_THROW(removeEmptyFolder(dir.file(u"full"_s)), FileSystemError);
    removeEmptyFolder(dir.file(u"folder"_s));
    EXPECT_FALSE(exists(dir.file(u"folder"_s)));
}

TEST(WholeFileReads, OnlyRegularFilesAreReadAndANamedPipeNeverBlocks)
{
    TempDir dir;
    const QString regular = dir.write(u"regular"_s, "bytes");
    const QString pipe = dir.file(u"pipe"_s);
    ASSERT_EQ(::mkfifo(encodePath(pipe).constData(), 0600), 0);
    const QString folder = dir.file(u"folder"_s);
    ASSERT_TRUE(QDir().mkdir(folder));
    const QString refused = u"Only a regular file can be read here, not a folder, named pipe or device"_s;

    // Gives the three functions one signature. The word "absent" stands in for a missing result,
    // so a regular file wrongly taken for missing shows up in the comparison.
    const struct {
        const char *name;
        std::function<QByteArray(const QString &)> read;
    } readers[] = {
        {"whole", [](const QString &path) { return readWholeFile(path); }},
        {"prefix", [](const QString &path) { return readFilePrefix(path, 3); }},
        {"if it exists", [](const QString &path) { return readWholeFileIfExists(path).value_or("absent"); }},
    };
    for (const auto &reader : readers) {
        SCOPED_TRACE(reader.name);
        EXPECT_EQ(reader.read(regular), std::string(reader.name) == "prefix" ? QByteArray("byt") : QByteArray("bytes"));
        // Nothing opens the pipe for writing, so a reader that simply opened it would hang.
        // Reading /dev/null would succeed with no bytes, so it has to be refused for its kind and
        // not for a failed read.
        for (const QString &path : {pipe, folder, u"/dev/null"_s}) {
            SCOPED_TRACE(path.toStdString());
            try {
                reader.read(path);
                ADD_FAILURE() << "read";
            } catch (const FileSystemError &e) {
                EXPECT_EQ(e.message, refused);
                // The error carries the path as the caller gave it, apart from the message, which
                // is the same for all three.
                EXPECT_EQ(e.path, path);
            }
        }
    }
    // Only a missing file gives no value. The loop above shows that this function still throws for
    // an entry of the wrong kind.
    EXPECT_EQ(readWholeFileIfExists(dir.file(u"missing"_s)), std::nullopt);
}
