/*
 * Checks the text of byte counts from zero to beyond the largest unit, with the rows chosen around
 * the points where the unit, the plural or the decimals change.
 */
#include "shared/kit/format_bytes.h"

#include <gtest/gtest.h>

using namespace quorl;

TEST(FormatBytes, Table)
{
    // The unit is chosen before rounding, so 1'048'575 stays in KiB. TiB is the last one: 2^51 /
    // 2^40 gives 2048 TiB.
    const struct {
        std::int64_t bytes;
        const char *text;
    } cases[] = {
        {0, "0 bytes"},
        {1, "1 byte"},
        {2, "2 bytes"},
        {1023, "1023 bytes"},
        {1024, "1 KiB"},
        {1536, "1.5 KiB"},
        {2007, "2.0 KiB"},          // 1.96 is not whole: one decimal, after rounding
        {102'359, "100.0 KiB"},     // 99.96
        {102'400, "100 KiB"},
        {1'048'575, "1024 KiB"},    // 1023.999: no decimals from 100 on
        {1'048'576, "1 MiB"},
        {5'368'709'120, "5 GiB"},
        {1'099'511'627'776, "1 TiB"},
        {std::int64_t(1) << 51, "2048 TiB"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(formatBytes(c.bytes).toStdString(), c.text) << c.bytes;
}
