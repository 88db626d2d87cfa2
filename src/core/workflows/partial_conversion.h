#pragma once

// Making a full clone lighter: turning it into a blob-less partial clone of one remote in place.
// The analysis measures the object store and what a conversion would keep; the conversion writes
// new packs that keep every commit and folder, everything only this clone has and the complete
// files of every checkout, marks the remote as the promisor remote, sets the old packs aside,
// verifies, tries one download and only then deletes the old packs. Each stage is written to the
// record "quorl-lighter.json" in the common Git folder, so the next run undoes or finishes a run
// that stopped half-way. The record is marked finished before the old packs go and deleted only
// after the final repack; an undo deletes new packs only while every old pack is still there.

#include "core/git/git_model.h"
#include "core/git/git_transport.h"
#include "core/workflows/local_work.h"

#include <QString>
#include <QStringList>

#include <QCoroTask>

#include <functional>
#include <optional>
#include <utility>

namespace quorl {

class GitService;

enum class LighterStep { fetching, packing, verifying, downloading, removing };

QString toName(LighterStep step);

struct LighterAnalysis {
    std::optional<QString> remote;   // the chosen remote, or the promisor remote of a partial clone
    std::optional<QString> refusal;  // why the clone cannot be made lighter
    bool partial = false;
    bool interrupted = false;        // a record of an earlier run exists
    qint64 objectBytes = 0;          // of everything under the "objects" folder now
    qint64 blobBytes = 0;            // on-disk bytes of every blob of the store
    qint64 keptBytes = 0;            // on-disk bytes of the blobs a conversion keeps
    std::optional<LocalWork> work;   // only in a full analysis

    // The expected size of the object store afterwards, between 0 and objectBytes.
    qint64 estimate() const;

    bool operator==(const LighterAnalysis &) const = default;
};

struct LighterResult {
    qint64 before = 0;  // bytes of the "objects" folder before the run
    qint64 after = 0;   // and after it
    LocalWork work;     // deleted: the remote's gone branches with commits that stay here

    bool operator==(const LighterResult &) const = default;
};

class PartialConversion {
public:
    PartialConversion() = delete;

    // The record in the common Git folder and the folder of set-aside packs in its "objects".
    static constexpr const char *recordName = "quorl-lighter.json";
    static constexpr const char *asideName = "quorl-lighter";

    // Only reads; takes no lock. Fails only with the GitFailure of a required command.
    static QCoro::Task<LighterAnalysis> analyzeLighter(GitService &service, GitRepository repository);

    // Converts (or finishes or undoes an interrupted run and converts), as one write action of the
    // repository. onStep hears each step as it begins. Fails with a GitFailure for the user.
    static QCoro::Task<LighterResult> makeLighter(GitService &service, GitRepository repository,
                                                  std::function<void(LighterStep)> onStep,
                                                  std::optional<GitTransport> transport = std::nullopt);

private:
    struct Record {
        QString remote;
        QStringList tips;
        QStringList old;
        QStringList created;
        bool configured = false;
        bool finished = false;  // the old packs may be gone: the run can only be finished now
    };
    struct Conversion {
        QList<LocalRefWork> deleted;
        QStringList tips;
    };

    // (refusal, remote): exactly one of them is present.
    static QCoro::Task<std::pair<std::optional<QString>, std::optional<QString>>>
    _lighterRemote(GitService &service, GitRepository repository);
    // The record, or none; one that cannot be read as a record is deleted.
    static std::optional<Record> _readRecord(const GitRepository &repository);
    static void _writeRecord(const GitRepository &repository, const Record &record);
    static QCoro::Task<LighterResult> _makeLighterSteps(GitService &service, GitRepository repository,
                                                        std::function<void(LighterStep)> onStep,
                                                        std::optional<GitTransport> transport);
    static QCoro::Task<Conversion> _convert(GitService &service, GitRepository repository, QString remote,
                                            std::optional<GitTransport> transport,
                                            std::function<void(LighterStep)> onStep);
    static QCoro::Task<> _finish(GitService &service, GitRepository repository, Record record,
                                 std::optional<GitTransport> transport, std::function<void(LighterStep)> onStep);
    static QCoro::Task<> _verifyAndTry(GitService &service, GitRepository repository, Record record,
                                       std::optional<GitTransport> transport, std::function<void(LighterStep)> onStep);
    // Whether every old pack of the record is in the pack folder.
    static bool _oldPacksPresent(const GitRepository &repository, const Record &record);
    // False, changing nothing but the set-aside folder, when an old pack is missing.
    static QCoro::Task<bool> _undo(GitService &service, GitRepository repository, Record record);
    static QCoro::Task<> _configure(GitService &service, GitRepository repository, Record &record);
    static QCoro::Task<> _pack(GitService &service, GitRepository repository, Record &record, QStringList arguments,
                               QByteArray input);
};

}  // namespace quorl
