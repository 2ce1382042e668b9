#include "driver/run_frame.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "base/aligned_alloc.h"
#include "base/clock.h"
#include "base/crc32.h"
#include "base/output_file.h"
#include "base/progress.h"
#include "base/regular_file.h"
#include "base/shown_name.h"
#include "driver/record_cut.h"
#include "driver/run_facts.h"
#include "driver/state_arena.h"

uint64_t (*frame_clock)() = monotonic_ns;

int run_descriptor(BufferSet& buffers, FILE* input, uint32_t block_size, uint32_t attempts, const char* codec_name,
                   int32_t level, const Descriptor& d)
{
    return run_frame(buffers, input, block_size, attempts, codec_name, level, descriptor_rebuild_each_block(d, level),
                     *d.hooks);
}

int refuse_run(const char* codec_name, const char* why)
{
    std::fprintf(stderr, "%s: %s\n", codec_name, why);
    return kRunFailed;
}

namespace {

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
PhaseReset begin_phase(uint8_t* memory, uint64_t state_size, const CodecHooks& hooks,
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
uint64_t timed_passes(uint32_t attempts, Pass&& pass, uint64_t* pass_ns, uint32_t kept)
{
    uint64_t min_ns = UINT64_MAX;
    for (uint32_t a = 0; a < attempts; ++a) {
        const uint64_t start = frame_clock();
        pass(a);
        const uint64_t elapsed = frame_clock() - start;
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

// Block i's clock reads: t0 before the reset, t1 after it, t2 after coding.
// Each interval holds about one clock read's cost per read inside or at its
// ends but one, which comes off.
struct BlockClock {
    uint32_t* reset_ns;
    uint32_t* total_ns;
    uint64_t blocks;   // room in both arrays
    uint64_t overhead;
    uint64_t i;
    uint64_t t0, t1;
};
struct LatencyWatch {
    BlockClock* c;
    void start() const { c->t0 = frame_clock(); }
    void reset_done() const { c->t1 = frame_clock(); }
    void block(uint64_t) const
    {
        const uint64_t t2 = frame_clock();
        if (c->i < c->blocks) {
            c->reset_ns[c->i] = clamp_ns(c->t1 - c->t0, c->overhead);
            c->total_ns[c->i] = clamp_ns(t2 - c->t0, 2 * c->overhead);
        }
        ++c->i;
    }
    static uint32_t clamp_ns(uint64_t span, uint64_t cost)
    {
        const uint64_t ns = span > cost ? span - cost : 0;
        return ns > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(ns);
    }
};

// The timed passes of one phase; run_pass(watch) runs one pass. Off a
// terminal the passes run exactly as without progress.
template <class RunPass>
uint64_t timed_phase(const char* phase, uint64_t pass_bytes, uint32_t attempts, PhaseFacts* facts,
                     RunPass&& run_pass)
{
    uint64_t* const pass_ns = facts != nullptr ? facts->pass_ns : nullptr;
    const uint32_t kept = facts != nullptr ? facts->passes : 0;
    if (!progress_wanted())
        return timed_passes(attempts, [&](uint32_t) { run_pass(NoWatch{}); }, pass_ns, kept);
    PhaseProgress progress;
    progress_begin(&progress, phase, pass_bytes, attempts);
    const uint64_t best = timed_passes(
        attempts,
        [&](uint32_t a) {
            progress_pass(&progress, a + 1);
            run_pass(TerminalWatch{&progress});
        },
        pass_ns, kept);
    progress_end(&progress);
    return best;
}

// MiB/s of `bytes` in `ns`: infinite only for a pass the clock did not see.
double mib_per_s(uint64_t bytes, uint64_t ns)
{
    return static_cast<double>(bytes) * (1e9 / 1048576.0) / static_cast<double>(ns);
}

// Makes every page of [p, p + n) resident and writable, so that the page
// faults of a first touch happen here and not in the first timed pass; the
// bytes a codec sees do not change. The kernel populates the whole range in
// one call where it can; otherwise one locked add of 0 per page, a write
// access, faults each page in once (a read followed by a write would fault
// twice: first the shared zero page, then its copy).
void touch_pages(uint8_t* p, uint64_t n)
{
    if (n == 0)
        return;
    uint8_t* const first = reinterpret_cast<uint8_t*>(reinterpret_cast<uintptr_t>(p) & ~uintptr_t{4095});
    if (madvise(first, static_cast<size_t>(p + n - first), MADV_POPULATE_WRITE) == 0)
        return;
    for (uint64_t i = 0; i < n; i += 4096)
        __atomic_fetch_add(p + i, uint8_t{0}, __ATOMIC_RELAXED);
    __atomic_fetch_add(p + n - 1, uint8_t{0}, __ATOMIC_RELAXED);
}

// How far into the compressed buffer the passes write: each of the
// `blocks` records at most as long as its bytes stored (length word and
// method byte), and an encoder's writing past the end of its record (it may
// fill its payload before the block is stored) at most one block beyond. A
// bare stream longer than its block (a coder's expansion of incompressible
// bytes) goes further; those pages are met in the first pass, a small cost
// beside such coders' time.
uint64_t records_reach(uint64_t count, uint64_t blocks, uint32_t block_size, uint64_t capacity)
{
    const uint64_t reach = count + blocks * (kRecordHeader + 1) + block_size;
    return reach < capacity ? reach : capacity;
}

// Gives back to the system the whole pages of [from, to) of a buffer: the
// part of the compressed buffer that was touched in advance and that the
// records did not take.
void release_pages(uint8_t* buffer, uint64_t from, uint64_t to)
{
    from = (from + 4095) & ~uint64_t{4095};
    to &= ~uint64_t{4095};
    if (to > from)
        madvise(buffer + from, to - from, MADV_DONTNEED);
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

// Compressed bytes a cut's records can take: every record may grow to about
// twice its bytes (a bare stream of a tiny record, its header included), and
// the last one still gets the full room of two blocks.
uint64_t cut_compressed_capacity(const RecordCut& cut, uint32_t count, uint32_t block_size)
{
    constexpr uint64_t kRecordSlack = 32;
    return 2 * uint64_t{count} + kRecordSlack * cut.records + 2 * uint64_t{block_size};
}

// Ends a run that started measuring: one line, the log closed untouched.
int fail_run(BufferSet& b, const char* name, const char* why)
{
    std::fclose(b.log);
    return refuse_run(name, why);
}

// Passes whose times the details keep (each phase); more only count.
constexpr uint32_t kKeptPasses = 1u << 20;

// The cost of one clock read as an interval sees it: the smallest gap of
// back-to-back reads.
uint64_t clock_overhead()
{
    uint64_t best = UINT64_MAX;
    uint64_t last = frame_clock();
    for (int k = 0; k < 256; ++k) {
        const uint64_t now = frame_clock();
        if (now - last < best)
            best = now - last;
        last = now;
    }
    return best;
}

// The details' phase facts, and the arrays they need, taken before the
// timed passes.
struct DetailsRun {
    bool wanted = false;
    OutputFile out;  // the file being written, until it replaces the target
    RunFacts facts{};
    uint32_t* reset_ns = nullptr;
    uint32_t* total_ns = nullptr;
    float* ratios = nullptr;

    ~DetailsRun()
    {
        output_discard(&out);
        free_aligned(reinterpret_cast<uint8_t*>(facts.compress.pass_ns));
        free_aligned(reinterpret_cast<uint8_t*>(facts.decompress.pass_ns));
        free_aligned(reinterpret_cast<uint8_t*>(reset_ns));
        free_aligned(reinterpret_cast<uint8_t*>(total_ns));
        free_aligned(reinterpret_cast<uint8_t*>(ratios));
    }
    bool allocate(uint32_t attempts, uint64_t blocks)
    {
        const uint32_t kept = attempts < kKeptPasses ? attempts : kKeptPasses;
        facts.compress.passes = facts.decompress.passes = kept;
        facts.compress.pass_ns = reinterpret_cast<uint64_t*>(alloc_aligned(uint64_t{kept} * 8));
        facts.decompress.pass_ns = reinterpret_cast<uint64_t*>(alloc_aligned(uint64_t{kept} * 8));
        reset_ns = reinterpret_cast<uint32_t*>(alloc_aligned(blocks * 4));
        total_ns = reinterpret_cast<uint32_t*>(alloc_aligned(blocks * 4));
        ratios = reinterpret_cast<float*>(alloc_aligned(blocks * 4));
        return facts.compress.pass_ns && facts.decompress.pass_ns && reset_ns && total_ns && ratios;
    }
};

// Records a run of `count` bytes makes.
uint64_t blocks_of(const RecordCut& cut, uint32_t count, uint32_t block_size)
{
    if (cut.form != CutForm::kBlocks)
        return cut.records;
    return (uint64_t{count} + block_size - 1) / block_size;
}

void phase_latency(const BlockClock& c, BlockLatency* out)
{
    latency_quantiles(c.total_ns, c.i, &out->p50, &out->p90, &out->p99, &out->max);
    uint64_t p90 = 0, max = 0;
    latency_quantiles(c.reset_ns, c.i, &out->reset_p50, &p90, &out->reset_p99, &max);
}

// The details' extra pass of each phase, after the run is complete: every
// block timed on its own. The encoder is built again, its memory having
// served the decoder since; both passes write the bytes the timed ones did.
void measure_blocks(DetailsRun& d, BufferSet& b, const CodecHooks& hooks, const CodecRun& run,
                    uint64_t state_size, uint32_t rebuild, const RecordCut& cut, uint32_t count,
                    uint64_t csize)
{
    RunFacts& f = d.facts;
    uint8_t* const state = b.codec_memory;
    f.clock_overhead_ns = clock_overhead();
    BlockClock clock{d.reset_ns, d.total_ns, f.blocks, f.clock_overhead_ns, 0, 0, 0};
    if (hooks.build_encoder(state, run)) {
        const PhaseReset reset = begin_phase(state, state_size, hooks, hooks.build_encoder, rebuild);
        const Pass enc{b, hooks, run, reset, count};
        with_cut(cut, run.block_size, [&](const auto& c) { return compress_pass(enc, c, LatencyWatch{&clock}); });
        phase_latency(clock, &f.compress.latency);
    }
    clock.i = 0;
    if (hooks.build_decoder(state, run)) {
        const PhaseReset reset = begin_phase(state, state_size, hooks, hooks.build_decoder, rebuild);
        const Pass dec{b, hooks, run, reset, count};
        with_cut(cut, run.block_size,
                 [&](const auto& c) { return decompress_pass(dec, c, csize, LatencyWatch{&clock}); });
        phase_latency(clock, &f.decompress.latency);
    }

    // Each record's size against its bytes, framing included.
    const uint64_t framing = kRecordHeader + (hooks.form == BodyForm::kMethodByte ? 1 : 0);
    uint64_t off = 0, pos = 0, i = 0;
    with_cut(cut, run.block_size, [&](const auto& c) {
        for (; off < csize && i < f.blocks; ++i) {
            const uint32_t n = c.length(i, count - pos);
            const uint64_t bytes = kRecordHeader + uint64_t{record_length(b.compressed + off)};
            d.ratios[i] = n == 0 ? 0.0f : static_cast<float>(static_cast<double>(bytes) / n);
            off += bytes;
            pos += n;
        }
        return 0;
    });
    ratio_quantiles(d.ratios, i, f.ratio_quantiles);
    f.compressed_bytes = csize;
    f.payload_bytes = csize - framing * i;
}

constexpr char kLogName[] = "log.txt";

// "log.txt" in the working directory, opened for appending through the same
// door as the input (a FIFO or a device refused at once); null after the
// line that says why.
FILE* open_log()
{
    RegularFile file;
    const FileCheck check = open_regular_file(kLogName, FileUse::kAppend, &file);
    FILE* log = check == FileCheck::kRegular ? fdopen(file.fd, "ab") : nullptr;
    if (log != nullptr)
        return log;
    if (check == FileCheck::kRegular) {
        file.why = std::strerror(errno);
        close(file.fd);
    }
    if (check == FileCheck::kNotRegular)
        std::fprintf(stderr, "cannot open \"%s\" for appending: it is %s, not a regular file\n", kLogName, file.why);
    else
        std::fprintf(stderr, "cannot open \"%s\" for appending: %s\n", kLogName, file.why);
    return nullptr;
}

}  // namespace

int run_frame(BufferSet& b, FILE* input, uint32_t block_size, uint32_t attempts,
              const char* name, int32_t level, uint32_t rebuild, const CodecHooks& hooks)
{
    CodecRun run{block_size, level};
    // The length first, so that a codec refuses only what this input needs.
    const int64_t len = file_length(input);
    if (len < 0 || len >= (int64_t{1} << 32))
        return refuse_run(name, "the input must be a regular file smaller than 4 GiB");
    run.input_length = static_cast<uint64_t>(len);
    RecordCut cut;
    const char* cut_refused = record_cut_parse(&cut, std::getenv(kRecordsVariable), block_size);

    // The details' target is checked first, while the input is open, so that
    // it can be told apart from every file the run reads, and before a codec
    // says anything (a dictionary's line).
    DetailsRun details;
    if (frame_details != nullptr) {
        const char* index = cut_refused == nullptr && cut.form == CutForm::kIndex ? cut.index : nullptr;
        const GuardedFile reads[] = {{"the input", fileno(input), nullptr},
                                     {"the record index", -1, index},
                                     {"\"log.txt\"", -1, kLogName},
                                     frame_details->reads};
        if (const char* why = output_begin(&details.out, frame_details->path, reads, 4)) {
            std::fprintf(stderr, "%s: %s \"%s\" cannot be written: %s\n", name, kDetailsVariable,
                         shown_name(frame_details->path).c_str(), why);
            return kRunFailed;
        }
        details.wanted = true;
    }

    if (hooks.refuse != nullptr)
        if (const char* why = hooks.refuse(run))
            return refuse_run(name, why);
    if (cut_refused != nullptr)
        return refuse_run(name, cut_refused);
    if (attempts == 0)
        attempts = 1;

    // With a record cut, the input is read and cut before "log.txt" is
    // touched, so that a refused cut leaves no trace there.
    const bool cutting = cut.form != CutForm::kBlocks;
    const uint64_t cap = (static_cast<uint64_t>(len) + 65535) & ~uint64_t{65535};
    b.input_capacity = cap;
    b.compressed_capacity = 2 * cap;
    b.restored_capacity = cap;
    uint32_t count = 0;
    if (cutting) {
        b.input = alloc_aligned(cap);
        if (b.input == nullptr)
            return refuse_run(name, "out of memory for the run's buffers");
        count = static_cast<uint32_t>(std::fread(b.input, 1, static_cast<size_t>(len), input));
        std::fclose(input);
        if (count != static_cast<uint64_t>(len))
            return refuse_run(name, "could not read the whole input");
        if (const char* why = record_cut_make(&cut, b.input, count, block_size)) {
            refuse_run(name, why);
            record_cut_free(&cut);
            return kRunFailed;
        }
        const uint64_t need = cut_compressed_capacity(cut, count, block_size);
        if (need > b.compressed_capacity)
            b.compressed_capacity = need;
    }

    b.log = open_log();
    if (b.log == nullptr) {
        record_cut_free(&cut);
        return kRunFailed;
    }
    crc32_init();

    const uint64_t state_size = hooks.state_size(run);
    b.codec_memory = alloc_aligned(2 * snapshot_distance(state_size));
    if (!cutting)
        b.input = b.codec_memory ? alloc_aligned(cap) : nullptr;
    b.compressed = b.input && b.codec_memory ? alloc_aligned(b.compressed_capacity) : nullptr;
    b.restored = b.compressed ? alloc_aligned(cap) : nullptr;
    if (b.restored == nullptr)
        return fail_run(b, name, "out of memory for the run's buffers");

    if (cutting) {
        char line[600];
        record_cut_describe(cut, line, sizeof line);
        std::fprintf(stderr, "%s\n", line);
    }
    else {
        count = static_cast<uint32_t>(std::fread(b.input, 1, static_cast<size_t>(len), input));
        if (count != static_cast<uint64_t>(len))
            return fail_run(b, name, "could not read the whole input");
    }
    const uint32_t input_crc = ~crc32_update(0xFFFFFFFFu, b.input, count);
    std::fprintf(stderr, "read %.0lf bytes to inpbuf; blksize=%i; crc32=%08X\n",
                 static_cast<double>(count), static_cast<int>(block_size), input_crc);
    if (!cutting)
        std::fclose(input);
    if (details.wanted && !details.allocate(attempts, blocks_of(cut, count, block_size)))
        return fail_run(b, name, "out of memory for the details");
    PhaseFacts* const c_facts = details.wanted ? &details.facts.compress : nullptr;
    PhaseFacts* const d_facts = details.wanted ? &details.facts.decompress : nullptr;

    // Every page a compression pass writes is touched before it, so that the
    // first pass does not pay for the first touches: the working state (the
    // snapshot is written by the snapshot) and as far as the records reach.
    const uint64_t reach = records_reach(count, blocks_of(cut, count, block_size), block_size, b.compressed_capacity);
    touch_pages(b.codec_memory, state_size);
    touch_pages(b.compressed, reach);

    uint8_t* const state = b.codec_memory;
    if (!hooks.build_encoder(state, run))
        return fail_run(b, name, "the encoder could not be set up");
    const PhaseReset reset_enc = begin_phase(state, state_size, hooks, hooks.build_encoder, rebuild);
    CompressResult cr{};
    const Pass enc{b, hooks, run, reset_enc, count};
    const uint64_t c_min = with_cut(cut, block_size, [&](const auto& c) {
        return timed_phase("compress", count, attempts, c_facts, [&](auto watch) { cr = compress_pass(enc, c, watch); });
    });
    const double c_speed = mib_per_s(cr.pos, c_min);
    std::fprintf(stderr, "\"%s\" level %i: time=%.3lfs; compress %.0lf to %.0lf, %.1lfMB/s\n", name,
                 level, c_min * 1e-9, static_cast<double>(count), static_cast<double>(cr.off), c_speed);

    // The decompression passes write the restored bytes and read the records:
    // what the records did not take goes back before the restored bytes come.
    release_pages(b.compressed, cr.off, reach);
    touch_pages(b.restored, count);
    if (!hooks.build_decoder(state, run))
        return fail_run(b, name, "the decoder could not be set up");
    const PhaseReset reset_dec = begin_phase(state, state_size, hooks, hooks.build_decoder, rebuild);
    DecompressResult dr{};
    const Pass dec{b, hooks, run, reset_dec, count};
    const uint64_t d_min = with_cut(cut, block_size, [&](const auto& c) {
        return timed_phase("decompress", count, attempts, d_facts,
                           [&](auto watch) { dr = decompress_pass(dec, c, cr.off, watch); });
    });
    const double d_speed = mib_per_s(static_cast<uint32_t>(dr.total), d_min);
    const uint32_t restored_crc = ~crc32_update(0xFFFFFFFFu, b.restored, static_cast<uint32_t>(dr.total));
    std::fprintf(stderr, "\"%s\" level %i: time=%.3lfs; decompress %.0lf to %.0f, %.1lfMB/s; crc32=%08X\n",
                 name, level, d_min * 1e-9, static_cast<double>(dr.c), static_cast<double>(dr.total), d_speed,
                 restored_crc);

    // A broken round trip is a failed run: its figures do not go to the log.
    if (dr.total != count || restored_crc != input_crc || std::memcmp(b.restored, b.input, count) != 0) {
        char why[160];
        std::snprintf(why, sizeof why, "round trip failed: %llu of %u bytes restored, crc32 %08X instead of %08X",
                      static_cast<unsigned long long>(dr.total), count, restored_crc, input_crc);
        record_cut_free(&cut);
        return fail_run(b, name, why);
    }

    // The details are written whole before the row, so that a run that
    // fails for them leaves no row; they replace their target after it.
    if (details.wanted) {
        RunFacts& f = details.facts;
        f.block_size = block_size;
        f.attempts = attempts;
        f.input_bytes = count;
        f.blocks = blocks_of(cut, count, block_size);
        f.state_bytes = state_size;
        f.codec_memory_bytes = 2 * snapshot_distance(state_size);
        f.state_used_bytes = hooks.used_bytes != nullptr ? hooks.used_bytes(state) : UINT64_MAX;
        f.heap_bytes_outside = hooks.outside_bytes != nullptr ? hooks.outside_bytes() : UINT64_MAX;
        f.frame_resets = true;
        f.cut = &cut;
        measure_blocks(details, b, hooks, run, state_size, rebuild, cut, count, cr.off);
        const bool written = frame_details->write(details.out.stream, f, frame_details->context);
        const char* why = output_finish(&details.out);
        if (why == nullptr && !written)
            why = "its facts were incomplete";
        if (why != nullptr) {
            std::fprintf(stderr, "%s \"%s\" could not be written: %s\n", kDetailsVariable,
                         shown_name(frame_details->path).c_str(), why);
            record_cut_free(&cut);
            std::fclose(b.log);
            return kRunFailed;
        }
    }

    char row[1024];
    const int row_length = std::snprintf(row, sizeof row, "{ %2i, %.0lf, %5.1lf, %5.1lf },\n", level,
                                         static_cast<double>(cr.off), c_speed, d_speed);
    const char* why = append_whole(fileno(b.log), row, static_cast<uint32_t>(row_length));
    if (std::fclose(b.log) != 0 && why == nullptr)
        why = std::strerror(errno);
    record_cut_free(&cut);
    if (why != nullptr) {
        std::fprintf(stderr, "could not write \"log.txt\": %s\n", why);
        return kRunFailed;
    }
    int result = kRunComplete;
    if (details.wanted)
        if (const char* not_renamed = output_commit(&details.out)) {
            std::fprintf(stderr, "%s \"%s\" could not be written: %s\n", kDetailsVariable,
                         shown_name(frame_details->path).c_str(), not_renamed);
            result = kRunFailed;
        }
    return result;
}
