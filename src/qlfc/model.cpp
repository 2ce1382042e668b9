#include "qlfc/model.h"

#include <cmath>
#include <cstring>

namespace {

QlfcTables make_tables()
{
    QlfcTables t{};
    // stretch(p) = 256 ln(p / (4096 - p)) rounded, within -2047..2047. The
    // three entries nearest the middle that lie a hair past a half are held
    // to the lower integer.
    t.stretch[0] = -2047;
    for (int p = 1; p < 4096; ++p) {
        long v = std::lround(256.0 * std::log(static_cast<double>(p) / (4096 - p)));
        v = v < -2047 ? -2047 : (v > 2047 ? 2047 : v);
        t.stretch[p] = static_cast<int16_t>(v);
    }
    // For p = 2050 the logarithm gives just over 0.5, which lround takes to 1 and this holds at 0.
    // The mirror of 2054, p = 2042, keeps its -2.
    t.stretch[2046] = 0;
    t.stretch[2050] = 0;
    t.stretch[2054] = 1;

    // squash(x): integer part of the mean of the p with stretch(p) = x, at
    // least 1; an x no p reaches repeats squash(x - 1).
    static uint32_t sum[4096], count[4096];
    std::memset(sum, 0, sizeof sum);
    std::memset(count, 0, sizeof count);
    for (int p = 0; p < 4096; ++p) {
        sum[t.stretch[p] + 2048] += static_cast<uint32_t>(p);
        ++count[t.stretch[p] + 2048];
    }
    t.squash[0] = 1;
    for (int i = 1; i < 4096; ++i) {
        if (count[i] == 0) {
            t.squash[i] = t.squash[i - 1];
        } else {
            // stretch is 0 for p = 2046..2050, so squash(0) is their mean, 2048. Only p = 0 and 1
            // reach -2047; their mean of 1/2 truncates to 0 and is raised to 1.
            const uint32_t mean = sum[i] / count[i];
            t.squash[i] = static_cast<int16_t>(mean < 1 ? 1 : mean);
        }
    }
    return t;
}

Mixer make_initial_mixer()
{
    Mixer m{};
    for (int i = 0; i < 16; ++i)
        m.map[i] = static_cast<int16_t>(squash((i - 8) * 256));
    // squash(2048) would index one past the table, so the last entry is set by hand.
    m.map[16] = 4095;
    // With 16 fractional bits this is 1.0, and mix shifts by 17, so a fresh mixer averages its
    // first two inputs: 200 and 100 give 150. The third has no say until its weight adapts.
    m.w0 = 65536;
    m.w1 = 65536;
    m.w2 = 0;
    return m;
}

}  // namespace

const QlfcTables kQlfcTables = make_tables();

const Mixer& initial_mixer()
{
    // Built on the first call, which has to come after kQlfcTables is filled, as the map is made
    // from squash.
    static const Mixer m = make_initial_mixer();
    return m;
}

namespace {

void reset_mixers(Mixer* mixers, size_t n, const Mixer& init)
{
    for (size_t i = 0; i < n; ++i)
        std::memcpy(&mixers[i], &init, sizeof(Mixer));
}

// The counters, all arrays of them one after another.
int16_t* all_counters(QlfcModel* m)
{
    return reinterpret_cast<int16_t*>(reinterpret_cast<uint8_t*>(m) + offsetof(QlfcModel, rank_is_one_base));
}

// c[0..n) = kCounterInit in at most a few stores, the last one ending at
// c + n (stores overlap rather than run past the end).
void fill_counters(int16_t* c, size_t n)
{
    if (n >= 8) {
        const __m128i v = _mm_set1_epi16(kCounterInit);
        for (size_t i = 0; i + 8 < n; i += 8)
            _mm_storeu_si128(reinterpret_cast<__m128i*>(c + i), v);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(c + n - 8), v);
    } else if (n >= 4) {
        const uint64_t v = 0x0001000100010001ull * static_cast<uint16_t>(kCounterInit);
        std::memcpy(c, &v, 8);
        std::memcpy(c + n - 4, &v, 8);
    } else if (n >= 2) {
        const uint32_t v = 0x00010001u * static_cast<uint16_t>(kCounterInit);
        std::memcpy(c, &v, 4);
        std::memcpy(c + n - 2, &v, 4);
    } else if (n == 1) {
        c[0] = kCounterInit;
    }
}

// Calls f(i) for every set flag of flags[0..n) (n a multiple of 16), then
// clears them.
template <class F>
void take_flags(uint8_t* flags, uint32_t n, F f)
{
    const __m128i zero = _mm_setzero_si128();
    for (uint32_t c = 0; c < n; c += 16) {
        __m128i* p = reinterpret_cast<__m128i*>(flags + c);
        uint32_t set = static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_loadu_si128(p), zero))) ^ 0xFFFFu;
        if (set == 0)
            continue;
        for (; set != 0; set &= set - 1)
            f(c + static_cast<uint32_t>(__builtin_ctz(set)));
        _mm_storeu_si128(p, zero);
    }
}

// Resets the rows (one per context value, `width` counters each, the first
// at `rows`) whose flags are set, and clears the flags.
template <uint32_t W>
void reset_rows_of_width(int16_t* rows, uint8_t* flags)
{
    take_flags(flags, 256, [=](uint32_t c) { fill_counters(rows + c * W, W); });
}

void reset_touched_rows(int16_t* rows, uint32_t width, uint8_t* flags)
{
    // The widths of the trees' rows (2^e - 1) and of a direct rank's, known
    // to the compiler: each row's reset is then a fixed run of stores,
    // without fill_counters' tests (a tenth off the reset of a small block).
    switch (width) {
    case 1: return reset_rows_of_width<1>(rows, flags);
    case 3: return reset_rows_of_width<3>(rows, flags);
    case 7: return reset_rows_of_width<7>(rows, flags);
    case 15: return reset_rows_of_width<15>(rows, flags);
    case 31: return reset_rows_of_width<31>(rows, flags);
    case 63: return reset_rows_of_width<63>(rows, flags);
    case 127: return reset_rows_of_width<127>(rows, flags);
    case 256: return reset_rows_of_width<256>(rows, flags);
    default: take_flags(flags, 256, [=](uint32_t c) { fill_counters(rows + c * width, width); });
    }
}

}  // namespace

void model_reset(QlfcModel* m)
{
    reset_mixers(&m->rank_is_one_mix[0], kModelMixers, initial_mixer());
    fill_counters(all_counters(m), kModelCounters);
    std::memset(m->rank_mantissa_touched, 0, sizeof(QlfcModel) - offsetof(QlfcModel, rank_mantissa_touched));
}

void model_reset_touched(QlfcModel* m)
{
    const Mixer& init = initial_mixer();
    // Reset whole: the rank exponents' mixers and the small base arrays.
    for (uint32_t k = 1; k < 8; ++k)
        reset_mixers(&m->rank_exponent_mix[k][1], k, init);  // [max(u, le)][u] for u = 1..7
    fill_counters(m->rank_is_one_base, 1);
    fill_counters(m->rank_exponent_base, 8);
    fill_counters(m->run_is_one_base, 1);
    fill_counters(m->run_exponent_base, 32);
    // By exponent, as the mantissa rows: its mixer and its base nodes.
    for (uint32_t e = 1; e < 8; ++e)
        if (m->rank_mantissa_exponents[e] != 0) {
            reset_mixers(&m->rank_mantissa_mix[e], 1, init);
            fill_counters(&m->rank_mantissa_base[e][1], rank_mantissa_width(e));  // nodes 1..2^e - 1
        }
    for (uint32_t er = 1; er < 32; ++er)
        if (m->run_mantissa_exponents[er] != 0) {
            reset_mixers(&m->run_mantissa_mix[er], 1, init);
            fill_counters(&m->run_mantissa_base[er][1], run_mantissa_width(er));
        }

    take_flags(m->symbol_touched, 256, [m, &init](uint32_t v) {
        reset_mixers(&m->rank_is_one_mix[v], 1, init);
        reset_mixers(&m->run_is_one_mix[v], 1, init);
        m->rank_is_one_sym[v] = kCounterInit;
        m->run_is_one_sym[v] = kCounterInit;
        fill_counters(m->rank_exponent_sym[v], 8);
        fill_counters(m->run_exponent_sym[v], 32);
    });
    take_flags(m->rank_context_touched, 256, [m](uint32_t rc) {
        m->rank_is_one_ctx[rc] = kCounterInit;
        fill_counters(m->rank_exponent_ctx[rc], 8);
    });
    take_flags(m->run_context_touched, 256, [m](uint32_t qc) {
        m->run_is_one_ctx[qc] = kCounterInit;
        fill_counters(m->run_exponent_ctx[qc], 32);
    });
    if (m->rank_direct_mixers_touched != 0) {
        reset_mixers(m->rank_direct_mix, 256, init);
        fill_counters(m->rank_direct_base, 256);
        m->rank_direct_mixers_touched = 0;
    }
    for (uint32_t k = 1; k <= m->run_exponent_top_row; ++k)
        reset_mixers(&m->run_exponent_mix[k][1], k, init);
    m->run_exponent_top_row = 0;

    for (int side = 0; side < 2; ++side) {
        int16_t* rank = side == 0 ? m->rank_mantissa_ctx : m->rank_mantissa_sym;
        int16_t* run = side == 0 ? m->run_mantissa_ctx : m->run_mantissa_sym;
        for (uint32_t e = 1; e < 8; ++e)
            if (m->rank_mantissa_exponents[e] != 0)
                reset_touched_rows(rank_mantissa_row(rank, e, 0), rank_mantissa_width(e),
                                   m->rank_mantissa_touched[side][e]);
        for (uint32_t er = 1; er < 32; ++er)
            if (m->run_mantissa_exponents[er] != 0)
                reset_touched_rows(run_mantissa_row(run, er, 0), run_mantissa_width(er),
                                   m->run_mantissa_touched[side][er]);
        int16_t(*direct)[256] = side == 0 ? m->rank_direct_ctx : m->rank_direct_sym;
        reset_touched_rows(direct[0], 256, m->rank_direct_touched[side]);
    }
    std::memset(m->rank_mantissa_exponents, 0, sizeof m->rank_mantissa_exponents);
    std::memset(m->run_mantissa_exponents, 0, sizeof m->run_mantissa_exponents);
}
