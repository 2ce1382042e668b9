#include "qlfc/bwt_stage.h"

#include <divsufsort.h>

#include <cstring>

#include "qlfc/suffix_sort.h"

uint32_t fill_block(Coroutine* co, uint8_t* dst, uint32_t limit)
{
    ByteWindow* in = &co->window[0];
    uint32_t n = 0;
    while (n < limit) {
        if (in->cur >= in->end)
            coro_yield(co, in->code);
        uint64_t m = static_cast<uint64_t>(in->end - in->cur);
        if (m > limit - n)
            m = limit - n;
        if (m != 0)
            std::memcpy(dst + n, in->cur, static_cast<size_t>(m));
        in->cur += m;
        n += static_cast<uint32_t>(m);
        if (co->input_complete)
            break;
    }
    return n;
}

uint32_t bwt_transform(const uint8_t* t, uint8_t* u, int32_t* work, uint32_t n, int32_t* scratch,
                       uint32_t scratch_entries)
{
    uint32_t index;
    if (n <= kInducedSortLimit && induced_bwt(t, u, work, n, scratch, scratch_entries, &index))
        return index;
    // divbwt writes u only after sorting is done and reads t[n - 1] before
    // it overwrites anything, so u may be t.
    return static_cast<uint32_t>(divbwt(t, u, work, static_cast<saidx_t>(n)));
}

void bwt_invert(const uint8_t* t, uint8_t* u, int32_t* work, uint32_t n, uint32_t index)
{
    if (n >= (1u << 24)) {  // successors no longer fit beside a byte
        work[-1] = 1;
        inverse_bw_transform(t, u, work, static_cast<saidx_t>(n), static_cast<saidx_t>(index));
        return;
    }
    // Bucket starts, four counts per value so that a run does not wait on
    // one counter.
    uint32_t count[4][256] = {};
    uint32_t i = 0;
    for (; i + 4 <= n; i += 4) {
        ++count[0][t[i]];
        ++count[1][t[i + 1]];
        ++count[2][t[i + 2]];
        ++count[3][t[i + 3]];
    }
    for (; i < n; ++i)
        ++count[0][t[i]];
    uint32_t start[256];
    uint32_t sum = 0;
    int32_t smallest = -1;
    for (uint32_t c = 0; c < 256; ++c) {
        const uint32_t k = count[0][c] + count[1][c] + count[2][c] + count[3][c];
        if (k != 0 && smallest < 0)
            smallest = static_cast<int32_t>(c);
        start[c] = sum;
        sum += k;
    }
    // Entry p of the walk: the byte of sorted position p - 1 beside the
    // position that follows it (the library's successor array, whose
    // entries past the index are one higher). Entry 0 is work[-1]: the
    // smallest byte, and 1.
    uint32_t* entry = reinterpret_cast<uint32_t*>(work);
    for (i = 0; i < index; ++i)
        entry[start[t[i]]++] = (i << 8) | t[i];
    for (; i < n; ++i)
        entry[start[t[i]]++] = ((i + 1) << 8) | t[i];
    entry[-1] = (1u << 8) | static_cast<uint32_t>(smallest);
    const uint32_t* walk = entry - 1;
    uint32_t p = index;
    for (i = 0; i < n; ++i) {
        const uint32_t e = walk[p];
        u[i] = static_cast<uint8_t>(e);
        p = e >> 8;
    }
}

// Writes n bytes from src as put_byte would: a write that fills the window
// suspends with its code, and the caller gives new room before resuming.
static void put_bytes(ByteWindow* out, const uint8_t* src, uint32_t n)
{
    while (n != 0) {
        uint64_t m = static_cast<uint64_t>(out->end - out->cur);
        if (m > n)
            m = n;
        std::memcpy(out->cur, src, static_cast<size_t>(m));
        out->cur += m;
        src += m;
        n -= static_cast<uint32_t>(m);
        if (out->cur >= out->end)
            put_byte_flush(out);
    }
}

void bwt_forward(Coroutine* co)
{
    BwtStage* s = reinterpret_cast<BwtStage*>(co);
    ByteWindow* in = &co->window[0];
    ByteWindow* out = &co->window[1];
    const uint32_t index_bytes = primary_index_bytes(s->block_limit);
    for (;;) {
        const uint32_t n = fill_block(co, s->in_block, s->block_room);
        if (n == 0 && co->input_complete)
            break;
        const uint32_t index = bwt_transform(s->in_block, s->in_block, s->work, n, s->bucket_b,
                                             sizeof s->bucket_b / sizeof s->bucket_b[0]);
        for (uint32_t i = index_bytes; i-- > 0;)
            put_byte(out, static_cast<uint8_t>(index >> (8 * i)));
        put_bytes(out, s->in_block, n);
        if (out->begin < out->cur) {
            out->end = out->cur;
            coro_yield(co, out->code);
        }
        if (in->cur >= in->end && co->input_complete)
            break;
    }
    coro_yield(co, 0);
}

void bwt_inverse(Coroutine* co)
{
    BwtStage* s = reinterpret_cast<BwtStage*>(co);
    ByteWindow* in = &co->window[0];
    ByteWindow* out = &co->window[1];
    const uint32_t index_bytes = primary_index_bytes(s->block_limit);
    for (;;) {
        const int32_t a = get_byte(in);
        if (a < 0)
            break;
        // A header cut short leaves no block behind it (n = 0 below).
        uint64_t index = static_cast<uint32_t>(a);
        for (uint32_t i = 1; i < index_bytes; ++i)
            index = index * 256 + static_cast<uint32_t>(get_byte(in) & 0xFF);
        const uint32_t n = fill_block(co, s->in_block, s->block_room);
        if (n == 0)
            continue;
        if (n == 1) {
            s->out_block[0] = s->in_block[0];
        } else {
            if (index < 1 || index > n)
                continue;
            bwt_invert(s->in_block, s->out_block, s->work, n, static_cast<uint32_t>(index));
        }
        // Yields only when it has a byte to write and no room.
        const uint8_t* src = s->out_block;
        uint32_t left = n;
        while (left != 0) {
            if (out->cur >= out->end)
                coro_yield(co, out->code);
            uint64_t m = static_cast<uint64_t>(out->end - out->cur);
            if (m > left)
                m = left;
            std::memcpy(out->cur, src, static_cast<size_t>(m));
            out->cur += m;
            src += m;
            left -= static_cast<uint32_t>(m);
        }
    }
    coro_yield(co, 0);
}
