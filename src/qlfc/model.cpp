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
    m.map[16] = 4095;
    m.w0 = 65536;
    m.w1 = 65536;
    m.w2 = 0;
    return m;
}

}  // namespace

const QlfcTables kQlfcTables = make_tables();

const Mixer& initial_mixer()
{
    static const Mixer m = make_initial_mixer();
    return m;
}

void model_reset(QlfcModel* m)
{
    // The model is two runs of plain data: the mixers, then the counters.
    uint8_t* bytes = reinterpret_cast<uint8_t*>(m);
    const Mixer& init = initial_mixer();
    for (size_t i = 0; i < kModelMixers; ++i)
        std::memcpy(bytes + i * sizeof(Mixer), &init, sizeof(Mixer));
    int16_t* c = reinterpret_cast<int16_t*>(bytes + offsetof(QlfcModel, rank_is_one_base));
    for (size_t i = 0; i < kModelCounters; ++i)
        c[i] = kCounterInit;
}
