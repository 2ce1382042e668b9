/*
 * Gathers the per-block details of a run: how long each block's reset and coding take, and how
 * well each record compresses. DetailsRun::allocate takes the arrays and must succeed before
 * measure_blocks fills them; the destructor gives them back. measure_blocks runs one watched pass
 * for each phase whose build succeeds, with LatencyWatch writing clock readings through a shared
 * BlockClock, and reduces them to quantiles. It then walks the compressed records once more for
 * their size ratios.
 */
#include "driver/frame_details.h"

#include "driver/frame_passes.h"

namespace {

// Passes whose times the details keep (each phase); more only count.
constexpr uint32_t kKeptPasses = 1u << 20;

// The cost of one clock read as an interval sees it: the smallest gap of
// back-to-back reads.
uint64_t clock_overhead(uint64_t (*clock)())
{
    // The minimum is kept because an interruption can only lengthen a gap, never shorten it.
    uint64_t best = UINT64_MAX;
    uint64_t last = clock();
    for (int k = 0; k < 256; ++k) {
        const uint64_t now = clock();
        if (now - last < best)
            best = now - last;
        last = now;
    }
    return best;
}

// Block i's clock reads: t0 before the reset, t1 after it, t2 after coding.
// Each interval holds about one clock read's cost per read inside or at its
// ends but one, which comes off.
struct BlockClock {
    uint32_t* reset_ns;
    uint32_t* total_ns;
    uint64_t blocks;  // room in both arrays
    uint64_t overhead;
    uint64_t i;
    uint64_t t0, t1;
    uint64_t (*clock)();
};
// Holds only a pointer, so copies handed to a pass by value still advance the same BlockClock. For
// each block the order is start, reset_done, block.
struct LatencyWatch {
    BlockClock* c;
    void start() const { c->t0 = c->clock(); }
    void reset_done() const { c->t1 = c->clock(); }
    void block(uint64_t) const
    {
        const uint64_t t2 = c->clock();
        if (c->i < c->blocks) {
            c->reset_ns[c->i] = clamp_ns(c->t1 - c->t0, c->overhead);
            // The span from t0 to t2 also contains the read that took t1, hence two reads' cost
            // against one for the reset.
            c->total_ns[c->i] = clamp_ns(t2 - c->t0, 2 * c->overhead);
        }
        ++c->i;
    }
    static uint32_t clamp_ns(uint64_t span, uint64_t cost)
    {
        // Clamped at both ends: with a cost of 20, a span of 50 gives 30 and a span of 15 gives 0
        // instead of wrapping, while anything past 32 bits sticks at UINT32_MAX.
        const uint64_t ns = span > cost ? span - cost : 0;
        return ns > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(ns);
    }
};

void phase_latency(const BlockClock& c, BlockLatency* out)
{
    latency_quantiles(c.total_ns, c.i, &out->p50, &out->p90, &out->p99, &out->max);
    // Placeholders for two quantiles that are computed but not reported for resets.
    uint64_t p90 = 0, max = 0;
    latency_quantiles(c.reset_ns, c.i, &out->reset_p50, &p90, &out->reset_p99, &max);
}

template <class T>
void give_back(const BlockSource& blocks, T* p)
{
    if (p != nullptr)
        blocks.give_back(reinterpret_cast<uint8_t*>(p));
}

template <class T>
T* take(const BlockSource& blocks, uint64_t n)
{
    return reinterpret_cast<T*>(blocks.take(n * sizeof(T)));
}

}  // namespace

DetailsRun::~DetailsRun()
{
    output_discard(&out);
    give_back(blocks, facts.compress.pass_ns);
    give_back(blocks, facts.decompress.pass_ns);
    give_back(blocks, reset_ns);
    give_back(blocks, total_ns);
    give_back(blocks, ratios);
}

bool DetailsRun::allocate(uint32_t attempts, uint64_t records)
{
    const uint32_t kept = attempts < kKeptPasses ? attempts : kKeptPasses;
    facts.compress.passes = facts.decompress.passes = kept;
    facts.compress.pass_ns = take<uint64_t>(blocks, kept);
    facts.decompress.pass_ns = take<uint64_t>(blocks, kept);
    reset_ns = take<uint32_t>(blocks, records);
    total_ns = take<uint32_t>(blocks, records);
    ratios = take<float>(blocks, records);
    // On false some arrays may already be taken; they stay in the members, where the destructor
    // finds them.
    return facts.compress.pass_ns && facts.decompress.pass_ns && reset_ns && total_ns && ratios;
}

void measure_blocks(DetailsRun& d, BufferSet& b, const CodecHooks& hooks, const CodecRun& run, uint64_t state_size,
                    uint32_t rebuild, const RecordCut& cut, uint32_t count, uint64_t csize, uint64_t (*clock)())
{
    RunFacts& f = d.facts;
    uint8_t* const state = b.codec_memory;
    f.clock_overhead_ns = clock_overhead(clock);
    BlockClock bc{d.reset_ns, d.total_ns, f.blocks, f.clock_overhead_ns, 0, 0, 0, clock};
    if (hooks.build_encoder(state, run)) {
        const PhaseReset reset = begin_phase(state, state_size, hooks, hooks.build_encoder, rebuild);
        const Pass enc{b, hooks, run, reset, count};
        with_cut(cut, run.block_size, [&](const auto& c) { return compress_pass(enc, c, LatencyWatch{&bc}); });
        phase_latency(bc, &f.compress.latency);
    }
    // The decoder's pass reuses the same arrays from the start, so the encoder's quantiles must
    // have been taken by now.
    bc.i = 0;
    if (hooks.build_decoder(state, run)) {
        const PhaseReset reset = begin_phase(state, state_size, hooks, hooks.build_decoder, rebuild);
        const Pass dec{b, hooks, run, reset, count};
        with_cut(cut, run.block_size,
                 [&](const auto& c) { return decompress_pass(dec, c, csize, LatencyWatch{&bc}); });
        phase_latency(bc, &f.decompress.latency);
    }

    // Each record's size against its bytes, framing included.
    const uint64_t framing = kRecordHeader + (hooks.form == BodyForm::kMethodByte ? 1 : 0);
    // These live outside the lambda because the record count i is still needed after the walk.
    uint64_t off = 0, pos = 0, i = 0;
    with_cut(cut, run.block_size, [&](const auto& c) {
        for (; off < csize && i < f.blocks; ++i) {
            const uint32_t n = c.length(i, count - pos);
            // The length word does not count itself, so the header is added both for the ratio and
            // to reach the next record. A body of 16380 bytes for a 65536-byte block gives 16384 /
            // 65536 = 0.25.
            const uint64_t bytes = kRecordHeader + uint64_t{record_length(b.compressed + off)};
            d.ratios[i] = n == 0 ? 0.0f : static_cast<float>(static_cast<double>(bytes) / n);
            off += bytes;
            pos += n;
        }
        return 0;
    });
    ratio_quantiles(d.ratios, i, f.ratio_quantiles);
    f.compressed_bytes = csize;
    // Takes the framing off once per record walked: three method-byte records totalling 300 bytes
    // leave 300 - 5 * 3 = 285.
    f.payload_bytes = csize - framing * i;
}
