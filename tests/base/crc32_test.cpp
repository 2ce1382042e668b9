/*
 * Checks the table-driven CRC-32 against its recurrence, the standard check value and a
 * byte-at-a-time reference. The update works on the raw register, so the tests pass in the
 * all-ones start value and, for the check value, invert the result themselves. Each test calls
 * crc32_init first and so can run alone.
 */
#include "base/crc32.h"

#include <gtest/gtest.h>

#include <cstring>

#include "support/test_data.h"

namespace {

uint32_t bytewise(uint32_t crc, const uint8_t* p, uint32_t n)
{
    for (uint32_t i = 0; i < n; ++i)
        crc = (crc >> 8) ^ crc_tables[0][(crc ^ p[i]) & 0xFF];
    return crc;
}

TEST(Crc32, TablesFollowTheirDefinition)
{
    crc32_init();
    EXPECT_EQ(crc_tables[0][0], 0u);
    EXPECT_EQ(crc_tables[0][1], 0x77073096u);
    // Index 128 has only its top bit set: seven shifts bring it to 1, and the eighth leaves the
    // polynomial itself.
    EXPECT_EQ(crc_tables[0][128], 0xEDB88320u);
    // Each table extends the one before by a zero byte. The step of 37 samples seven entries, 0 to
    // 222.
    for (int j = 1; j < 8; ++j)
        for (uint32_t k = 0; k < 256; k += 37)
            EXPECT_EQ(crc_tables[j][k], (crc_tables[j - 1][k] >> 8) ^ crc_tables[0][crc_tables[j - 1][k] & 0xFF]);
}

TEST(Crc32, CheckValueAndEmptyUpdate)
{
    crc32_init();
    const uint8_t digits[] = {'1', '2', '3', '4', '5', '6', '7', '8', '9'};
    EXPECT_EQ(~crc32_update(0xFFFFFFFFu, digits, 9), 0xCBF43926u);
    EXPECT_EQ(crc32_update(0x12345678u, digits, 0), 0x12345678u);
}

TEST(Crc32, EveryAlignmentAndLengthMatchesBytewise)
{
    crc32_init();
    const Bytes src = random_bytes(17);
    // The furthest write ends at 7 + 17 = 24, inside the 32 bytes.
    alignas(8) uint8_t buf[32];
    for (uint32_t align = 0; align < 8; ++align)
        for (uint32_t len = 0; len <= 17; ++len) {
            std::memcpy(buf + align, src.data(), len);
            EXPECT_EQ(crc32_update(0xFFFFFFFFu, buf + align, len), bytewise(0xFFFFFFFFu, src.data(), len))
                << "align " << align << " len " << len;
        }
}

TEST(Crc32, SplitUpdatesEqualOne)
{
    crc32_init();
    const Bytes data = text_bytes(1000);
    const uint32_t whole = crc32_update(0xFFFFFFFFu, data.data(), 1000);
    // Cuts 0 and 1000 make one of the two updates empty.
    for (uint32_t cut : {0u, 1u, 7u, 8u, 9u, 500u, 999u, 1000u})
        EXPECT_EQ(crc32_update(crc32_update(0xFFFFFFFFu, data.data(), cut), data.data() + cut, 1000 - cut), whole)
            << cut;
}

}  // namespace
