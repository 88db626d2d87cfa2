/*
 * Holds the table that maps target names to their bodies, and the helpers that report a broken
 * property. A failed QUORL_FUZZ_CHECK lands in checkFailed, which throws a message with the place,
 * the condition and a detail, often input bytes made printable by quoted. A new target needs a row
 * in the table before findFuzzTarget can return it.
 */
#include "targets/fuzz_targets.h"

#include <cstring>

namespace quorl::fuzz {

void checkFailed(const char *condition, const char *file, int line, const std::string &detail)
{
    std::string message = std::string(file) + ":" + std::to_string(line) + ": " + condition;
    if (!detail.empty())
        message += " (" + detail + ")";
    throw FuzzCheckFailed(message);
}

std::string quoted(QByteArrayView bytes)
{
    static const char digits[] = "0123456789abcdef";
    std::string out = "\"";
    for (char c : bytes) {
        // Plain char may be signed; without the cast, a byte such as 0xe9 could give a negative
        // index into digits.
        const auto byte = static_cast<unsigned char>(c);
        if (byte >= 0x20 && byte < 0x7f && byte != '"' && byte != '\\') {
            out += c;
        } else {
            out += "\\x";
            out += digits[byte >> 4];
            out += digits[byte & 15];
        }
    }
    return out + "\"";
}

const std::vector<FuzzTarget> &fuzzTargets()
{
    // The static table lives until the program exits, so pointers handed out by findFuzzTarget
    // stay valid.
    static const std::vector<FuzzTarget> targets{
        {"lsof", fuzzLsof},
        {"secure_file", fuzzSecureFile},
        {"encoding", fuzzEncoding},
        {"settings", fuzzSettings},
        {"path_codec", fuzzPathCodec},
        {"method_codec", fuzzMethodCodec},
        {"status", fuzzStatus},
        {"references", fuzzReferences},
        {"worktrees", fuzzWorktrees},
        {"log", fuzzLog},
        {"commit_changes", fuzzCommitChanges},
        {"backup_manifest", fuzzBackupManifest},
        {"saved_pull", fuzzSavedPull},
        {"workspace_metadata", fuzzWorkspaceMetadata},
        {"palette_file", fuzzPaletteFile},
        {"svg_check", fuzzSvgCheck},
        {"image_decoding", fuzzImageDecoding},
        {"ci_log", fuzzCiLog},
        {"ci_remote", fuzzCiRemote},
        {"artifact_archive", fuzzArtifactArchive},
        {"oauth_reply", fuzzOAuthReply},
        {"conflict_blocks", fuzzConflictBlocks},
    };
    return targets;
}

const FuzzTarget *findFuzzTarget(const char *name)
{
    for (const FuzzTarget &target : fuzzTargets()) {
        if (std::strcmp(target.name, name) == 0)
            return &target;
    }
    return nullptr;
}

}  // namespace quorl::fuzz
