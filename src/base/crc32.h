// Standard reflected CRC-32 (polynomial 0xEDB88320), eight bytes per step.
#pragma once
#include <cstdint>

// Eight tables of 256 entries, table j directly after table j - 1.
extern uint32_t crc_tables[8][256];

// Builds all eight tables. Must run before the first crc32_update.
void crc32_init();

// Runs the register crc over len bytes at data; no initial value or final
// inversion of its own. Updates chain: (A then B) equals one update over AB.
uint32_t crc32_update(uint32_t crc, const uint8_t* data, uint32_t len);
