// The sidebar's branch list over 5,000 local and 1,000 remote-tracking branches ("--branches=N"):
// one keystroke of the search (filter, keyed row update and a paint of the visible rows) and a new
// snapshot, beside a plain loop that only lower-cases and matches the same names.

#include "bench_support.h"
#include "features/navigation/presentation/branch_list.h"
#include "shared/theme/app_fonts.h"

#include <QApplication>
#include <QPixmap>

using namespace quorl;
using namespace quorl::bench;
using namespace Qt::StringLiterals;

namespace {

// Each benchmark makes its own snapshot from this count before its timed loop, so generating
// branches is never measured. The plain loop and the keystroke benchmark walk through the same
// list of queries, which makes their times comparable per query. The two list benchmarks render an
// unshown widget of 260 x 900 into a pixmap.
long long branchCount = 5000;

// The remote-tracking part is a fifth of the local count by integer division: 5,000 gives 1,000,
// and 4 gives none. Numbers are padded to five digits, so i = 12 becomes "feature/topic-00012",
// and the remote names contain the same text and match the same queries. Only the first local
// branch is the head.
GitSnapshot manyBranches()
{
    GitSnapshot snapshot;
    snapshot.branches.reserve(branchCount + branchCount / 5);
    for (long long i = 0; i < branchCount; ++i) {
        GitBranch branch;
        branch.name = u"feature/topic-%1"_s.arg(i, 5, 10, QChar(u'0'));
        branch.fullRef = u"refs/heads/"_s + branch.name;
        branch.oid = u"0123456789abcdef0123456789abcdef01234567"_s;
        branch.isHead = i == 0;
        snapshot.branches.append(branch);
    }
    for (long long i = 0; i < branchCount / 5; ++i) {
        GitBranch branch;
        branch.name = u"origin/feature/topic-%1"_s.arg(i, 5, 10, QChar(u'0'));
        branch.fullRef = u"refs/remotes/"_s + branch.name;
        branch.isRemote = true;
        branch.remote = u"origin"_s;
        snapshot.branches.append(branch);
    }
    return snapshot;
}

// With the default count, every query up to "topic-0" matches all 6,000 names, "topic-00" matches
// 2,000, "topic-001" 200, "topic-0012" 20 and "topic-00123" 2. The step after the last query goes
// back to "t", so the cycle also covers widening from 2 rows to all.
const QStringList typing{u"t"_s, u"to"_s, u"top"_s, u"topi"_s, u"topic"_s, u"topic-"_s, u"topic-0"_s,
                         u"topic-00"_s, u"topic-001"_s, u"topic-0012"_s, u"topic-00123"_s};

void BM_PlainNameMatch(benchmark::State &state)
{
    const GitSnapshot snapshot = manyBranches();
    std::size_t step = 0;
    for (auto _ : state) {
        const QString &query = typing[qsizetype(step++ % std::size_t(typing.size()))];
        int matches = 0;
        // The queries are already in lower case, so only the names need converting.
        for (const GitBranch &branch : snapshot.branches)
            matches += branch.name.toLower().contains(query) ? 1 : 0;
        benchmark::DoNotOptimize(matches);
    }
}

void BM_BranchListKeystroke(benchmark::State &state)
{
    BranchList list({});
    list.resize(260, 900);
    list.setSnapshot(manyBranches(), u"/repo"_s);
    QPixmap canvas(list.size());
    std::size_t step = 0;
    for (auto _ : state) {
        list.setQuery(typing[qsizetype(step++ % std::size_t(typing.size()))]);
        list.render(&canvas);
    }
}

void BM_BranchListNewSnapshot(benchmark::State &state)
{
    BranchList list({});
    list.resize(260, 900);
    const GitSnapshot snapshot = manyBranches();
    QPixmap canvas(list.size());
    for (auto _ : state) {
        // The contents are the same in every pass; the time covers handing the snapshot over and
        // painting, not making branches.
        list.setSnapshot(snapshot, u"/repo"_s);
        list.render(&canvas);
    }
}

}  // namespace

BENCHMARK(BM_PlainNameMatch)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BranchListKeystroke)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BranchListNewSnapshot)->Unit(benchmark::kMillisecond);

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    loadAppFonts();
    return runBenchmarks(argc, argv, [&] { branchCount = sizeArgument(argc, argv, "branches", branchCount); });
}
