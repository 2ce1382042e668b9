// The pages of the run's buffers: touched before the timed passes, so that
// no pass pays for first touches, and given back where the records did not
// reach, with the sizes of what the passes can write.
#pragma once
#include <cstdint>

struct RecordCut;

// Makes every page of [p, p + n) resident and writable; the bytes a codec
// sees do not change.
void touch_pages(uint8_t* p, uint64_t n);

// Gives back to the system the whole pages of [from, to) of a buffer.
void release_pages(uint8_t* buffer, uint64_t from, uint64_t to);

// How far into the compressed buffer the passes write, at most `capacity`.
uint64_t records_reach(uint64_t count, uint64_t blocks, uint32_t block_size, uint64_t capacity);

// Compressed bytes a cut's records can take.
uint64_t cut_compressed_capacity(const RecordCut& cut, uint32_t count, uint32_t block_size);
