#pragma once

// The bodies of the fuzz targets. Each takes one input, feeds it to a reader and checks what must
// hold of the result beyond not crashing; a broken property throws FuzzCheckFailed, which ends a
// fuzzer run as a crash and fails the replaying test.

#include <QByteArrayView>

#include <stdexcept>
#include <string>
#include <vector>

namespace quorl::fuzz {

class FuzzCheckFailed : public std::logic_error {
public:
    using std::logic_error::logic_error;
};

[[noreturn]] void checkFailed(const char *condition, const char *file, int line, const std::string &detail);

#define QUORL_FUZZ_CHECK(condition, detail)                                              \
    do {                                                                                 \
        if (!(condition))                                                                \
            ::quorl::fuzz::checkFailed(#condition, __FILE__, __LINE__, (detail));        \
    } while (false)

// A printable form of bytes for check messages: printable ASCII kept, the rest as \xNN.
std::string quoted(QByteArrayView bytes);

struct FuzzTarget {
    const char *name;
    void (*body)(QByteArrayView input);
};

// Every target, by the name of its corpus folder under tests/fuzz/.
const std::vector<FuzzTarget> &fuzzTargets();
const FuzzTarget *findFuzzTarget(const char *name);

// Each input goes through every reader of its area.
void fuzzLsof(QByteArrayView input);
void fuzzSecureFile(QByteArrayView input);
void fuzzEncoding(QByteArrayView input);
void fuzzSettings(QByteArrayView input);
void fuzzPathCodec(QByteArrayView input);
void fuzzMethodCodec(QByteArrayView input);
void fuzzStatus(QByteArrayView input);
void fuzzReferences(QByteArrayView input);
void fuzzWorktrees(QByteArrayView input);
void fuzzLog(QByteArrayView input);
void fuzzCommitChanges(QByteArrayView input);
void fuzzBackupManifest(QByteArrayView input);
void fuzzSavedPull(QByteArrayView input);
void fuzzWorkspaceMetadata(QByteArrayView input);
void fuzzPaletteFile(QByteArrayView input);
void fuzzSvgCheck(QByteArrayView input);
void fuzzImageDecoding(QByteArrayView input);
void fuzzCiLog(QByteArrayView input);
void fuzzCiRemote(QByteArrayView input);
void fuzzArtifactArchive(QByteArrayView input);
void fuzzOAuthReply(QByteArrayView input);
void fuzzConflictBlocks(QByteArrayView input);

}  // namespace quorl::fuzz
