// The QLFC model: 12-bit probability counters, three-input logistic mixers
// with an interpolated output map, the stretch/squash tables, and the seven
// decision families with their adaptation constants.
//
// A probability p means the chance p/4096 that a decision's bit is 0. With
// the constants below every counter and every map entry stays in 1..4095
// whatever bits are coded, so every mix returns 1..4095 and every stretch
// lookup is in range. Model arithmetic is signed 32-bit with arithmetic
// right shifts; products and weight sums wrap modulo 2^32 (done in unsigned
// arithmetic so that no optimiser may assume they do not); values stored
// into 16-bit fields are truncated.
#pragma once

#include <emmintrin.h>

#include <cstddef>
#include <cstdint>

#include "driver/bt_assert.h"

// The format's numbers, named where the arithmetic (and the assembly) uses them.
constexpr int32_t kProbBits = 12;       // probabilities and counters are 12-bit: p / 4096
constexpr int32_t kProbMax = 4095;      // the largest probability, and err's target after a 0 bit
constexpr int32_t kStretchLimit = 2047; // stretch values and the mix's t lie within +-2047
constexpr int32_t kSquashOffset = 2048; // squash is indexed by t + 2048
constexpr int32_t kDotShift = 17;       // t = dot >> 17: the weights' 16 fractional bits, then halved
constexpr int32_t kMapShift = 8;        // one map entry every 256 of the stretch domain
constexpr int32_t kWeightShift = 16;    // a weight moves by (a * err * s) >> 16

// stretch: 4096 entries by p; squash: 4096 entries by x + 2048.
struct QlfcTables {
    int16_t stretch[4096];
    int16_t squash[4096];
};
extern const QlfcTables kQlfcTables;

inline int32_t stretch(int32_t p) { return kQlfcTables.stretch[p]; }
inline int32_t squash(int32_t x) { return kQlfcTables.squash[x + kSquashOffset]; }

// A probability, counter or map entry: the model keeps every one in 1..4095.
inline bool in_prob_range(int32_t p) { return p >= 1 && p <= kProbMax; }

// -1 for 0, else the position of the highest set bit.
inline int32_t ilog2(uint32_t x) { return x == 0 ? -1 : 31 - __builtin_clz(x); }

// a when bit is 0, b when it is 1, without a branch: coded bits are as good
// as random to a predictor.
inline int32_t select_by_bit(uint32_t bit, int32_t a, int32_t b)
{
    const int32_t mask = -static_cast<int32_t>(bit);
    return a ^ ((a ^ b) & mask);
}

inline int32_t wrap_mul(int32_t a, int32_t b)
{
    return static_cast<int32_t>(static_cast<uint32_t>(a) * static_cast<uint32_t>(b));
}
inline int32_t wrap_add(int32_t a, int32_t b)
{
    return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
}
inline int32_t wrap_sub(int32_t a, int32_t b)
{
    return static_cast<int32_t>(static_cast<uint32_t>(a) - static_cast<uint32_t>(b));
}

struct Mixer {
    int16_t in0, in1, in2;  // stretched inputs of the last mix
    int32_t pr;             // probability the last mix returned
    int32_t bucket;         // map interval of the last mix, 0..15
    int16_t map[17];        // output map, one entry every 256 of the stretch domain
    int32_t w0, w1, w2;     // input weights, 16 fractional bits
};
constexpr int kMixerShift = 6;  // sizeof(Mixer) == 1 << kMixerShift: mixers are found by shifting an index
static_assert(sizeof(Mixer) == 1 << kMixerShift, "Mixer layout");
static_assert(offsetof(Mixer, map) == 16 && offsetof(Mixer, w0) == 52, "Mixer layout");

constexpr int16_t kCounterInit = 2048;

// The seven decision families.
enum Family : int {
    kRankIsOne,
    kRankExponent,
    kRankMantissa,
    kRankDirect,
    kRunIsOne,
    kRunExponent,
    kRunMantissa,
    kFamilyCount
};

// (T, R) after a 0 bit, then after a 1 bit.
struct CounterRates {
    int32_t t0, r0, t1, r1;
};
struct FamilyRates {
    CounterRates map;
    int32_t a0, a1, a2;  // weight rates
    CounterRates sym, ctx, base;
};

constexpr FamilyRates kFamilyRates[kFamilyCount] = {
    {{4137, 96, 53, 49}, 20, 47, 27, {3805, 250, 154, 528}, {4095, 57, -111, 31}, {3721, 163, 313, 639}},
    {{4107, 318, 144, 848}, 49, 41, 40, {4035, 192, 200, 133}, {4233, 17, 482, 40}, {4042, 1342, 578, 1067}},
    {{4299, 20, -271, 15}, 263, 175, 17, {4139, 69, -36, 78}, {4241, 18, 114, 24}, {4098, 1119, 11, 1181}},
    {{4290, 21, -129, 20}, 480, 202, 17, {4079, 101, 1116, 246}, {4195, 32, 318, 42}, {4074, 964, -2, 1110}},
    {{4164, 25, 1, 64}, 15, 50, 78, {3957, 423, 244, 162}, {4189, 34, -4, 51}, {3821, 450, -6, 579}},
    {{4110, 215, 61, 73}, 35, 37, 42, {3931, 222, 30, 324}, {4212, 31, 43, 45}, {3781, 857, 109, 867}},
    {{4123, 142, -146, 27}, 51, 44, 80, {4012, 172, 37, 263}, {4272, 14, -141, 21}, {4094, 15, -197, 20}},
};

// Mantissa counters are stored by the slots a context can reach. A rank
// exponent e (1..7) reaches nodes 1..2^e - 1; a run exponent er (1..31)
// reaches nodes 1..2^er - 1 of the binary tree up to er = 5 and the
// positional nodes 1..er above. Per exponent, a block of 256 rows (one per
// context value) of that width, the exponents one after another; node n of
// a row is its slot n - 1.
constexpr uint32_t rank_mantissa_width(uint32_t e) { return (1u << e) - 1; }
constexpr uint32_t rank_mantissa_first(uint32_t e) { return (1u << e) - e - 1; }  // slots of the e' < e
constexpr uint32_t run_mantissa_width(uint32_t er) { return er <= 5 ? (1u << er) - 1 : er; }
constexpr uint32_t run_mantissa_first(uint32_t er)
{
    return er <= 6 ? (1u << er) - er - 1 : 42 + er * (er - 1) / 2;
}
constexpr uint32_t kRankMantissaSlots = rank_mantissa_first(8);  // per context value: 247
constexpr uint32_t kRunMantissaSlots = run_mantissa_first(32);   // per context value: 538
static_assert(kRankMantissaSlots == 247 && kRunMantissaSlots == 538, "mantissa slots");

// Where the rows of each exponent start (256 times its first slot) and
// their width, looked up: a run's coding finds two rows per mantissa.
struct MantissaRow {
    uint32_t start, width;
};
struct MantissaRows {
    MantissaRow by_exponent[32];
};
constexpr MantissaRows make_mantissa_rows(bool rank)
{
    MantissaRows t{};
    for (uint32_t e = 1; e < (rank ? 8u : 32u); ++e)
        t.by_exponent[e] = rank ? MantissaRow{256 * rank_mantissa_first(e), rank_mantissa_width(e)}
                                : MantissaRow{256 * run_mantissa_first(e), run_mantissa_width(e)};
    return t;
}
inline constexpr MantissaRows kRankMantissaRows = make_mantissa_rows(true);
inline constexpr MantissaRows kRunMantissaRows = make_mantissa_rows(false);

// The row of context value c (a rank context or a symbol) for exponent e.
inline int16_t* rank_mantissa_row(int16_t* counters, uint32_t e, uint32_t c)
{
    BT_ASSERT(e >= 1 && e <= 7 && c < 256);
    const MantissaRow& r = kRankMantissaRows.by_exponent[e];
    return counters + r.start + c * r.width;
}
inline int16_t* run_mantissa_row(int16_t* counters, uint32_t er, uint32_t c)
{
    BT_ASSERT(er >= 1 && er <= 31 && c < 256);
    const MantissaRow& r = kRunMantissaRows.by_exponent[er];
    return counters + r.start + c * r.width;
}

// The whole model: plain arrays, mixers first, then every counter (the
// small arrays, then the large ones whose rows a block mostly leaves alone),
// then flags that say what a block has touched.
//
// A block starts from a fresh model, and a small block touches little of
// it, so the reset puts back only what the flags name, besides a few small
// parts it resets whole (kept whole below). The coding sets each flag before
// it codes there: a flag per row of the large arrays (with one per exponent
// that has any); per value v what its runs use by v (two mixers, four
// counter rows); per rank and run context what their runs use by context;
// the direct rank's mixers and base; and the highest row of run exponent
// mixers in use. The flags lie after everything they cover so that a
// restore of any prefix of the state (memcpy init) from a snapshot of a
// fresh model keeps it true that every part not fresh is flagged: a flag
// the restore brings back as clear has its parts brought back fresh with it.
struct QlfcModel {
    Mixer rank_is_one_mix[256];        // by v
    Mixer rank_exponent_mix[8][8];     // by [max(u, le)][u]
    Mixer rank_mantissa_mix[8];        // by e
    Mixer rank_direct_mix[256];        // by node
    Mixer run_is_one_mix[256];         // by v
    Mixer run_exponent_mix[32][32];    // by [max(m, rh)][m]
    Mixer run_mantissa_mix[32];        // by er

    int16_t rank_is_one_base[1];
    int16_t rank_is_one_ctx[256];              // by rc
    int16_t rank_is_one_sym[256];              // by v
    int16_t rank_exponent_base[8];             // by u
    int16_t rank_exponent_ctx[256][8];         // by [rc][u]
    int16_t rank_exponent_sym[256][8];         // by [v][u]
    int16_t rank_mantissa_base[8][256];        // by [e][node]
    int16_t rank_direct_base[256];             // by node
    int16_t run_is_one_base[1];
    int16_t run_is_one_ctx[256];               // by qc
    int16_t run_is_one_sym[256];               // by v
    int16_t run_exponent_base[32];             // by m
    int16_t run_exponent_ctx[256][32];         // by [qc][m]
    int16_t run_exponent_sym[256][32];         // by [v][m]
    int16_t run_mantissa_base[32][32];         // by [er][node]

    int16_t rank_mantissa_ctx[256 * kRankMantissaSlots];  // rows by [e][rc]
    int16_t rank_mantissa_sym[256 * kRankMantissaSlots];  // rows by [e][v]
    int16_t rank_direct_ctx[256][256];                    // by [rc][node]
    int16_t rank_direct_sym[256][256];                    // by [v][node]
    int16_t run_mantissa_ctx[256 * kRunMantissaSlots];    // rows by [er][qc]
    int16_t run_mantissa_sym[256 * kRunMantissaSlots];    // rows by [er][v]

    // Touched since the last reset: 1, else 0.
    uint8_t rank_mantissa_touched[2][8][256];  // rows: [ctx, sym][e][rc or v]
    uint8_t rank_direct_touched[2][256];       // rows: [ctx, sym][rc or v]
    uint8_t run_mantissa_touched[2][32][256];  // rows: [ctx, sym][er][qc or v]
    uint8_t rank_mantissa_exponents[8];        // e with a touched row; also its mixer and base nodes
    uint8_t run_mantissa_exponents[32];        // er with a touched row; also its mixer and base nodes
    uint8_t symbol_touched[256];               // v: rank_is_one_mix, run_is_one_mix, the four *_sym rows
    uint8_t rank_context_touched[256];         // rc: rank_is_one_ctx, rank_exponent_ctx
    uint8_t run_context_touched[256];          // qc: run_is_one_ctx, run_exponent_ctx
    uint8_t rank_direct_mixers_touched;        // rank_direct_mix and rank_direct_base
    uint8_t run_exponent_top_row;              // run_exponent_mix rows 1..this, in [k][1..k]
};
constexpr size_t kModelMixers = 1896;
constexpr size_t kModelSmallCounters = 1 + 256 + 256 + 8 + 2048 + 2048 + 2048 + 256 + 1 + 256 + 256 + 32 +
                                       8192 + 8192 + 1024;
constexpr size_t kModelCounters = kModelSmallCounters + 2 * 256 * kRankMantissaSlots + 2 * 65536 +
                                  2 * 256 * kRunMantissaSlots;
static_assert(offsetof(QlfcModel, rank_is_one_base) == kModelMixers * sizeof(Mixer), "mixers lead the model");
static_assert(offsetof(QlfcModel, rank_mantissa_ctx) ==
                  offsetof(QlfcModel, rank_is_one_base) + kModelSmallCounters * sizeof(int16_t),
              "the small counters follow the mixers without gaps");
static_assert(offsetof(QlfcModel, rank_mantissa_touched) ==
                  offsetof(QlfcModel, rank_is_one_base) + kModelCounters * sizeof(int16_t),
              "the large counters follow without gaps, and the flags after them all");

// Every counter 2048, every mixer at its initial value, no row touched:
// for memory that may hold anything.
void model_reset(QlfcModel* m);

// The same for a model that was reset whole once and has only coded since
// (or been restored in part from a snapshot of a fresh one): resets the
// mixers, the small arrays and the touched rows.
void model_reset_touched(QlfcModel* m);

// The initial mixer: map[i] = squash((i - 8) * 256), map[16] = 4095,
// weights 65536, 65536, 0.
const Mixer& initial_mixer();

// c + ((T - c) * R >> 12) + bit, with (T, R) chosen by the bit.
inline int16_t counter_next(int32_t c, uint32_t bit, const CounterRates& k)
{
    BT_ASSERT(in_prob_range(c) && bit <= 1);
    const int32_t t = select_by_bit(bit, k.t0, k.t1);
    const int32_t r = select_by_bit(bit, k.r0, k.r1);
    return static_cast<int16_t>(c + (((t - c) * r) >> kProbBits) + static_cast<int32_t>(bit));
}

inline void counter_update(int16_t& c, uint32_t bit, const CounterRates& k) { c = counter_next(c, bit, k); }

// The probability of 0 the mixer gives for three counters; stores what
// mixer_update reads.
inline int32_t mix(Mixer& m, int32_t c_sym, int32_t c_ctx, int32_t c_base)
{
    BT_ASSERT(in_prob_range(c_sym) && in_prob_range(c_ctx) && in_prob_range(c_base));
    m.in0 = static_cast<int16_t>(stretch(c_sym));
    m.in1 = static_cast<int16_t>(stretch(c_ctx));
    m.in2 = static_cast<int16_t>(stretch(c_base));
    const int32_t dot = wrap_add(wrap_add(wrap_mul(m.in0, m.w0), wrap_mul(m.in1, m.w1)), wrap_mul(m.in2, m.w2));
    int32_t t = dot >> kDotShift;
    t = t < -kStretchLimit ? -kStretchLimit : (t > kStretchLimit ? kStretchLimit : t);
    m.bucket = (t + kSquashOffset) >> kMapShift;
    const int32_t f = t & ((1 << kMapShift) - 1);
    const int32_t lo = m.map[m.bucket], hi = m.map[m.bucket + 1];
    // The interpolated map and the squashed t, one part to three.
    m.pr = (lo + ((f * (hi - lo)) >> kMapShift) + 3 * squash(t)) >> 2;
    BT_ASSERT(in_prob_range(lo) && in_prob_range(hi) && in_prob_range(m.pr));
    return m.pr;
}

// Adapts map and weights after the bit of the mixer's last mix is known.
inline void mixer_update(Mixer& m, uint32_t bit, const FamilyRates& k)
{
    counter_update(m.map[m.bucket], bit, k.map);
    counter_update(m.map[m.bucket + 1], bit, k.map);
    const int32_t err = m.pr - select_by_bit(bit, kProbMax, 1);
    m.w0 = wrap_sub(m.w0, wrap_mul(wrap_mul(k.a0, err), m.in0) >> kWeightShift);
    m.w1 = wrap_sub(m.w1, wrap_mul(wrap_mul(k.a1, err), m.in1) >> kWeightShift);
    m.w2 = wrap_sub(m.w2, wrap_mul(wrap_mul(k.a2, err), m.in2) >> kWeightShift);
}

// The plain form of one decision of family F: mix the three counters, code
// the bit through `port` (the encoder passes the bit and gets it back; the
// decoder ignores it and gets the decoded one), then counter_update on the
// three counters and mixer_update. Every faster form is held to this one.
template <int F, class Port>
inline uint32_t decide_plain(Port& port, Mixer& m, int16_t* sym, int16_t* ctx, int16_t* base, uint32_t bit)
{
    const FamilyRates& k = kFamilyRates[F];
    const int32_t p = mix(m, *sym, *ctx, *base);
    bit = port.code(bit, static_cast<uint32_t>(p));
    counter_update(*sym, bit, k.sym);
    counter_update(*ctx, bit, k.ctx);
    counter_update(*base, bit, k.base);
    mixer_update(m, bit, k);
    return bit;
}

// mix and mixer_update above are the plain form of a decision. decide()
// below runs the same arithmetic with the mix's values in registers and its
// updates in SSE2, off the integer units that the mix and the coder keep
// busy (on this coder they, not the memory or the latencies, set the pace):
// - a counter or map entry c: c + ((T - c) * R >> 12) + bit is
//   (c * M + K) >> 12 with M = 4096 - R and K = T * R + 4096 * bit (a
//   multiple of 4096 added before the shift adds its quotient after it),
//   which is ((c * M + (K & 4095)) >> 12) + (K >> 12); pmaddwd forms
//   c * M + (K & 4095) from the 16-bit lane pairs (c, 1) and (M, K & 4095).
//   With every value in 1..4095 and the families' T and R, nothing leaves
//   32 bits.
// - a weight: (a * err * s) modulo 2^32 is (a * s) * err, where a * s is
//   exact (below 2^20 in size); pmuludq gives the low 32 bits of two of
//   the products at a time.

// The lane constants of one family and bit. Lanes: sym, ctx, base, map[b]
// (first vector), map[b + 1] (second).
struct alignas(16) AdaptRates {
    int16_t mk0[8];  // (M, K & 4095) of sym, ctx, base, map
    int16_t mk1[8];  // (M, K & 4095) of map, then 0
    int16_t kh[8];   // K >> 12 of sym, ctx, base, map, map, then 0
};

constexpr AdaptRates make_adapt_rates(const FamilyRates& f, int32_t bit)
{
    AdaptRates a{};
    const CounterRates* lanes[5] = {&f.sym, &f.ctx, &f.base, &f.map, &f.map};
    for (int i = 0; i < 5; ++i) {
        const int32_t t = bit ? lanes[i]->t1 : lanes[i]->t0;
        const int32_t r = bit ? lanes[i]->r1 : lanes[i]->r0;
        const int32_t one = 1 << kProbBits;
        const int32_t k = t * r + one * bit;
        int16_t* mk = i < 4 ? &a.mk0[2 * i] : &a.mk1[0];
        mk[0] = static_cast<int16_t>(one - r);
        mk[1] = static_cast<int16_t>(k & (one - 1));
        a.kh[i] = static_cast<int16_t>(k >> kProbBits);
    }
    return a;
}

struct FamilyAdaptRates {
    AdaptRates by_bit[2];
};

constexpr FamilyAdaptRates make_family_adapt_rates(const FamilyRates& f)
{
    return FamilyAdaptRates{{make_adapt_rates(f, 0), make_adapt_rates(f, 1)}};
}

constexpr FamilyAdaptRates kAdaptRates[kFamilyCount] = {
    make_family_adapt_rates(kFamilyRates[0]), make_family_adapt_rates(kFamilyRates[1]),
    make_family_adapt_rates(kFamilyRates[2]), make_family_adapt_rates(kFamilyRates[3]),
    make_family_adapt_rates(kFamilyRates[4]), make_family_adapt_rates(kFamilyRates[5]),
    make_family_adapt_rates(kFamilyRates[6]),
};

// The adapted values of c0..c4 (each in 1..4095) in lanes 0..4.
inline __m128i adapt_lanes(int32_t c0, int32_t c1, int32_t c2, int32_t c3, int32_t c4, const AdaptRates& a)
{
    const __m128i ones = _mm_setr_epi16(0, 1, 0, 1, 0, 1, 0, 1);
    __m128i v0 = _mm_insert_epi16(ones, c0, 0);
    v0 = _mm_insert_epi16(v0, c1, 2);
    v0 = _mm_insert_epi16(v0, c2, 4);
    v0 = _mm_insert_epi16(v0, c3, 6);
    const __m128i v1 = _mm_insert_epi16(ones, c4, 0);
    const __m128i p0 = _mm_srai_epi32(_mm_madd_epi16(v0, _mm_load_si128(reinterpret_cast<const __m128i*>(a.mk0))), kProbBits);
    const __m128i p1 = _mm_srai_epi32(_mm_madd_epi16(v1, _mm_load_si128(reinterpret_cast<const __m128i*>(a.mk1))), kProbBits);
    return _mm_add_epi16(_mm_packs_epi32(p0, p1), _mm_load_si128(reinterpret_cast<const __m128i*>(a.kh)));
}

// w_i -= (a_i * err * s_i) >> 16 for the mixer's three weights.
template <int F>
inline void update_weights(Mixer& m, int32_t err, int32_t s0, int32_t s1, int32_t s2)
{
    constexpr const FamilyRates& k = kFamilyRates[F];
    static_assert(offsetof(Mixer, w0) == 52 && sizeof(Mixer) == 64, "the weights are the last 12 bytes");
    // Lanes 1..3 of the 16 bytes that end with the weights.
    __m128i sv = _mm_insert_epi16(_mm_setzero_si128(), s0, 2);
    sv = _mm_insert_epi16(sv, s1, 4);
    sv = _mm_insert_epi16(sv, s2, 6);
    const __m128i as = _mm_madd_epi16(sv, _mm_setr_epi16(0, 0, k.a0, 0, k.a1, 0, k.a2, 0));
    const __m128i e = _mm_set1_epi32(err);
    const __m128i p02 = _mm_mul_epu32(as, e), p13 = _mm_mul_epu32(_mm_srli_epi64(as, 32), e);
    const __m128i d = _mm_unpacklo_epi32(_mm_shuffle_epi32(p02, 0x08), _mm_shuffle_epi32(p13, 0x08));
    __m128i* w = reinterpret_cast<__m128i*>(reinterpret_cast<uint8_t*>(&m) + 48);
    _mm_storeu_si128(w, _mm_sub_epi32(_mm_loadu_si128(w), _mm_srai_epi32(d, kWeightShift)));
}

// One decision of family F: mix the three counters with the mixer, code
// the bit through `port` (the encoder passes the bit and gets it back; the
// decoder ignores it and gets the decoded one), then adapt the counters
// (three distinct ones, as every family's Sym, Ctx and Base arrays are),
// the two map entries and the weights. Returns the bit. The mixer's
// in/pr/bucket fields are left alone: nothing reads them.
template <int F, class Port>
inline __attribute__((always_inline)) uint32_t decide(Port& port, Mixer& m, int16_t* sym, int16_t* ctx,
                                                      int16_t* base, uint32_t bit)
{
    const int32_t c0 = *sym, c1 = *ctx, c2 = *base;
    // Every stretch index and every adaptation lane relies on it.
    BT_ASSERT(in_prob_range(c0) && in_prob_range(c1) && in_prob_range(c2));
    const int32_t s0 = stretch(c0), s1 = stretch(c1), s2 = stretch(c2);
    const int32_t dot = wrap_add(wrap_add(wrap_mul(s0, m.w0), wrap_mul(s1, m.w1)), wrap_mul(s2, m.w2));
    int32_t t = dot >> kDotShift;
    t = t < -kStretchLimit ? -kStretchLimit : (t > kStretchLimit ? kStretchLimit : t);
    const uint32_t x = static_cast<uint32_t>(t + kSquashOffset);  // 1..4095: the squash index
    int16_t* e = m.map + (x >> kMapShift);
    const int32_t lo = e[0], hi = e[1];
    const int32_t f = static_cast<int32_t>(x & ((1u << kMapShift) - 1));  // t's, as 2048 is a multiple of 256
    const int32_t pr = (lo + ((f * (hi - lo)) >> kMapShift) + 3 * kQlfcTables.squash[x]) >> 2;
    BT_ASSERT(in_prob_range(lo) && in_prob_range(hi) && in_prob_range(pr));
    bit = port.code(bit, static_cast<uint32_t>(pr));
    const __m128i next = adapt_lanes(c0, c1, c2, lo, hi, kAdaptRates[F].by_bit[bit]);
    *sym = static_cast<int16_t>(_mm_extract_epi16(next, 0));
    *ctx = static_cast<int16_t>(_mm_extract_epi16(next, 1));
    *base = static_cast<int16_t>(_mm_extract_epi16(next, 2));
    e[0] = static_cast<int16_t>(_mm_extract_epi16(next, 3));
    e[1] = static_cast<int16_t>(_mm_extract_epi16(next, 4));
    update_weights<F>(m, pr - kProbMax + (kProbMax - 1) * static_cast<int32_t>(bit), s0, s1, s2);
    return bit;
}

// The same for callers that hold the counters by reference.
template <int F, class Port>
inline uint32_t decision_step(Port&& port, Mixer& m, int16_t& sym, int16_t& ctx, int16_t& base, uint32_t bit)
{
    return decide<F>(port, m, &sym, &ctx, &base, bit);
}
