/*
 * Start-up, flush and the slow paths of the range coder, which the inline bit coders take when
 * range falls below 2^24 or the input window is empty.
 */
#include "qlfc/range_coder.h"

void rc_encoder_init(RangeCoderState* rc)
{
    rc->low = 0;
    rc->pending = 0;
    // With no byte held yet, the first shift only fills cache and writes nothing.
    rc->cache = kNoCache;
    rc->range = 0xFFFFFFFFu;
}

void rc_decoder_init(RangeCoderState* rc, ByteWindow* in)
{
    rc->code_word = 0;
    rc->range = 0xFFFFFFFFu;
    for (int i = 0; i < 4; ++i)
        rc->code_word = (rc->code_word << 8) | rc_next_byte(in);
}

void rc_flush(RangeCoderState* rc, ByteWindow* out)
{
    rc->low += rc->range >> 1;
    for (int i = 0; i < 5; ++i)
        rc_shift_low(rc, out);
}

uint32_t rc_next_byte_wait(ByteWindow* in)
{
    Coroutine* owner = window_owner(in);
    // The window is tested again after each resume, and before input_complete, so bytes already
    // there are still read.
    while (in->cur >= in->end) {
        if (owner->input_complete)
            return 0xFFu;
        coro_yield(owner, in->code);
    }
    return *in->cur++;
}

void rc_encode_normalize(RangeCoderState* rc, ByteWindow* out)
{
    // From 4096, the least range a p0 of 1 can leave, two rounds give 2^28.
    do {
        rc_shift_low(rc, out);
        rc->range <<= 8;
    } while (rc->range < kRcTop);
}

void rc_decode_normalize(RangeCoderState* rc, ByteWindow* in)
{
    const RcCode c = rc_decode_normalize_values(in, rc->code_word, rc->range);
    rc->code_word = c.code_word;
    rc->range = c.range;
}

RcInterval rc_encode_normalize_values(RangeCoderState* rc, ByteWindow* out, uint64_t low, uint32_t range)
{
    // The shifts work on rc->low, so the caller's values must be stored first.
    rc->low = low;
    rc->range = range;
    rc_encode_normalize(rc, out);
    return RcInterval{rc->low, rc->range};
}

RcCode rc_decode_normalize_values(ByteWindow* in, uint32_t code_word, uint32_t range)
{
    do {
        code_word = (code_word << 8) | rc_next_byte(in);
        range <<= 8;
    } while (range < kRcTop);
    return RcCode{code_word, range};
}
