// BlockRecord: a 4-byte little-endian `length`, then `length` body bytes
// (codec_hooks.h says what a body holds); the next record follows directly,
// and the compressed size includes every length word.
#pragma once
#include <cstdint>

constexpr uint32_t kRecordHeader = 4;

inline uint32_t record_length(const uint8_t* record)
{
    return uint32_t{record[0]} | uint32_t{record[1]} << 8 | uint32_t{record[2]} << 16 |
           uint32_t{record[3]} << 24;
}

inline void record_set_length(uint8_t* record, uint32_t length)
{
    record[0] = static_cast<uint8_t>(length);
    record[1] = static_cast<uint8_t>(length >> 8);
    record[2] = static_cast<uint8_t>(length >> 16);
    record[3] = static_cast<uint8_t>(length >> 24);
}

inline uint8_t* record_body(uint8_t* record)
{
    return record + kRecordHeader;
}
