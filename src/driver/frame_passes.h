// The frame's passes over the blocks: the reset before each block, one
// compression pass and one decompression pass in each of the ways the input
// can be cut, timed attempt by attempt. Templates, so that each form of cut
// and each watch compiles to a loop of its own: the plain block cut without
// progress is the loop the timings measure, with nothing in it but the
// reset, the codec's call and the record's length word.
#pragma once
#include <cstdint>
#include <cstring>

#include "base/progress.h"
#include "driver/block_record.h"
#include "driver/buffer_set.h"
#include "driver/codec_hooks.h"
#include "driver/record_cut.h"
#include "driver/run_facts.h"
#include "driver/state_arena.h"

// The per-phase reset before every block: rebuild, or restore the snapshot.
struct PhaseReset {
    uint8_t* memory;
    uint64_t state_size;
    uint64_t restore_length;
    bool (*build)(uint8_t*, const CodecRun&);
    uint32_t rebuild;

    void operator()(const CodecRun& run) const
    {
        if (rebuild) {
            CodecRun again = run;
            again.repeat_build = true;
            build(memory, again);
        }
        else
            state_restore(memory, state_size, restore_length);
    }
};

// The restore length is read from the freshly built working copy, which the
// snapshot would copy byte for byte: a state that restores nothing (it is
// rebuilt, or resets itself) gets no snapshot, so its pages stay untouched.
inline PhaseReset begin_phase(uint8_t* memory, uint64_t state_size, const CodecHooks& hooks,
                              bool (*build)(uint8_t*, const CodecRun&), uint32_t rebuild)
{
    uint64_t r = hooks.restore_length(memory);
    if (r > state_size)
        r = state_size;
    if (r != 0)
        state_snapshot(memory, state_size);
    return PhaseReset{memory, state_size, r, build, rebuild};
}

// Runs pass(a) for a = 0 .. attempts - 1; returns the smallest time in
// nanoseconds. With pass_ns, the first `kept` passes' times are kept there.
template <class Pass>
uint64_t timed_passes(uint64_t (*clock)(), uint32_t attempts, Pass&& pass, uint64_t* pass_ns, uint32_t kept)
{
    uint64_t min_ns = UINT64_MAX;
    for (uint32_t a = 0; a < attempts; ++a) {
        const uint64_t start = clock();
        pass(a);
        const uint64_t elapsed = clock() - start;
        if (elapsed < min_ns)
            min_ns = elapsed;
        if (a < kept)
            pass_ns[a] = elapsed;
    }
    return min_ns;
}

// What a pass does around its blocks: nothing, a progress line on a
// terminal, or (the details' extra pass) the time of each block's reset and
// coding. start() comes before a block's reset, reset_done() after it,
// block() after the block is coded.
struct NoWatch {
    void start() const {}
    void reset_done() const {}
    void block(uint64_t) const {}
};
struct TerminalWatch {
    PhaseProgress* progress;
    void start() const {}
    void reset_done() const {}
    void block(uint64_t done) const { progress_block(progress, done); }
};

// The timed passes of one phase; run_pass(watch) runs one pass. Off a
// terminal the passes run exactly as without progress.
template <class RunPass>
uint64_t timed_phase(uint64_t (*clock)(), const char* phase, uint64_t pass_bytes, uint32_t attempts,
                     PhaseFacts* facts, RunPass&& run_pass)
{
    uint64_t* const pass_ns = facts != nullptr ? facts->pass_ns : nullptr;
    const uint32_t kept = facts != nullptr ? facts->passes : 0;
    if (!progress_wanted())
        return timed_passes(clock, attempts, [&](uint32_t) { run_pass(NoWatch{}); }, pass_ns, kept);
    PhaseProgress progress;
    progress_begin(&progress, phase, pass_bytes, attempts);
    const uint64_t best = timed_passes(
        clock, attempts,
        [&](uint32_t a) {
            progress_pass(&progress, a + 1);
            run_pass(TerminalWatch{&progress});
        },
        pass_ns, kept);
    progress_end(&progress);
    return best;
}

// How the passes cut the input. Blocks: every block the block size but the
// last, and the decoder's room the block size, as always. A record cut: the
// lengths the user gave, each record's length its decoder's room (as a store
// keeps the length of each record in an index of its own).
struct BlockCut {
    uint32_t size;
    uint32_t length(uint64_t, uint64_t left) const { return left < size ? static_cast<uint32_t>(left) : size; }
    uint64_t room(uint64_t, uint64_t) const { return size; }
};
struct FixedCut {
    uint32_t size;
    uint32_t length(uint64_t, uint64_t left) const { return left < size ? static_cast<uint32_t>(left) : size; }
    uint64_t room(uint64_t i, uint64_t left) const { return length(i, left); }
};
struct TableCut {
    const uint32_t* lengths;
    uint64_t records;
    uint32_t length(uint64_t i, uint64_t) const { return lengths[i]; }
    uint64_t room(uint64_t i, uint64_t) const { return i < records ? lengths[i] : 0; }
};

struct Pass {
    BufferSet& b;
    const CodecHooks& hooks;
    const CodecRun& run;
    const PhaseReset& reset;
    uint32_t count;  // input bytes
};

struct CompressResult {
    uint32_t pos;  // input bytes coded
    uint64_t off;  // compressed size
};

template <class Cut, class Watch>
CompressResult compress_pass(const Pass& p, const Cut& cut, const Watch& watch)
{
    BufferSet& b = p.b;
    const bool method_form = p.hooks.form == BodyForm::kMethodByte;
    const uint32_t block_size = p.run.block_size;
    uint8_t* const state = b.codec_memory;
    CompressResult r{0, 0};
    for (uint64_t i = 0; r.pos < p.count; ++i) {
        const uint32_t n = cut.length(i, p.count - r.pos);
        watch.start();
        p.reset(p.run);
        watch.reset_done();
        // Room: what the codec may write, cut to what the buffer has left.
        const uint64_t left = b.compressed_capacity - r.off;
        if (left <= kRecordHeader + 1)
            break;
        uint64_t room = 2 * uint64_t{block_size};
        if (room > left - kRecordHeader)
            room = left - kRecordHeader;
        uint8_t* record = b.compressed + r.off;
        uint8_t* body = record_body(record);
        const uint8_t* src = b.input + r.pos;
        uint32_t length = p.hooks.encode(state, p.run, src, n, body, static_cast<uint32_t>(room));
        if (method_form && length == 0) {
            if (uint64_t{n} + 1 > room)
                break;
            body[0] = kMethodStored;
            std::memcpy(body + 1, src, n);
            length = n + 1;
        }
        if (length > room)
            break;
        record_set_length(record, length);
        r.off += uint64_t{length} + kRecordHeader;
        r.pos += n;
        watch.block(r.pos);
    }
    return r;
}

struct DecompressResult {
    uint64_t c;      // compressed bytes consumed
    uint64_t total;  // bytes restored
};

template <class Cut, class Watch>
DecompressResult decompress_pass(const Pass& p, const Cut& cut, uint64_t csize, const Watch& watch)
{
    BufferSet& b = p.b;
    const bool method_form = p.hooks.form == BodyForm::kMethodByte;
    uint8_t* const state = b.codec_memory;
    DecompressResult r{0, 0};
    for (uint64_t i = 0; r.c < csize; ++i) {
        // A record must lie inside the compressed data, and its output
        // inside `restored`; anything else ends the pass.
        if (csize - r.c < kRecordHeader)
            break;
        const uint32_t length = record_length(b.compressed + r.c);
        if (length > csize - r.c - kRecordHeader || (method_form && length == 0))
            break;
        const uint8_t* body = record_body(b.compressed + r.c);
        uint64_t room = cut.room(i, p.count > r.total ? p.count - r.total : 0);
        if (room > b.restored_capacity - r.total)
            room = b.restored_capacity - r.total;
        uint8_t* out = b.restored + r.total;
        watch.start();
        p.reset(p.run);
        watch.reset_done();
        uint32_t produced = p.hooks.decode(state, p.run, body, length, out, static_cast<uint32_t>(room));
        if (method_form && produced == kCopyPayload) {
            produced = length - 1;
            if (produced > room)
                break;
            std::memcpy(out, body + 1, produced);
        }
        if (produced > room)
            break;
        r.total += produced;
        r.c += uint64_t{length} + kRecordHeader;
        watch.block(r.total);
    }
    return r;
}

// Runs f(cut) with the cut's pass type: the passes are compiled once per
// form, so the block cut keeps its plain loop.
template <class F>
auto with_cut(const RecordCut& cut, uint32_t block_size, F&& f)
{
    switch (cut.form) {
    case CutForm::kFixed: return f(FixedCut{cut.fixed});
    case CutForm::kLines:
    case CutForm::kIndex: return f(TableCut{cut.lengths, cut.records});
    case CutForm::kBlocks: break;
    }
    return f(BlockCut{block_size});
}

// Records a run of `count` bytes makes.
inline uint64_t blocks_of(const RecordCut& cut, uint32_t count, uint32_t block_size)
{
    if (cut.form != CutForm::kBlocks)
        return cut.records;
    return (uint64_t{count} + block_size - 1) / block_size;
}
