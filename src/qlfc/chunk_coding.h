// What the QLFC encoder and decoder share: the stage object, the per-chunk
// context, and the coding of the alphabet and of one run (rank, then run
// length). Both directions run these same templates, the encoder with a
// port that codes the bits it is given and the decoder with one that
// returns the bits it decodes, so the two models meet the same decisions in
// the same order by construction.
#pragma once
#include <cstddef>
#include <cstdint>

#include "coro/coroutine.h"
#include "driver/bt_assert.h"
#include "qlfc/model.h"
#include "qlfc/range_coder.h"

struct QlfcArena;

constexpr uint32_t kRankMapSize = 32768;
constexpr uint32_t kRunMapSize = 8192;
constexpr uint32_t kContextMapsSize = kRankMapSize + kRunMapSize;

// The stage object of both QLFC directions.
struct QlfcStage {
    Coroutine co;           // window 0 input, window 1 output
    RangeCoderState coder;
    uint32_t block_limit;   // largest chunk: G plus the index bytes
    uint8_t* chunk;         // block_limit bytes (encoder); null in the decoder
    uint8_t* ranks;         // block_limit bytes (encoder); null in the decoder
    QlfcModel model;
    QlfcArena* arena;       // where chunk and ranks were carved
    const uint8_t* context_maps;  // read-only: rank_context_map, then run_context_map
};
static_assert(offsetof(QlfcStage, co) == 0, "the Coroutine header leads the stage");
static_assert(sizeof(QlfcStage) % 16 == 0, "stages stack on 16-byte boundaries");

// The instruction sets the coding ports' assembly is written for: SSE2,
// which every x86-64 has, and SSE4.1 (fewer instructions per decision),
// which qlfc_isa() picks at run time where the processor has it. Builds
// without the assembly code through the C++ forms with either.
enum class Isa { kSse2, kSse41 };

// Codes the bit it is given. Holds the interval by value while it lives (so
// that it stays in registers) and puts it back into the coder state when it
// ends; nothing else may code through that state meanwhile.
template <Isa I>
struct EncoderPortT {
    RangeCoderState* coder;
    ByteWindow* out;
    uint64_t low;
    uint32_t range;
    EncoderPortT(RangeCoderState* s, ByteWindow* o) : coder(s), out(o), low(s->low), range(s->range) {}
    EncoderPortT(const EncoderPortT&) = delete;
    EncoderPortT& operator=(const EncoderPortT&) = delete;
    ~EncoderPortT()
    {
        coder->low = low;
        coder->range = range;
    }
    uint32_t code(uint32_t bit, uint32_t p0)
    {
        BT_ASSERT(p0 >= 1 && p0 <= static_cast<uint32_t>(kProbMax));
        const uint32_t r = (range >> kProbBits) * p0;
        // Branch-free: the bit is as good as random to a predictor.
        const uint32_t mask = 0u - bit;
        low += r & mask;
        range = r + ((range - 2 * r) & mask);
        if (range < kRcTop) {
            const RcInterval i = rc_encode_settle(coder, out, low, range);
            low = i.low;
            range = i.range;
        }
        return bit;
    }
};
using EncoderPort = EncoderPortT<Isa::kSse2>;

// Ignores the bit it is given and returns the decoded one; holds the code
// word and range by value as EncoderPortT holds the interval.
template <Isa I>
struct DecoderPortT {
    RangeCoderState* coder;
    ByteWindow* in;
    uint32_t code_word;
    uint32_t range;
    DecoderPortT(RangeCoderState* s, ByteWindow* i) : coder(s), in(i), code_word(s->code_word), range(s->range) {}
    DecoderPortT(const DecoderPortT&) = delete;
    DecoderPortT& operator=(const DecoderPortT&) = delete;
    ~DecoderPortT()
    {
        coder->code_word = code_word;
        coder->range = range;
    }
    uint32_t code(uint32_t, uint32_t p0)
    {
        BT_ASSERT(p0 >= 1 && p0 <= static_cast<uint32_t>(kProbMax));
        const uint32_t r = (range >> kProbBits) * p0;
        const uint32_t bit = code_word >= r ? 1u : 0u;
        const uint32_t mask = 0u - bit;
        code_word -= r & mask;
        range = r + ((range - 2 * r) & mask);
        if (range < kRcTop) {
            const RcCode c = rc_decode_settle(in, code_word, range);
            code_word = c.code_word;
            range = c.range;
        }
        return bit;
    }
};
using DecoderPort = DecoderPortT<Isa::kSse2>;

// The set the coding loops run with: SSE4.1 where the processor has it,
// else SSE2. qlfc_set_isa is for tests and benchmarks, which compare the
// two (it takes only what the processor has).
Isa qlfc_isa();
Isa qlfc_best_isa();
void qlfc_set_isa(Isa isa);
// Whether this build compiled the coding ports' assembly (else they take
// the C++ forms).
bool qlfc_asm_compiled();

inline uint32_t min_u32(uint32_t a, uint32_t b) { return a < b ? a : b; }
inline uint32_t max_u32(uint32_t a, uint32_t b) { return a > b ? a : b; }

// decide() for the two ports above, where the build allows.
#include "qlfc/decide_x86_64.h"

// The tree loop of a mantissa: node n (from 1) has its sym and ctx counters
// at sym[n - 1] and ctx[n - 1] and its base counter at base[n]; the low
// nbits of value go most significant first, each making node 2n + bit.
// Returns the last node. The two ports above have their own, where the
// build allows.
template <int F, class Port>
inline uint32_t code_tree(Port& port, Mixer& m, int16_t* sym, int16_t* ctx, int16_t* base, uint32_t nbits,
                          uint32_t value)
{
    BT_ASSERT(nbits >= 1 && nbits <= 31);  // the assembly's loops code at least one bit
    uint32_t node = 1;
    for (int32_t b = static_cast<int32_t>(nbits) - 1; b >= 0; --b) {
        const uint32_t bit = decide<F>(port, m, sym + (node - 1), ctx + (node - 1), base + node, (value >> b) & 1);
        node = 2 * node + bit;
    }
    return node;
}

// The tree of a direct rank: node n has its counters at sym[n], ctx[n] and
// base[n] and its own mixer, mixers[n]; otherwise as code_tree.
template <int F, class Port>
inline uint32_t code_direct(Port& port, Mixer* mixers, int16_t* sym, int16_t* ctx, int16_t* base, uint32_t nbits,
                            uint32_t value)
{
    BT_ASSERT(nbits >= 1 && nbits <= 8);
    uint32_t node = 1;
    for (int32_t b = static_cast<int32_t>(nbits) - 1; b >= 0; --b) {
        const uint32_t bit = decide<F>(port, mixers[node], sym + node, ctx + node, base + node, (value >> b) & 1);
        node = 2 * node + bit;
    }
    return node;
}

// An exponent loop: decision e (from 1) has its counters at sym[e], ctx[e]
// and base[e] and the mixer mixers[(max(e, floor) << S) + e], and codes
// e < coded; a 0 ends the loop, and so does e reaching end after a 1.
// Returns the last e.
template <int F, int S, class Port>
inline uint32_t code_unary(Port& port, Mixer* mixers, uint32_t floor, int16_t* sym, int16_t* ctx, int16_t* base,
                           uint32_t end, uint32_t coded)
{
    BT_ASSERT(end >= 2 && end <= (1u << S) && floor < (1u << S));  // inside the mixers' rows
    uint32_t e = 1;
    for (;;) {
        const uint32_t bit =
            decide<F>(port, mixers[((e > floor ? e : floor) << S) + e], sym + e, ctx + e, base + e, e < coded);
        if (bit == 0 || ++e == end)
            break;
    }
    return e;
}

// The plain forms of the three loops above, over decide_plain: what every
// faster loop is held to.
template <int F, class Port>
inline uint32_t code_tree_plain(Port& port, Mixer& m, int16_t* sym, int16_t* ctx, int16_t* base, uint32_t nbits,
                                uint32_t value)
{
    uint32_t node = 1;
    for (uint32_t i = 0; i < nbits; ++i) {
        const uint32_t bit = (value >> (nbits - 1 - i)) & 1;
        node = 2 * node + decide_plain<F>(port, m, &sym[node - 1], &ctx[node - 1], &base[node], bit);
    }
    return node;
}

template <int F, class Port>
inline uint32_t code_direct_plain(Port& port, Mixer* mixers, int16_t* sym, int16_t* ctx, int16_t* base,
                                  uint32_t nbits, uint32_t value)
{
    uint32_t node = 1;
    for (uint32_t i = 0; i < nbits; ++i) {
        const uint32_t bit = (value >> (nbits - 1 - i)) & 1;
        node = 2 * node + decide_plain<F>(port, mixers[node], &sym[node], &ctx[node], &base[node], bit);
    }
    return node;
}

template <int F, int S, class Port>
inline uint32_t code_unary_plain(Port& port, Mixer* mixers, uint32_t floor, int16_t* sym, int16_t* ctx,
                                 int16_t* base, uint32_t end, uint32_t coded)
{
    for (uint32_t e = 1;; ++e) {
        Mixer& m = mixers[(max_u32(e, floor) << S) + e];
        if (decide_plain<F>(port, m, &sym[e], &ctx[e], &base[e], e < coded ? 1 : 0) == 0)
            return e;
        if (e + 1 == end)
            return end;
    }
}

// Candidates of the alphabet coding, as a count tree: node 1 is the root,
// leaf 256 + x is byte value x. A value is a candidate while it is not sent,
// or is the previous symbol.
struct AlphabetTree {
    uint16_t count[512];
};

inline void alphabet_tree_init(AlphabetTree& t)
{
    for (uint32_t i = 256; i < 512; ++i)
        t.count[i] = 1;
    for (uint32_t i = 255; i >= 1; --i)
        t.count[i] = static_cast<uint16_t>(t.count[2 * i] + t.count[2 * i + 1]);
}

inline void alphabet_tree_remove(AlphabetTree& t, uint32_t x)
{
    for (uint32_t node = 256 + x; node >= 1; node >>= 1)
        --t.count[node];
}

// One alphabet symbol, most significant bit first; a bit whose value only
// one kind of candidate allows is implied, not coded.
template <class Port>
inline uint32_t code_symbol(Port& port, const AlphabetTree& t, uint32_t s)
{
    uint32_t node = 1;
    for (uint32_t w = 8; w >= 1; --w) {
        const bool has_zero = t.count[2 * node] != 0;
        const bool has_one = t.count[2 * node + 1] != 0;
        uint32_t bit;
        if (has_zero && has_one)
            bit = port.code((s >> (w - 1)) & 1, kDirectP0);
        else
            bit = has_one ? 1 : 0;
        node = 2 * node + bit;
    }
    return node - 256;
}

// The alphabet of a chunk, in order of first appearance, into symbols[]
// (the encoder reads it there, the decoder fills it), then the terminator
// (the last symbol again) unless all 256 values occur. Returns the alphabet
// size; symbols[size] holds the terminator when there is one.
template <class Port>
inline uint32_t code_alphabet(Port&& port, uint8_t* symbols)
{
    AlphabetTree t;
    alphabet_tree_init(t);
    int32_t prev = -1;
    uint32_t j = 0;
    for (;;) {
        const uint32_t s = code_symbol(port, t, symbols[j]);
        symbols[j] = static_cast<uint8_t>(s);
        if (static_cast<int32_t>(s) == prev)
            break;
        if (prev >= 0)
            alphabet_tree_remove(t, static_cast<uint32_t>(prev));
        prev = static_cast<int32_t>(s);
        if (++j == 256)
            break;
    }
    return j;
}

template <class Port>
inline uint32_t code_length(Port&& port, uint32_t n)
{
    uint32_t v = 0;
    for (int32_t b = 31; b >= 0; --b)
        v = (v << 1) | port.code((n >> b) & 1, kDirectP0);
    return v;
}

// rank_avg, the ranks' running average: each new rank weighs 4/128 = 1/32
// against 124/128 for the average so far, so a steady rank r leaves r.
constexpr int32_t kRankAvgKeep = 124;
constexpr int32_t kRankAvgNew = 4;
constexpr int32_t kRankAvgShift = 7;
static_assert(kRankAvgKeep + kRankAvgNew == 1 << kRankAvgShift, "an average: the weights make one");
// Above this average the ranks are too high for the exponent coding to
// pay: they go as max_exp + 1 direct-rank bits each.
constexpr int32_t kDirectRankAvg = 31;

// Per-chunk context of the run coding.
struct ChunkContext {
    uint8_t last_exp[256];   // per value: ilog2 of the rank its last run had
    uint8_t run_hist[256];   // per value: smoothed exponent of its run lengths
    uint32_t rank_history;   // min(rank - 1, 3) of the last four runs, newest lowest
    uint32_t rank_one_flags; // (rank = 1) of the last three runs
    uint32_t run_flags;      // (run length <= 2) of the last four runs
    int32_t rank_avg;        // smoothed rank
    int32_t max_exp;         // ilog2(alphabet size - 1), 7 for all 256
};

inline void chunk_context_init(ChunkContext& c, uint32_t alphabet_size)
{
    for (uint32_t i = 0; i < 256; ++i) {
        c.last_exp[i] = 0;
        c.run_hist[i] = 0;
    }
    c.rank_history = 0;
    c.rank_one_flags = 0;
    c.run_flags = 0;
    c.rank_avg = 0;
    c.max_exp = alphabet_size == 256 ? 7 : ilog2(alphabet_size - 1);
}


// Index into rank_context_map for a run of value v.
inline uint32_t rank_context_index(const ChunkContext& c, uint32_t v)
{
    BT_ASSERT(c.run_flags < 16 && c.rank_history < 256 && c.last_exp[v] < 8);  // inside kRankMapSize
    return (c.run_flags << 11) | (c.rank_history << 3) | c.last_exp[v];
}

// Index into run_context_map for a run of value v with rank r.
inline uint32_t run_context_index(const ChunkContext& c, uint32_t v, uint32_t r)
{
    BT_ASSERT(c.rank_one_flags < 8 && c.run_flags < 16 && r >= 1);  // inside kRunMapSize
    return (c.rank_one_flags << 10) | (c.run_flags << 6) | (min_u32(r - 1, 7) << 3) | min_u32(c.run_hist[v], 7);
}

// A direct rank's nbits, out of line: ranks are direct only while they
// run high, and the coding of the usual ones keeps its registers.
template <class Port>
__attribute__((noinline)) uint32_t code_direct_rank(Port& port, QlfcModel& m, uint32_t v, uint32_t rc,
                                                    uint32_t nbits, uint32_t r)
{
    return code_direct<kRankDirect>(port, m.rank_direct_mix, m.rank_direct_sym[v], m.rank_direct_ctx[rc],
                                    m.rank_direct_base, nbits, r) -
           (1u << nbits);
}

// The rank r (1..255) of a run of value v. The encoder passes r; the
// decoder gets it back, or 0 for a stream no encoder writes.
template <class Port>
inline uint32_t code_rank(Port&& port, QlfcModel& m, ChunkContext& c, const uint8_t* rank_map, uint32_t v,
                          uint32_t r)
{
    const uint32_t le = c.last_exp[v];
    const uint32_t rc = rank_map[rank_context_index(c, v)];
    m.symbol_touched[v] = 1;
    m.rank_context_touched[rc] = 1;
    if (c.rank_avg > kDirectRankAvg) {
        m.rank_direct_mixers_touched = 1;
        m.rank_direct_touched[0][rc] = 1;
        m.rank_direct_touched[1][v] = 1;
        r = code_direct_rank(port, m, v, rc, static_cast<uint32_t>(c.max_exp) + 1, r);
        if (r == 0)
            return 0;
    } else {
        const uint32_t not_one = decide<kRankIsOne>(port, m.rank_is_one_mix[v], m.rank_is_one_sym + v,
                                                    m.rank_is_one_ctx + rc, m.rank_is_one_base, r != 1);
        if (not_one == 0) {
            r = 1;
        } else {
            const uint32_t e_coded = static_cast<uint32_t>(ilog2(r));
            uint32_t e = 1;
            if (c.max_exp >= 2)
                e = code_unary<kRankExponent, 3>(port, &m.rank_exponent_mix[0][0], le, m.rank_exponent_sym[v],
                                                 m.rank_exponent_ctx[rc], m.rank_exponent_base,
                                                 static_cast<uint32_t>(c.max_exp), e_coded);
            m.rank_mantissa_exponents[e] = 1;
            m.rank_mantissa_touched[0][e][rc] = 1;
            m.rank_mantissa_touched[1][e][v] = 1;
            int16_t* sym = rank_mantissa_row(m.rank_mantissa_sym, e, v);  // node n at n - 1
            int16_t* ctx = rank_mantissa_row(m.rank_mantissa_ctx, e, rc);
            r = code_tree<kRankMantissa>(port, m.rank_mantissa_mix[e], sym, ctx, m.rank_mantissa_base[e], e, r);
        }
    }
    c.last_exp[v] = static_cast<uint8_t>(ilog2(r));
    c.rank_history = ((c.rank_history << 2) | min_u32(r - 1, 3)) & 255;
    c.rank_avg = (c.rank_avg * kRankAvgKeep + static_cast<int32_t>(r) * kRankAvgNew) >> kRankAvgShift;
    return r;
}

// The length L >= 1 of a run of value v with rank r. The encoder passes L;
// the decoder gets it back, or 0 for a run exponent of 32 or more.
template <class Port>
inline uint32_t code_run_length(Port&& port, QlfcModel& m, ChunkContext& c, const uint8_t* run_map, uint32_t v,
                                uint32_t r, uint32_t len)
{
    const uint32_t h = c.run_hist[v];
    const uint32_t qc = run_map[run_context_index(c, v, r)];
    m.symbol_touched[v] = 1;
    m.run_context_touched[qc] = 1;
    const uint32_t more = decide<kRunIsOne>(port, m.run_is_one_mix[v], m.run_is_one_sym + v, m.run_is_one_ctx + qc,
                                            m.run_is_one_base, len != 1);
    if (more == 0) {
        len = 1;
        c.run_hist[v] = static_cast<uint8_t>((h + 2) >> 2);  // a quarter of h, rounded: exponent 0 weighs 3/4
    } else {
        const uint32_t er_coded = static_cast<uint32_t>(ilog2(len));
        const uint32_t er = code_unary<kRunExponent, 5>(port, &m.run_exponent_mix[0][0], h, m.run_exponent_sym[v],
                                                        m.run_exponent_ctx[qc], m.run_exponent_base, 32, er_coded);
        // The loop's mixers were [max(e, h)][e] for e = 1..min(er, 31).
        const uint32_t top = max_u32(h, min_u32(er, 31));
        if (top > m.run_exponent_top_row)
            m.run_exponent_top_row = static_cast<uint8_t>(top);
        if (er == 32)
            return 0;
        c.run_hist[v] = static_cast<uint8_t>((h + 3 * er + 3) >> 2);  // 1/4 of h, 3/4 of er, rounded up
        m.run_mantissa_exponents[er] = 1;
        m.run_mantissa_touched[0][er][qc] = 1;
        m.run_mantissa_touched[1][er][v] = 1;
        int16_t* msym = run_mantissa_row(m.run_mantissa_sym, er, v);  // node n at n - 1
        int16_t* mctx = run_mantissa_row(m.run_mantissa_ctx, er, qc);
        int16_t* base = m.run_mantissa_base[er];
        Mixer& mx = m.run_mantissa_mix[er];
        if (er <= 5) {
            len = code_tree<kRunMantissa>(port, mx, msym, mctx, base, er, len);
        } else {
            // Above the tree the nodes are the bit positions.
            uint32_t value = 1;
            for (uint32_t node = 1; node <= er; ++node) {
                const uint32_t bit = decide<kRunMantissa>(port, mx, msym + (node - 1), mctx + (node - 1),
                                                          base + node, (len >> (er - node)) & 1);
                value = 2 * value + bit;
            }
            len = value;
        }
    }
    c.rank_one_flags = ((c.rank_one_flags << 1) | (r == 1 ? 1u : 0u)) & 7;
    c.run_flags = ((c.run_flags << 1) | (len <= 2 ? 1u : 0u)) & 15;
    return len;
}
