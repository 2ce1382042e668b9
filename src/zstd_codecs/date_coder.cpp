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

// Buffers the whole input into the block; false when the input is longer
// than the block buffer.
static bool read_block(DateCoder* dc, ByteWindow* in, uint32_t* length)
{
    uint32_t n = 0;
    for (;;) {
        // Whole window at a time; get_byte only to wait or see the end.
        const size_t avail = static_cast<size_t>(in->end - in->cur);
        if (avail > kDateBlockMax - n)
            return false;
        if (avail != 0) {  // an empty window may have null pointers
            std::memcpy(dc->block + n, in->cur, avail);
            n += static_cast<uint32_t>(avail);
            in->cur = in->end;
        }
        const int32_t b = get_byte(in);
        if (b < 0)
            break;
        if (n == kDateBlockMax)
            return false;
        dc->block[n++] = static_cast<uint8_t>(b);
    }
    *length = n;
    return true;
}

// Byte counts of the block. Four partial tables keep runs of one value from
// serialising on a single counter; they live only here, never across a
// suspension.
__attribute__((noinline)) static void count_bytes(const uint8_t* block, uint32_t n, uint32_t* counts)
{
    uint32_t part[4][256] = {};
    uint32_t i = 0;
    for (; i + 4 <= n; i += 4) {
        ++part[0][block[i]];
        ++part[1][block[i + 1]];
        ++part[2][block[i + 2]];
        ++part[3][block[i + 3]];
    }
    for (; i < n; ++i)
        ++part[0][block[i]];
    for (uint32_t v = 0; v < 256; ++v)
        counts[v] = part[0][v] + part[1][v] + part[2][v] + part[3][v];
}

// k <= 16 literals from src at o, which has room for 32 more bytes. A block
// without its escape value (`plain`) copies them whole.
static inline uint8_t* put_literals(uint8_t* o, const uint8_t* src, uint32_t k, uint8_t escape, bool plain)
{
    if (plain) {
        std::memcpy(o, src, 16);
        return o + k;
    }
    for (uint32_t i = 0; i < k; ++i) {
        const uint8_t b = src[i];
        o[0] = b;
        o[1] = 0;  // kept only after a literal E
        o += 1 + (b == escape);
    }
    return o;
}

void date_encode(Coroutine* co)
{
    DateCoder* dc = reinterpret_cast<DateCoder*>(co);
    ByteWindow* in = &co->window[0];
    ByteWindow* out = &co->window[1];

    uint32_t n = 0;
    if (!read_block(dc, in, &n)) {
        // Longer than the transform supports: report "does not fit".
        coro_yield(co, out->code);
        coro_yield(co, 0);
    }
    count_bytes(dc->block, n, dc->counts);

    const uint8_t escape = choose_escape(dc->counts);
    put_byte(out, escape);

    const uint8_t* block = dc->block;
    uint32_t pos = 0;

    // Bulk run: 16 positions are shape-tested at once; the positions before
    // the first that passes are literals, and that one gets the full test.
    // Stops 32 bytes before the block's end and 64 before the window's, so
    // no write here fills the window.
    const bool plain = dc->counts[escape] == 0;
    if (n >= 32) {
        uint8_t* o = out->cur;
        while (pos <= n - 32 && out->end - o > 64) {
            const uint32_t shape = date_shape_mask16(block + pos);
            const uint32_t k = shape != 0 ? static_cast<uint32_t>(__builtin_ctz(shape)) : 16;
            o = put_literals(o, block + pos, k, escape, plain);
            pos += k;
            if (shape == 0)
                continue;
            const uint32_t code = date_code_at(block + pos);
            if (code != 0) {
                o[0] = escape;
                o[1] = static_cast<uint8_t>(code >> 8);
                o[2] = static_cast<uint8_t>(code);
                o += 3;
                pos += kDateTextLength;
            } else {
                o = put_literals(o, block + pos, 1, escape, plain);
                ++pos;
            }
        }
        out->cur = o;
    }

    while (pos < n) {
        // Fast run while the window has room for more than any token (3
        // bytes): no write here can fill it. Tokens near the window's end go
        // through put_byte, which reports the full window.
        uint8_t* o = out->cur;
        if (out->end - o > 3) {
            uint8_t* const stop = out->end - 3;
            while (o < stop && pos < n) {
                const uint32_t code = pos + kDateTextLength <= n ? date_code_at(block + pos) : 0;
                if (code != 0) {
                    o[0] = escape;
                    o[1] = static_cast<uint8_t>(code >> 8);
                    o[2] = static_cast<uint8_t>(code);
                    o += 3;
                    pos += kDateTextLength;
                } else {
                    const uint8_t b = block[pos++];
                    o[0] = b;
                    o[1] = 0;  // kept only after a literal E
                    o += 1 + (b == escape);
                }
            }
            out->cur = o;
            continue;
        }
        const uint32_t code = pos + kDateTextLength <= n ? date_code_at(block + pos) : 0;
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
    coro_yield(co, 0);
}

// Whole tokens straight from window to window, while the input holds at
// least one whole token and the output has room for more than a literal run
// and a date: no write here fills the output window. Leaves the windows at a
// token boundary.
static void decode_run(ByteWindow* in, ByteWindow* out, uint8_t escape)
{
    const uint8_t* p = in->cur;
    const uint8_t* const p_end = in->end;
    uint8_t* o = out->cur;
    while (p_end - p >= 3 && out->end - o > 2 * kDateTextLength) {
        const size_t room = static_cast<size_t>(out->end - o) - kDateTextLength - 1;
        const size_t avail = static_cast<size_t>(p_end - p);
        const size_t span = avail < room ? avail : room;
        const auto* e = static_cast<const uint8_t*>(std::memchr(p, escape, span));
        const size_t k = e != nullptr ? static_cast<size_t>(e - p) : span;
        std::memcpy(o, p, k);
        o += k;
        p += k;
        if (e == nullptr || p_end - p < 3)
            continue;
        if (p[1] == 0) {
            *o++ = escape;
            p += 2;
        } else {
            date_text(uint32_t{p[1]} << 8 | p[2], o);
            o += kDateTextLength;
            p += 3;
        }
    }
    in->cur = const_cast<uint8_t*>(p);
    out->cur = o;
}

void date_decode(Coroutine* co)
{
    ByteWindow* in = &co->window[0];
    ByteWindow* out = &co->window[1];

    const int32_t escape = get_byte(in);
    if (escape >= 0) {
        for (;;) {
            decode_run(in, out, static_cast<uint8_t>(escape));
            // One token through the windows' own operations: near the end of
            // either window, where they wait, report or finish.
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
