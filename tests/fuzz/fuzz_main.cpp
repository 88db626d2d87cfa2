// The libFuzzer entry of one target, chosen by QUORL_FUZZ_TARGET at build time.

#include "targets/fuzz_targets.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {

const quorl::fuzz::FuzzTarget &target()
{
    static const quorl::fuzz::FuzzTarget *found = quorl::fuzz::findFuzzTarget(QUORL_FUZZ_TARGET);
    if (!found) {
        std::fprintf(stderr, "unknown fuzz target %s\n", QUORL_FUZZ_TARGET);
        std::abort();
    }
    return *found;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    target().body(QByteArrayView(reinterpret_cast<const char *>(data), qsizetype(size)));
    return 0;
}
