/*
 * Builds the lookup tables once at program start and brings a model back to its fresh state,
 * either whole or at the cost of what the last block used. Both resets copy one prepared mixer
 * over all mixers and fill counters through a single pointer, so they rest on the gap-free layout
 * that the header asserts. The cheap reset relies on the touched flags, which it clears as it
 * goes.
 */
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

void reset_mixers(QlfcModel* m)
{
    uint8_t* bytes = reinterpret_cast<uint8_t*>(m);
    const Mixer& init = initial_mixer();
    for (size_t i = 0; i < kModelMixers; ++i)
        std::memcpy(bytes + i * sizeof(Mixer), &init, sizeof(Mixer));
}

// The counters, all arrays of them one after another.
int16_t* all_counters(QlfcModel* m)
{
    return reinterpret_cast<int16_t*>(reinterpret_cast<uint8_t*>(m) + offsetof(QlfcModel, rank_is_one_base));
}

void fill_counters(int16_t* c, size_t n)
{
    for (size_t i = 0; i < n; ++i)
        c[i] = kCounterInit;
}

// Resets the rows of `counters` whose flags (256 per exponent, exponents
// first..last) are set, and clears the flags.
template <class Row, class Width>
void reset_touched_rows(int16_t* counters, uint8_t (*flags)[256], uint32_t first, uint32_t last, Row row,
                        Width width)
{
    for (uint32_t e = first; e <= last; ++e) {
        uint8_t* f = flags[e];
        const uint32_t w = width(e);
        for (uint32_t c = 0; c < 256; c += 8) {
            uint64_t word;
            // Tests eight flags at once, so untouched stretches cost one load each.
            std::memcpy(&word, f + c, 8);
            if (word == 0)
                continue;
            for (uint32_t k = 0; k < 8; ++k) {
                if (f[c + k] != 0)
                    fill_counters(row(counters, e, c + k), w);
            }
            std::memset(f + c, 0, 8);
        }
    }
}

}  // namespace

void model_reset(QlfcModel* m)
{
    reset_mixers(m);
    fill_counters(all_counters(m), kModelCounters);
    std::memset(m->rank_mantissa_touched, 0, sizeof(QlfcModel) - offsetof(QlfcModel, rank_mantissa_touched));
}

void model_reset_touched(QlfcModel* m)
{
    reset_mixers(m);
    fill_counters(all_counters(m), kModelSmallCounters);
    for (int side = 0; side < 2; ++side) {
        int16_t* rank = side == 0 ? m->rank_mantissa_ctx : m->rank_mantissa_sym;
        reset_touched_rows(rank, m->rank_mantissa_touched[side], 1, 7, rank_mantissa_row, rank_mantissa_width);
        int16_t* run = side == 0 ? m->run_mantissa_ctx : m->run_mantissa_sym;
        reset_touched_rows(run, m->run_mantissa_touched[side], 1, 31, run_mantissa_row, run_mantissa_width);
        // These rows have no exponent, so the flags are passed as a single exponent 0 with 256
        // rows of 256 counters.
        int16_t(*direct)[256] = side == 0 ? m->rank_direct_ctx : m->rank_direct_sym;
        reset_touched_rows(
            &direct[0][0], &m->rank_direct_touched[side], 0, 0,
            [](int16_t* counters, uint32_t, uint32_t c) { return counters + 256 * c; },
            [](uint32_t) { return 256u; });
    }
}
