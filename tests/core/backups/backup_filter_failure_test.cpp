// A filter program that fails: the snapshot and the backups name it and the file it failed on
// instead of passing on Git's "the remote end hung up".

#include "core/backups/repository_backups.h"
#include "core/git/git_filter_failure.h"
#include "core/git/git_service.h"

#include "backup_fixture.h"
#include "support/qt_printers.h"

#include <gtest/gtest.h>

using namespace quorl;
using namespace quorl::test;
using namespace Qt::StringLiterals;

namespace failing_filter {

const QString named = u"The filter program of \"strip\" (filter.strip.process in Git's configuration) failed"_s;

// A repository whose "*.txt" files go through the filter "strip", configured only after the commit
// with a program that exits at once, and a file of the same size changed since.
struct FailingFilter : BackupFixture {
    FailingFilter()
    {
        repo.write(u".gitattributes"_s, "*.txt filter=strip\n");
        repo.write(u"keep.bin"_s, "binary\n");
        repo.write(u"notes/a.txt"_s, "hi\n");
        repo.commitAll(u"base"_s);
        repo.git({u"config"_s, u"filter.strip.process"_s, u"sh -c 'exit 1'"_s});
        repo.write(u"notes/a.txt"_s, "ho\n");
        open();
    }
};

template<typename T>
QString failure(QCoro::Task<T> task)
{
    try {
        runTask(std::move(task));
    } catch (const GitFailure &e) {
        return e.message;
    }
    return u"(no failure)"_s;
}

}  // namespace failing_filter

using namespace failing_filter;

TEST(FilterFailure, TheSnapshotAndTheBackupsNameTheFilterAndTheFile)
{
    FailingFilter f;
    const QString sentence = named + u" on notes/a.txt. Fix or remove the filter, then try again."_s;
    struct Case {
        const char *label;
        std::function<QString()> run;
        QString start;
    };
    const std::vector<Case> cases = {
        {"snapshot", [&] { return failure(f.service.snapshot(f.repository)); }, sentence},
        {"backup", [&] { return failure(f.store.createLocked(f.repository, u"Manual backup"_s)); },
         u"Backup failed; the operation was stopped. "_s + sentence},
        {"fingerprint", [&] { return failure(f.store.fingerprint(f.repository)); }, sentence},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        const QString message = c.run();
        EXPECT_TRUE(message.startsWith(c.start)) << message.toStdString();
        // Git's own text follows on the next line.
        EXPECT_TRUE(message.endsWith(u"the remote end hung up unexpectedly"_s)) << message.toStdString();
    }
}

TEST(FilterFailure, ATransferKeepsItsOwnTextAndAFilterWithoutProbeIsStillNamed)
{
    EXPECT_FALSE(mayBeFilterFailure(u"fetch"_s, u"fatal: the remote end hung up unexpectedly"_s));
    EXPECT_FALSE(mayBeFilterFailure(u"push"_s, u"fatal: the remote end hung up unexpectedly"_s));
    EXPECT_FALSE(mayBeFilterFailure(u"status"_s, u"fatal: not a git repository"_s));
    EXPECT_TRUE(mayBeFilterFailure(u"status"_s, u"fatal: the remote end hung up unexpectedly"_s));

    // Driver names keep their dots and case; other keys are left out.
    static const char records[] = "filter.strip.process\nsh -c x\0filter.a.b.process\ny\0filter.x.clean\nz\0"
                                  "FILTER.Up.PROCESS\nw\0";
    EXPECT_EQ(filterProcessDrivers(QByteArrayView(records, sizeof records - 1)), (QStringList{u"strip"_s, u"a.b"_s, u"Up"_s}));

    // A filter that no file uses now is still the only suspect.
    FailingFilter f;
    f.repo.write(u".gitattributes"_s, "*.md filter=strip\n");
    EXPECT_EQ(runTask(filterFailureSentence(f.service, f.repo.path())),
              named + u". Fix or remove the filter, then try again."_s);
    f.repo.git({u"config"_s, u"--unset"_s, u"filter.strip.process"_s});
    EXPECT_EQ(runTask(filterFailureSentence(f.service, f.repo.path())), std::nullopt);
}
