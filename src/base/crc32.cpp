/*
 * Runs the CRC a byte at a time until the pointer is 8-aligned, then eight bytes per step, then
 * bytewise over the tail. The updates only read the shared tables, which crc32_init fills
 * beforehand.
 */
#include "base/crc32.h"

#include <cstring>

uint32_t crc_tables[8][256];

void crc32_init()
{
    for (uint32_t k = 0; k < 256; ++k) {
        uint32_t r = k;
        for (int step = 0; step < 8; ++step)
            r = (r & 1) ? (r >> 1) ^ 0xEDB88320u : r >> 1;
        crc_tables[0][k] = r;
    }
    // Entry k of table j is the effect of byte k followed by j zero bytes, so each table needs the
    // one before it and table 0 complete.
    for (int j = 1; j < 8; ++j)
        for (uint32_t k = 0; k < 256; ++k) {
            const uint32_t prev = crc_tables[j - 1][k];
            crc_tables[j][k] = (prev >> 8) ^ crc_tables[0][prev & 0xFF];
        }
}

static inline uint32_t crc_byte(uint32_t crc, uint8_t b)
{
    return (crc >> 8) ^ crc_tables[0][(crc ^ b) & 0xFF];
}

static inline uint32_t load_le32(const uint8_t* p)
{
    uint32_t w;
    std::memcpy(&w, p, 4);
#if __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    w = __builtin_bswap32(w);
#endif
    return w;
}

uint32_t crc32_update(uint32_t crc, const uint8_t* data, uint32_t len)
{
    while (len != 0 && (reinterpret_cast<uintptr_t>(data) & 7) != 0) {
        crc = crc_byte(crc, *data++);
        --len;
    }
    while (len >= 8) {
        // The register overlaps only the first four bytes. The earliest byte has seven more behind
        // it, hence table 7; the last has none, hence table 0.
        const uint32_t d = crc ^ load_le32(data);
        const uint32_t w2 = load_le32(data + 4);
        crc = crc_tables[7][d & 0xFF] ^ crc_tables[6][(d >> 8) & 0xFF] ^
              crc_tables[5][(d >> 16) & 0xFF] ^ crc_tables[4][d >> 24] ^
              crc_tables[3][w2 & 0xFF] ^ crc_tables[2][(w2 >> 8) & 0xFF] ^
              crc_tables[1][(w2 >> 16) & 0xFF] ^ crc_tables[0][w2 >> 24];
        data += 8;
        len -= 8;
    }
    while (len != 0) {
        crc = crc_byte(crc, *data++);
        --len;
    }
    return crc;
}
