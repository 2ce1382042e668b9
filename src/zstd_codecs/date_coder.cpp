#include "zstd_codecs/date_coder.h"

#include <cstring>

// Bodies keep only a few scalars on the stack: the block and the counts are
// fields, so a suspension saves a small segment.

static inline void put_literal(ByteWindow* out, uint8_t b, uint8_t escape)
{
    put_byte(out, b);
    if (b == escape)
        put_byte(out, 0);
}

// The least frequent byte value of the block, the lowest one on ties.
static uint8_t choose_escape(const uint32_t* counts)
{
    uint32_t best = 0;
    for (uint32_t v = 1; v < 256; ++v)
        if (counts[v] < counts[best])
            best = v;
    return static_cast<uint8_t>(best);
}

void date_encode(Coroutine* co)
{
    DateCoder* dc = reinterpret_cast<DateCoder*>(co);
    ByteWindow* in = &co->window[0];
    ByteWindow* out = &co->window[1];

    std::memset(dc->counts, 0, sizeof dc->counts);
    uint32_t n = 0;
    for (;;) {
        const int32_t b = get_byte(in);
        if (b < 0)
            break;
        if (n == kDateBlockMax) {
            // Longer than the transform supports: report "does not fit".
            coro_yield(co, out->code);
            coro_yield(co, 0);
        }
        dc->block[n++] = static_cast<uint8_t>(b);
        ++dc->counts[b];
    }

    const uint8_t escape = choose_escape(dc->counts);
    put_byte(out, escape);

    const uint8_t* block = dc->block;
    uint32_t pos = 0;
    while (pos + kDateTextLength <= n) {
        const uint32_t code = date_code_at(block + pos);
        if (code != 0) {
            put_byte(out, escape);
            put_byte(out, static_cast<uint8_t>(code >> 8));
            put_byte(out, static_cast<uint8_t>(code));
            pos += kDateTextLength;
        } else {
            put_literal(out, block[pos], escape);
            ++pos;
        }
    }
    for (; pos < n; ++pos)
        put_literal(out, block[pos], escape);
    coro_yield(co, 0);
}

void date_decode(Coroutine* co)
{
    ByteWindow* in = &co->window[0];
    ByteWindow* out = &co->window[1];

    const int32_t escape = get_byte(in);
    if (escape >= 0) {
        for (;;) {
            const int32_t b = get_byte(in);
            if (b < 0)
                break;
            if (b != escape) {
                put_byte(out, static_cast<uint8_t>(b));
                continue;
            }
            const int32_t hi = get_byte(in);
            if (hi < 0)
                break;
            if (hi == 0) {
                put_byte(out, static_cast<uint8_t>(escape));
                continue;
            }
            const int32_t lo = get_byte(in);
            if (lo < 0)
                break;
            uint8_t text[kDateTextLength];
            date_text(static_cast<uint32_t>(hi) << 8 | static_cast<uint32_t>(lo), text);
            for (uint32_t i = 0; i < kDateTextLength; ++i)
                put_byte(out, text[i]);
        }
    }
    coro_yield(co, 0);
}
