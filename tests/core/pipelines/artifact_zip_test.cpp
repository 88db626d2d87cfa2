/*
 * Checks how artifact ZIP bytes are read in the background, read from disk for a comparison, named
 * for download and saved. The in-place reader gives the reference result that both asynchronous
 * readers must match. Each task runs to its end inside the test, and a failed one is judged by its
 * exception type and by the sentence describeError gives for it. Tests that touch the disk work in
 * a TempDir of their own.
 */
#include "core/ci/ci_failure.h"
#include "core/pipelines/artifact_zip.h"
#include "core/state/describe_error.h"
#include "core/state/errors.h"
#include "support/file_size_limit.h"
#include "support/qt_printers.h"
#include "support/run_task.h"
#include "support/temp_dir.h"
#include "zip_writer.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>


using namespace quorl;
using namespace quorl::test;
using quorl::testing::zipFixture;
using namespace Qt::StringLiterals;

namespace {

// The sentence the user reads for the task's failure, or "read" when it gave files; the failure
// must be of the type given.
template<typename Failure>
QString failureOf(QCoro::Task<ArtifactFiles> task)
{
    try {
        runTask(std::move(task));
        return u"read"_s;
    } catch (const Failure &) {
        return describeError(std::current_exception());
    }
}

TEST(ArtifactZip, ReadsInTheBackgroundAsInPlace)
{
    const QByteArray zip = zipFixture("python-deflated.zip");
    EXPECT_EQ(runTask(readArtifactArchiveInBackground(zip)), readArtifactArchive(zip));
    EXPECT_EQ(failureOf<CiFailure>(readArtifactArchiveInBackground(zipFixture("zip-symlink.zip"))),
              artifactArchiveRefusal());
}

TEST(ArtifactZip, AComparisonZipIsReadFromDiskUpTo64MiB)
{
    const TempDir dir;
    const QString saved = dir.write(u"saved.zip"_s, zipFixture("zip-deflated.zip"));
    EXPECT_EQ(runTask(readComparisonZip(saved)), readArtifactArchive(zipFixture("zip-deflated.zip")));

    // 64 MiB exactly passes the size check and reaches the reader; one byte more does not.
    const QString largest = dir.file(u"largest.zip"_s);
    QFile file(largest);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // Growing the empty file gives the full length without any ZIP structure, so the archive
    // reader has to refuse it. The size check would give the other sentence, which tells the two
    // stages apart.
    ASSERT_TRUE(file.resize(ArtifactArchiveLimits::inputBytes));
    file.close();
    EXPECT_EQ(failureOf<CiFailure>(readComparisonZip(largest)), artifactArchiveRefusal());
    ASSERT_TRUE(QFile::resize(largest, ArtifactArchiveLimits::inputBytes + 1));
    EXPECT_EQ(failureOf<FormatError>(readComparisonZip(largest)), u"Comparison ZIP exceeds 64 MiB"_s);

    EXPECT_THROW(runTask(readComparisonZip(dir.file(u"missing.zip"_s))), FileSystemError);
}

TEST(ArtifactZip, TheOfferedFileNameKeepsPortableCharactersOnly)
{
    // Replacement goes by UTF-16 unit: é is one unit and becomes one underscore, while the emoji
    // is a surrogate pair and becomes two, which with the space before it makes the three in
    // "logs___.zip".
    const struct {
        QString name;
        QString file;
    } cases[] = {
        {u"test results (linux)"_s, u"test_results__linux_.zip"_s},
        {u"coverage-report_v1.2"_s, u"coverage-report_v1.2.zip"_s},
        {u"../../etc/passwd"_s, u".._.._etc_passwd.zip"_s},
        {u"a\\b:c*d?"_s, u"a_b_c_d_.zip"_s},
        {u"r\u00e9sum\u00e9"_s, u"r_sum_.zip"_s},
        {u"logs \U0001F4C4"_s, u"logs___.zip"_s},
    };
    for (const auto &c : cases)
        EXPECT_EQ(artifactZipFileName(c.name), c.file) << c.name.toStdString();
}

TEST(ArtifactZip, SavingReplacesTheFileOnlyOnceTheWholeZipIsWritten)
{
    const TempDir dir;
    const QString target = dir.write(u"artifact.zip"_s, "the earlier download");
    const QByteArray zip = zipFixture("zip-stored.zip");
    {
        // The write fails part way: the earlier file is still there, and nothing beside it.
        const FileSizeLimit limit(1024);
        EXPECT_THROW(saveArtifactZip(target, zip), FileSystemError);
    }
    EXPECT_EQ(dir.read(u"artifact.zip"_s), "the earlier download");
    // Hidden is in the filter so that a leftover temporary file with a leading dot would be listed
    // too.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
              QStringList{u"artifact.zip"_s});

    // The size limit ended with the block above, so the same bytes can now be written in full.
    saveArtifactZip(target, zip);
    EXPECT_EQ(dir.read(u"artifact.zip"_s), zip);
    saveArtifactZip(dir.file(u"new.zip"_s), zip);
    EXPECT_EQ(dir.read(u"new.zip"_s), zip);
    EXPECT_EQ(QFile::permissions(dir.file(u"new.zip"_s)) & QFile::WriteOther, 0);
}

}  // namespace
