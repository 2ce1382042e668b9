// Carry range coder of the PPMd stage.
//
// Encoder: a 33-bit interval start (low, with carry as bit 32), a deferred
// byte `cache` (-1 until the first byte is produced) followed by pending_ff
// deferred 0xFF bytes. No leading dummy byte is written, and the flush writes
// only what identifies the final interval: every byte not written is 0xFF,
// which is what the decoder reads past the end of its input.
// Decoder: code_value = coded value - interval start.
// Bytes move through the stage's windows 0 (input) and 1 (output).
#pragma once
#include "ppmd/stage.h"

inline ByteWindow* coder_in(PpmStage* st) { return &st->co.window[0]; }
inline ByteWindow* coder_out(PpmStage* st) { return &st->co.window[1]; }

inline void coder_reset(PpmStage* st)
{
    st->start = 0;
    st->pending_ff = 0;
    st->cache = -1;
    st->range = 0xFFFFFFFFu;
}

// --- encoder ---------------------------------------------------------------

inline void shift_low(PpmStage* st)
{
    if (st->low < 0xFF000000u || st->carry != 0) {
        const uint32_t carry = st->carry;
        if (st->cache != -1)
            put_byte(coder_out(st), static_cast<uint8_t>(st->cache + carry));
        for (; st->pending_ff != 0; --st->pending_ff)
            put_byte(coder_out(st), static_cast<uint8_t>(0xFF + carry));
        st->cache = static_cast<int32_t>(st->low >> 24);
        st->carry = 0;
    } else {
        st->pending_ff += 1;
    }
    st->low <<= 8;
}

inline void encoder_normalise(PpmStage* st)
{
    if (st->range < (1u << 16)) {
        st->range <<= 16;
        shift_low(st);
        shift_low(st);
    } else if (st->range < (1u << 24)) {
        st->range <<= 8;
        shift_low(st);
    }
}

// [cum, cum + f) of a total whose quotient r = range / total the caller took.
inline void encode_interval(PpmStage* st, uint32_t r, uint32_t cum, uint32_t f)
{
    st->start += uint64_t{r * cum};
    st->range = r * f;
    encoder_normalise(st);
}

// encode_interval without its normalisation, which the caller runs later
// (before the next step): its branch on range, hard to predict, then finds
// range long computed and costs little when it goes wrong.
inline void encode_interval_late(PpmStage* st, uint32_t r, uint32_t cum, uint32_t f)
{
    st->start += uint64_t{r * cum};
    st->range = r * f;
}

inline void encode_freq(PpmStage* st, uint32_t cum, uint32_t f, uint32_t total)
{
    encode_interval(st, st->range / total, cum, f);
}

// p: probability of a hit, 16384 = certainty.
inline void encode_bit(PpmStage* st, uint32_t p, bool hit)
{
    const uint32_t bound = (st->range >> 15) * (2 * p);
    if (hit) {
        st->range = bound;
    } else {
        st->start += bound;
        st->range -= bound;
    }
    encoder_normalise(st);
}

// encode_bit of a hit without its normalisation (see encode_interval_late).
inline void encode_hit_late(PpmStage* st, uint32_t p)
{
    st->range = (st->range >> 15) * (2 * p);
}

// Writes the final bytes; the coder is not used afterwards.
void flush_encoder(PpmStage* st);

// --- decoder ---------------------------------------------------------------

inline uint32_t coder_byte(PpmStage* st)
{
    return static_cast<uint32_t>(get_byte(coder_in(st))) & 0xFF;
}

// Start values, then the first four bytes.
void decoder_start(PpmStage* st);

// The decoding steps take range and code_value apart from the stage: the
// decoding loop keeps them in registers from symbol to symbol (and stores
// them once at its end). Each symbol's count, and so which state it is and
// where the model goes next, waits on them; a store and reload of both at
// every step lengthened that wait.
//
// With two bytes left in the input (all but the last steps of a record),
// the 0, 1 or 2 bytes are moved without a branch on range: which of the three
// it is follows the data, and a mispredicted branch cost more than the
// shifts (decoder_normalise_plain is the definition it follows).
inline void decoder_normalise_plain(PpmStage* st, uint32_t& range, uint32_t& code)
{
    if (range < (1u << 16)) {
        range <<= 16;
        const uint32_t b1 = coder_byte(st);
        const uint32_t b2 = coder_byte(st);
        code = (code << 16) + (b1 << 8) + b2;
    } else if (range < (1u << 24)) {
        range <<= 8;
        code = (code << 8) | coder_byte(st);
    }
}

inline void decoder_normalise(PpmStage* st, uint32_t& range, uint32_t& code)
{
    ByteWindow* in = coder_in(st);
    if (in->end - in->cur < 2) [[unlikely]] {
        decoder_normalise_plain(st, range, code);
        return;
    }
    const uint32_t bits = 8 * ((range < (1u << 16) ? 1u : 0u) + (range < (1u << 24) ? 1u : 0u));
    const uint32_t next = uint32_t{in->cur[0]} << 8 | in->cur[1];
    range <<= bits;
    code = (code << bits) | (next >> (16 - bits));
    in->cur += bits / 8;
}

inline void decoder_normalise(PpmStage* st) { decoder_normalise(st, st->range, st->code_value); }

// Sets range to range / total and returns the count that names the interval.
inline uint32_t decode_count(uint32_t& range, uint32_t code, uint32_t total)
{
    range /= total;
    return code / range;
}

inline uint32_t decode_count(PpmStage* st, uint32_t total)
{
    return decode_count(st->range, st->code_value, total);
}

inline void decode_interval(PpmStage* st, uint32_t& range, uint32_t& code, uint32_t cum, uint32_t f)
{
    code -= range * cum;
    range *= f;
    decoder_normalise(st, range, code);
}

inline void decode_interval(PpmStage* st, uint32_t cum, uint32_t f)
{
    decode_interval(st, st->range, st->code_value, cum, f);
}

// decode_interval without its normalisation, which the caller runs before
// the next step (see encode_interval_late).
inline void decode_interval_late(uint32_t& range, uint32_t& code, uint32_t cum, uint32_t f)
{
    code -= range * cum;
    range *= f;
}

// decode_bit, normalised at once after a miss only: after a hit the caller
// normalises before the next step.
inline bool decode_bit_late(PpmStage* st, uint32_t& range, uint32_t& code, uint32_t p)
{
    const uint32_t bound = (range >> 15) * (2 * p);
    if (code < bound) {
        range = bound;
        return true;
    }
    code -= bound;
    range -= bound;
    decoder_normalise(st, range, code);
    return false;
}

inline bool decode_bit(PpmStage* st, uint32_t p)
{
    const uint32_t bound = (st->range >> 15) * (2 * p);
    const bool hit = st->code_value < bound;
    if (hit) {
        st->range = bound;
    } else {
        st->code_value -= bound;
        st->range -= bound;
    }
    decoder_normalise(st);
    return hit;
}
