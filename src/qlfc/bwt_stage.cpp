#include "qlfc/bwt_stage.h"

#include <divsufsort.h>

#include <algorithm>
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

// The single walk from the index: u[0..n) from the packed entries.
static void walk_forward(const uint32_t* walk, uint8_t* u, uint32_t n, uint32_t index)
{
    uint32_t p = index;
    for (uint32_t i = 0; i < n; ++i) {
        const uint32_t e = walk[p];
        u[i] = static_cast<uint8_t>(e);
        p = e >> 8;
    }
}

// Turns a[0..len) round, eight bytes from each end at a time.
static void reverse_bytes(uint8_t* a, uint32_t len)
{
    uint8_t* b = a + len;
    while (b - a >= 16) {
        b -= 8;
        uint64_t x, y;
        std::memcpy(&x, a, 8);
        std::memcpy(&y, b, 8);
        x = __builtin_bswap64(x);
        y = __builtin_bswap64(y);
        std::memcpy(a, &y, 8);
        std::memcpy(b, &x, 8);
        a += 8;
    }
    std::reverse(a, b);
}

// The walk from two points at once: from the index, and from a walk
// position x further along the sorted order (its place in the text
// unknown), whose bytes are written from the end of u backwards. The walk
// from the index stops on reaching x; the one from x stops after the
// position before the text's end, last, and its length places x.
// Whichever stops first, the other goes on alone, and the bytes from x are
// turned round at the end: on average a quarter of the steps overlap.
// Returns false when the two disagree (bytes no transform made).
static bool walk_from_two_points(const uint32_t* walk, uint8_t* u, uint32_t n, uint32_t index, uint32_t last)
{
    // 0.38 of the way (not halfway, which in a periodic text is the first
    // of a period's suffixes, near an end of the text), never the index.
    const uint32_t along = 1 + static_cast<uint32_t>(uint64_t{n - 2} * 0x61C88647u >> 32);
    const uint32_t x = 1 + (index - 1 + along) % n;
    uint32_t p = index, q = x, i = 0, s = 0;
    for (;;) {
        if (p == x)
            break;  // [0, i) from the index; x starts at i
        if (i + s + 2 > n)
            return false;  // the walks of a transform meet before this
        const uint32_t e = walk[p];
        const uint32_t f = walk[q];
        u[i++] = static_cast<uint8_t>(e);
        u[n - 1 - s++] = static_cast<uint8_t>(f);
        p = e >> 8;
        if (q == last) {
            // The bytes from x are the last s when the walk from the index
            // is at x after n - s steps (passing it before does not matter:
            // each walk gives the library's bytes from where it starts).
            for (; i < n - s; ++i) {
                const uint32_t e2 = walk[p];
                u[i] = static_cast<uint8_t>(e2);
                p = e2 >> 8;
            }
            if (p != x)
                return false;
            break;
        }
        q = f >> 8;
    }
    for (; s < n - i; ++s) {
        const uint32_t f = walk[q];
        u[n - 1 - s] = static_cast<uint8_t>(f);
        q = f >> 8;
    }
    reverse_bytes(u + i, n - i);
    return true;
}

// The walk in many chains: from 16 KiB on, where the loads of a walk
// from two points wait longest, chains pay for their two passes.
constexpr uint32_t kChainsFrom = 16u << 10;
constexpr uint32_t kChains = 64;
constexpr uint32_t kStretch = 64;
constexpr uint32_t kStartMark = 1u << 31;

// kStretch steps of eight walks at once, each position in a register (a
// byte stored through a pointer could be any of them in memory).
static void walk_eight(const uint32_t* walk, const uint32_t* from, uint8_t* const* out)
{
    uint32_t p0 = from[0], p1 = from[1], p2 = from[2], p3 = from[3];
    uint32_t p4 = from[4], p5 = from[5], p6 = from[6], p7 = from[7];
    uint8_t *o0 = out[0], *o1 = out[1], *o2 = out[2], *o3 = out[3];
    uint8_t *o4 = out[4], *o5 = out[5], *o6 = out[6], *o7 = out[7];
    for (uint32_t i = 0; i < kStretch; ++i) {
        const uint32_t e0 = walk[p0], e1 = walk[p1], e2 = walk[p2], e3 = walk[p3];
        const uint32_t e4 = walk[p4], e5 = walk[p5], e6 = walk[p6], e7 = walk[p7];
        o0[i] = static_cast<uint8_t>(e0);
        o1[i] = static_cast<uint8_t>(e1);
        o2[i] = static_cast<uint8_t>(e2);
        o3[i] = static_cast<uint8_t>(e3);
        o4[i] = static_cast<uint8_t>(e4);
        o5[i] = static_cast<uint8_t>(e5);
        o6[i] = static_cast<uint8_t>(e6);
        o7[i] = static_cast<uint8_t>(e7);
        p0 = e0 >> 8;
        p1 = e1 >> 8;
        p2 = e2 >> 8;
        p3 = e3 >> 8;
        p4 = e4 >> 8;
        p5 = e5 >> 8;
        p6 = e6 >> 8;
        p7 = e7 >> 8;
    }
}

// The walk in many chains at once, for blocks that give each of them a
// long stretch: kChains walk positions spread over the sorted order are
// marked (bit 31 of their entries, free while n < 2^23) and a chain
// starts at each, the index's first. A first pass steps all of them in
// turn, so that their loads overlap, without writing a byte: each stops on
// reaching another start (its stretch then ends where that one's begins)
// or after the position before the text's end, and leaves a checkpoint
// every kStretch steps. The lengths put the stretches in order and give
// each its place in u; a second pass walks from every checkpoint, eight at
// a time, writing the bytes. Returns false, with the marks cleared, when
// the stretches do not make one walk of n steps from the index (bytes no
// transform made), or when room (2 entries per checkpoint) is too small.
static bool walk_in_chains(uint32_t* walk, uint8_t* u, uint32_t n, uint32_t index, uint32_t last, uint32_t* room,
                           uint32_t room_entries)
{
    // A chain leaves one every kStretch steps and one at its start; the
    // chains take at most n + 2 kChains steps before the bound below stops them.
    const uint32_t checkpoints = n / kStretch + kChains + 4;
    if (room_entries / 2 < checkpoints)
        return false;
    uint32_t* cp_pos = room;
    uint32_t* cp_tag = room + checkpoints;  // chain | checkpoint number << 8
    // The live chains kept packed (a chain that stops takes the last one's
    // place), so that a step reads its position without an indirection.
    // They step in turn, so all live ones have taken the same steps; the
    // end's position is marked as well, so that one test finds the rare
    // steps.
    uint32_t start[kChains], len[kChains], hit[kChains];
    uint32_t live_pos[kChains];
    uint8_t live_id[kChains];
    bool last_starts = false;
    for (uint32_t j = 0; j < kChains; ++j) {
        // One start in each kChains-th of the sorted order past the index,
        // at a scrambled place in it: even steps fall on the same place
        // of every period of a periodic text, all the starts within one
        // period, and two chains would take nearly the whole walk.
        const uint32_t stride = n / kChains;
        const uint32_t into = j == 0 ? 0 : (j * 0x9E3779B1u >> 7) % stride;
        start[j] = 1 + static_cast<uint32_t>((index - 1 + uint64_t{j} * stride + into) % n);
        live_pos[j] = start[j];
        live_id[j] = static_cast<uint8_t>(j);
        walk[start[j]] |= kStartMark;
        last_starts |= start[j] == last;
    }
    walk[last] |= kStartMark;
    uint32_t live = kChains, steps = 0, cps = 0;
    for (uint32_t l = 0; live != 0 && steps <= n + kChains; ++l) {
        steps += live;  // the steps of a round, and the chains that stop in it
        if (l % kStretch == 0) {
            for (uint32_t a = 0; a < live; ++a) {
                cp_pos[cps] = live_pos[a];
                cp_tag[cps] = live_id[a] | (l / kStretch) << 8;
                ++cps;
            }
        }
        for (uint32_t a = 0; a < live;) {
            const uint32_t p = live_pos[a];
            uint32_t e = walk[p];
            if ((e & kStartMark) != 0) {
                // Another chain's start (its own at step 0), or the end.
                const bool met = l != 0 && (p != last || last_starts);
                if (met || p == last) {
                    const uint32_t j = live_id[a];
                    len[j] = l + !met;
                    hit[j] = met ? p : 0;  // no start is 0
                    --live;
                    live_pos[a] = live_pos[live];
                    live_id[a] = live_id[live];
                    continue;
                }
                e &= ~kStartMark;
            }
            live_pos[a] = e >> 8;
            ++a;
        }
    }
    const bool ok = live == 0;
    for (uint32_t j = 0; j < kChains; ++j)
        walk[start[j]] &= ~kStartMark;
    walk[last] &= ~kStartMark;
    if (!ok)
        return false;
    // The stretches in order, from the index's: each must be met once, the
    // one that ends the text last.
    uint32_t offset[kChains];
    uint64_t seen = 0;
    uint32_t j = 0, at = 0;
    for (uint32_t k = 0; k < kChains; ++k) {
        if ((seen >> j) & 1)
            return false;
        seen |= uint64_t{1} << j;
        offset[j] = at;
        at += len[j];
        if (hit[j] == 0) {
            if (k != kChains - 1)
                return false;
            break;
        }
        uint32_t next = 0;
        while (next < kChains && start[next] != hit[j])
            ++next;
        if (next == kChains)
            return false;  // (only starts are marked)
        j = next;
    }
    if (at != n || seen != ~uint64_t{0})
        return false;
    // Second pass: full stretches eight at a time, the last of each chain alone.
    uint32_t group_pos[8];
    uint8_t* group_out[8];
    uint32_t grouped = 0;
    for (uint32_t c = 0; c < cps; ++c) {
        const uint32_t chain = cp_tag[c] & 0xFF;
        const uint32_t from = (cp_tag[c] >> 8) * kStretch;
        uint8_t* out = u + offset[chain] + from;
        const uint32_t m = len[chain] - from;
        if (m < kStretch) {
            uint32_t p = cp_pos[c];
            for (uint32_t i = 0; i < m; ++i) {
                const uint32_t e = walk[p];
                out[i] = static_cast<uint8_t>(e);
                p = e >> 8;
            }
            continue;
        }
        group_pos[grouped] = cp_pos[c];
        group_out[grouped] = out;
        if (++grouped == 8) {
            walk_eight(walk, group_pos, group_out);
            grouped = 0;
        }
    }
    for (uint32_t g = 0; g < grouped; ++g) {
        uint32_t p = group_pos[g];
        for (uint32_t i = 0; i < kStretch; ++i) {
            const uint32_t e = walk[p];
            group_out[g][i] = static_cast<uint8_t>(e);
            p = e >> 8;
        }
    }
    return true;
}

// The walk entries of t[0..n) (see bwt_invert), eight parts of t at a
// time, each with bucket cursors of its own: in the runs of one byte that
// a transform is full of, a part's cursor makes its step wait for the
// store of its step before (four parts took 1.6 times as long).
static void fill_entries(const uint8_t* t, uint32_t n, uint32_t index, uint32_t (*cursor)[256], uint32_t* entry)
{
    const auto put = [&](uint32_t s, uint32_t i) {
        const uint32_t c = t[i];
        entry[cursor[s][c]++] = ((i + (i >= index)) << 8) | c;
    };
    const uint32_t q = n / 8;
    for (uint32_t j = 0; j < q; ++j) {
        put(0, j);
        put(1, q + j);
        put(2, 2 * q + j);
        put(3, 3 * q + j);
        put(4, 4 * q + j);
        put(5, 5 * q + j);
        put(6, 6 * q + j);
        put(7, 7 * q + j);
    }
    for (uint32_t i = 8 * q; i < n; ++i)
        put(7, i);
}

void bwt_invert(const uint8_t* t, uint8_t* u, int32_t* work, uint32_t n, uint32_t index, int32_t* scratch,
                uint32_t scratch_entries)
{
    if (n >= (1u << 24)) {  // successors no longer fit beside a byte
        work[-1] = 1;
        inverse_bw_transform(t, u, work, static_cast<saidx_t>(n), static_cast<saidx_t>(index));
        return;
    }
    // Counts per eighth of t (the last takes the tail), made into each
    // part's bucket cursors: its bucket start, past the bytes of the parts
    // before.
    uint32_t cursor[8][256] = {};
    const uint32_t part = n / 8;
    for (uint32_t j = 0; j < part; ++j) {
        ++cursor[0][t[j]];
        ++cursor[1][t[part + j]];
        ++cursor[2][t[2 * part + j]];
        ++cursor[3][t[3 * part + j]];
        ++cursor[4][t[4 * part + j]];
        ++cursor[5][t[5 * part + j]];
        ++cursor[6][t[6 * part + j]];
        ++cursor[7][t[7 * part + j]];
    }
    for (uint32_t i = 8 * part; i < n; ++i)
        ++cursor[7][t[i]];
    uint32_t sum = 0;
    int32_t smallest = -1;
    for (uint32_t c = 0; c < 256; ++c) {
        const uint32_t before = sum;
        for (uint32_t s = 0; s < 8; ++s) {
            const uint32_t k = cursor[s][c];
            cursor[s][c] = sum;
            sum += k;
        }
        if (smallest < 0 && sum != before)
            smallest = static_cast<int32_t>(c);
    }
    // The library's walk ends at the entry of t[0], the first byte its
    // bucket takes: the one whose successor is 0.
    const uint32_t last = cursor[0][t[0]] + 1;
    // Entry p of the walk: the byte of sorted position p - 1 beside the
    // position that follows it (the library's successor array, whose
    // entries past the index are one higher). Entry 0 is work[-1]: the
    // smallest byte, and 1.
    uint32_t* entry = reinterpret_cast<uint32_t*>(work);
    entry[-1] = (1u << 8) | static_cast<uint32_t>(smallest);
    uint32_t* walk = entry - 1;
    fill_entries(t, n, index, cursor, entry);
    if (scratch != nullptr && n >= kChainsFrom && n < (1u << 23) &&
        walk_in_chains(walk, u, n, index, last, reinterpret_cast<uint32_t*>(scratch), scratch_entries))
        return;
    if (!walk_from_two_points(walk, u, n, index, last))
        walk_forward(walk, u, n, index);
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
            bwt_invert(s->in_block, s->out_block, s->work, n, static_cast<uint32_t>(index), s->bucket_b,
                       sizeof s->bucket_b / sizeof s->bucket_b[0]);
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
