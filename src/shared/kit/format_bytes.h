#pragma once

#include <QString>

#include <cstdint>

namespace quorl {

// A size for people: "1 byte", "1023 bytes", "1.5 KiB", "100 KiB", up to TiB.
QString formatBytes(std::int64_t bytes);

}  // namespace quorl
