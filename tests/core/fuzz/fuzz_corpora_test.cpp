// Replays every fuzz target's seed corpus and saved regression inputs (tests/fuzz/<target>/seeds
// and regressions) through the same body the fuzzer runs.

#include "targets/fuzz_targets.h"
#include "support/test_environment.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <exception>

using namespace quorl;
using namespace Qt::StringLiterals;

namespace quorl::fuzz {
// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// FuzzTarget; elsewhere a failure would print the parameter as raw bytes.
void PrintTo(const FuzzTarget &target, std::ostream *out) { *out << target.name; }
}  // namespace quorl::fuzz

namespace {

// The ".." is folded textually by cleanPath: with fixtures in /t/fixtures, target "x" and kind
// "seeds" give /t/fuzz/x/seeds.
QString corpusFolder(const char *target, const QString &kind)
{
    return QDir::cleanPath(test::fixturesFolder() + QStringLiteral("/../fuzz/") + QString::fromLatin1(target) + u'/'
                           + kind);
}

class FuzzCorpus : public ::testing::TestWithParam<fuzz::FuzzTarget> {};

TEST_P(FuzzCorpus, EveryInputHolds)
{
    const fuzz::FuzzTarget target = GetParam();
    int replayed = 0;
    for (const QString &kind : {u"seeds"_s, u"regressions"_s}) {
        const QDir folder(corpusFolder(target.name, kind));
        // A folder that does not exist lists as empty, so a target without regressions still
        // passes. Sorting by name keeps the replay order stable.
        for (const QString &name : folder.entryList(QDir::Files, QDir::Name)) {
            QFile file(folder.filePath(name));
            ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << file.fileName().toStdString();
            const QByteArray input = file.readAll();
            try {
                target.body(input);
            } catch (const std::exception &e) {
                // Non-fatal, so one bad input does not hide the results of those after it.
                ADD_FAILURE() << kind.toStdString() << '/' << name.toStdString() << ": " << e.what();
            }
            ++replayed;
        }
    }
    // Guards against a wrong path, which would otherwise replay nothing and pass.
    EXPECT_GT(replayed, 0) << "no corpus for " << target.name;
}

INSTANTIATE_TEST_SUITE_P(Targets, FuzzCorpus, ::testing::ValuesIn(fuzz::fuzzTargets()),
                         [](const auto &info) { return std::string(info.param.name); });

// The checks themselves report a broken property.
TEST(FuzzCheck, ABrokenPropertyThrowsWithTheInput)
{
    try {
        // The value holds a control byte and a double quote; both must come back as hex escapes,
        // \x01 and \x22.
        QUORL_FUZZ_CHECK(1 + 1 == 3, fuzz::quoted("a\x01\""));
        FAIL() << "no failure";
    } catch (const fuzz::FuzzCheckFailed &e) {
        EXPECT_NE(std::string(e.what()).find("1 + 1 == 3 (\"a\\x01\\x22\")"), std::string::npos) << e.what();
    }
}

}  // namespace
