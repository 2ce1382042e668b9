// Binary range coder of the QLFC stages: 32-bit range, 64-bit low with the
// carry in bit 32, one held byte plus a count of held 0xFF bytes, byte-wise
// normalisation. The encoder writes through window 1 of its stage, the
// decoder reads through window 0; both suspend the stage through the window
// rules when a window is full or empty.
//
// p0 is the probability of a 0 bit in units of 1/4096 and must lie in
// 1..4095 (the model guarantees it); direct bits use p0 = 2048.
#pragma once
#include <cstddef>
#include <cstdint>

#include "coro/coroutine.h"
#include "driver/bt_assert.h"

struct RangeCoderState {
    uint64_t low;        // encoder: below 2^32 after a shift; bit 32 is the carry
    uint32_t code_word;  // decoder: the current code value
    uint32_t pending;    // encoder: 0xFF bytes held back behind cache
    uint32_t cache;      // encoder: byte held for a carry; kNoCache before the first
    uint32_t range;      // at least 2^24 between events
};
static_assert(sizeof(RangeCoderState) == 24, "RangeCoderState layout");

constexpr uint32_t kNoCache = 0xFFFFFFFFu;
constexpr uint32_t kRcTop = 1u << 24;
constexpr uint32_t kDirectP0 = 2048;

void rc_encoder_init(RangeCoderState* rc);
// Reads the first four bytes through `in` (an exhausted input reads as 0xFF).
void rc_decoder_init(RangeCoderState* rc, ByteWindow* in);

// Emits the top byte of low (or holds it for a carry) and shifts low left.
inline void rc_shift_low(RangeCoderState* rc, ByteWindow* out)
{
    if (static_cast<uint32_t>(rc->low) < 0xFF000000u || rc->low >= (uint64_t{1} << 32)) {
        const uint32_t carry = static_cast<uint32_t>(rc->low >> 32);
        if (rc->cache != kNoCache)
            put_byte(out, static_cast<uint8_t>(rc->cache + carry));
        for (; rc->pending != 0; --rc->pending)
            put_byte(out, static_cast<uint8_t>(0xFFu + carry));
        rc->cache = static_cast<uint32_t>(rc->low >> 24) & 0xFFu;
    } else {
        ++rc->pending;
    }
    rc->low = (rc->low << 8) & 0xFFFFFFFFu;
}

// Ends the stream: five shifts after moving low to the middle of the range.
// What stays held in cache and pending is not written; the decoder reads
// missing bytes as 0xFF.
void rc_flush(RangeCoderState* rc, ByteWindow* out);

// Next input byte; 0xFF once the input is complete and exhausted.
uint32_t rc_next_byte_wait(ByteWindow* in);

inline uint32_t rc_next_byte(ByteWindow* in)
{
    if (in->cur < in->end)
        return *in->cur++;
    return rc_next_byte_wait(in);
}

// Shifts low out until range is at least 2^24 again; out of line, so that
// the model around a coded bit keeps its registers.
void rc_encode_normalize(RangeCoderState* rc, ByteWindow* out);

// The encoder's interval as values, for a coder that holds it in registers.
struct RcInterval {
    uint64_t low;
    uint32_t range;
};
// rc_encode_normalize on an interval held outside rc (rc's cache and
// pending are used and updated); returns the interval after it.
RcInterval rc_encode_normalize_values(RangeCoderState* rc, ByteWindow* out, uint64_t low, uint32_t range);

// The same with the usual case inline: the held byte goes out with no 0xFF
// bytes pending, and the window has room for every byte this writes (at
// most two: a coded event leaves range >= 2^12), so that no write can fill
// it. Anything else takes the way above from where this stops.
inline RcInterval rc_encode_settle(RangeCoderState* rc, ByteWindow* out, uint64_t low, uint32_t range)
{
    if (rc->pending == 0 && rc->cache != kNoCache && out->end - out->cur > 2) {
        uint32_t cache = rc->cache;
        do {
            const uint32_t low32 = static_cast<uint32_t>(low);
            if (low32 >= 0xFF000000u && low < (uint64_t{1} << 32))
                break;  // a byte to hold back for a carry
            *out->cur++ = static_cast<uint8_t>(cache + static_cast<uint32_t>(low >> 32));
            cache = low32 >> 24;
            low = static_cast<uint32_t>(low32 << 8);
            range <<= 8;
        } while (range < kRcTop);
        rc->cache = cache;
        if (range >= kRcTop)
            return RcInterval{low, range};
    }
    return rc_encode_normalize_values(rc, out, low, range);
}

inline void rc_encode(RangeCoderState* rc, ByteWindow* out, uint32_t bit, uint32_t p0)
{
    BT_ASSERT(p0 >= 1 && p0 <= 4095 && bit <= 1 && rc->range >= kRcTop);
    const uint32_t r = (rc->range >> 12) * p0;
    // Branch-free: the bit is as good as random to a predictor.
    const uint32_t mask = 0u - bit;
    rc->low += r & mask;
    rc->range = (r & ~mask) | ((rc->range - r) & mask);
    if (rc->range < kRcTop)
        rc_encode_normalize(rc, out);
}

// Reads bytes into code_word until range is at least 2^24 again; out of
// line, as rc_encode_normalize.
void rc_decode_normalize(RangeCoderState* rc, ByteWindow* in);

// The decoder's state as values.
struct RcCode {
    uint32_t code_word, range;
};
RcCode rc_decode_normalize_values(ByteWindow* in, uint32_t code_word, uint32_t range);

// The same with the usual case inline: the window holds the (at most two)
// bytes it reads.
inline RcCode rc_decode_settle(ByteWindow* in, uint32_t code_word, uint32_t range)
{
    if (in->end - in->cur >= 2) {
        do {
            code_word = (code_word << 8) | *in->cur++;
            range <<= 8;
        } while (range < kRcTop);
        return RcCode{code_word, range};
    }
    return rc_decode_normalize_values(in, code_word, range);
}

inline uint32_t rc_decode(RangeCoderState* rc, ByteWindow* in, uint32_t p0)
{
    BT_ASSERT(p0 >= 1 && p0 <= 4095 && rc->range >= kRcTop);
    const uint32_t r = (rc->range >> 12) * p0;
    const uint32_t bit = rc->code_word >= r ? 1u : 0u;
    const uint32_t mask = 0u - bit;
    rc->code_word -= r & mask;
    rc->range = (r & ~mask) | ((rc->range - r) & mask);
    if (rc->range < kRcTop)
        rc_decode_normalize(rc, in);
    return bit;
}
