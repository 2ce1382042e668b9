#include "driver/run_frame.h"

#include <cerrno>
#include <cstring>

#include "base/crc32.h"
#include "base/output_file.h"
#include "base/regular_file.h"
#include "base/shown_name.h"
#include "driver/frame_details.h"
#include "driver/frame_log.h"
#include "driver/frame_pages.h"
#include "driver/frame_passes.h"
#include "driver/record_cut.h"
#include "driver/state_arena.h"

FrameJob descriptor_job(const Descriptor& d, const char* name, uint32_t block_size, uint32_t attempts, int32_t level)
{
    return FrameJob{name,          block_size, attempts, level, descriptor_rebuild_each_block(d, level),
                    &d.levels, &d.blocks};
}

int run_descriptor(BufferSet& buffers, FILE* input, const char* codec_name, uint32_t block_size, uint32_t attempts,
                   int32_t level, const Descriptor& d, const FrameOptions& options)
{
    return run_frame(buffers, input, descriptor_job(d, codec_name, block_size, attempts, level), *d.hooks, options);
}

int refuse_run(const char* codec_name, const char* why)
{
    std::fprintf(stderr, "%s: %s\n", codec_name, why);
    return kRunFailed;
}

namespace {

// MiB/s of `bytes` in `ns`: infinite only for a pass the clock did not see.
double mib_per_s(uint64_t bytes, uint64_t ns)
{
    return static_cast<double>(bytes) * (1e9 / 1048576.0) / static_cast<double>(ns);
}

// Ends a run that started measuring: one line, the log closed untouched.
int fail_run(BufferSet& b, const char* name, const char* why)
{
    std::fclose(b.log);
    return refuse_run(name, why);
}

// The record cut of a run, given back on every way out of it.
struct OwnedCut {
    RecordCut cut{};
    OwnedCut() = default;
    OwnedCut(const OwnedCut&) = delete;
    OwnedCut& operator=(const OwnedCut&) = delete;
    ~OwnedCut() { record_cut_free(&cut); }
};

const char* null_if_empty(const char* s)
{
    return s != nullptr && *s != '\0' ? s : nullptr;
}

}  // namespace

int run_frame(BufferSet& b, FILE* input, const FrameJob& job, const CodecHooks& hooks, const FrameOptions& options)
{
    const char* const name = job.name;
    const uint32_t block_size = job.block_size;
    const int32_t level = job.level;
    const uint32_t rebuild = job.rebuild_each_block;
    const BlockSource& blocks = options.blocks;
    CodecRun run{block_size, level};
    run.dictionary = null_if_empty(options.dictionary);
    // The length first, so that a codec refuses only what this input needs.
    const int64_t len = file_length(input);
    if (len < 0 || len >= (int64_t{1} << 32))
        return refuse_run(name, "the input must be a regular file smaller than 4 GiB");
    run.input_length = static_cast<uint64_t>(len);
    OwnedCut owned;
    RecordCut& cut = owned.cut;
    const char* cut_refused = record_cut_parse(&cut, options.records, block_size, blocks);

    // The details' target is checked first, while the input is open, so that
    // it can be told apart from every file the run reads, and before a codec
    // says anything (a dictionary's line).
    const DetailsRequest* const asked = options.details;
    DetailsRun details;
    details.blocks = blocks;
    if (asked != nullptr) {
        const char* index = cut_refused == nullptr && cut.form == CutForm::kIndex ? cut.index : nullptr;
        const GuardedFile reads[] = {{"the input", fileno(input), nullptr},
                                     {"the record index", -1, index},
                                     {"\"log.txt\"", -1, kLogName},
                                     asked->reads};
        if (const char* why = output_begin(&details.out, asked->path, reads, 4)) {
            std::fprintf(stderr, "%s: %s \"%s\" cannot be written: %s\n", name, kDetailsVariable,
                         shown_name(asked->path).c_str(), why);
            return kRunFailed;
        }
        details.wanted = true;
    }

    // The levels and block sizes the codec takes, then what the codec says
    // of this input.
    char settings[256];
    if (settings_refusal(job.levels, job.blocks, block_size, level, settings, sizeof settings))
        return refuse_run(name, settings);
    if (hooks.refuse != nullptr)
        if (const char* why = hooks.refuse(run))
            return refuse_run(name, why);
    if (cut_refused != nullptr)
        return refuse_run(name, cut_refused);
    const uint32_t attempts = job.attempts == 0 ? 1 : job.attempts;

    // With a record cut, the input is read and cut before "log.txt" is
    // touched, so that a refused cut leaves no trace there.
    const bool cutting = cut.form != CutForm::kBlocks;
    const uint64_t cap = (static_cast<uint64_t>(len) + 65535) & ~uint64_t{65535};
    b.input_capacity = cap;
    b.compressed_capacity = 2 * cap;
    b.restored_capacity = cap;
    uint32_t count = 0;
    if (cutting) {
        b.input = blocks.take(cap);
        if (b.input == nullptr)
            return refuse_run(name, "out of memory for the run's buffers");
        count = static_cast<uint32_t>(std::fread(b.input, 1, static_cast<size_t>(len), input));
        std::fclose(input);
        if (count != static_cast<uint64_t>(len))
            return refuse_run(name, "could not read the whole input");
        if (const char* why = record_cut_make(&cut, b.input, count, block_size))
            return refuse_run(name, why);
        const uint64_t need = cut_compressed_capacity(cut, count, block_size);
        if (need > b.compressed_capacity)
            b.compressed_capacity = need;
    }

    b.log = open_log();
    if (b.log == nullptr)
        return kRunFailed;
    crc32_init();

    const uint64_t state_size = hooks.state_size(run);
    b.codec_memory = blocks.take(2 * snapshot_distance(state_size));
    if (!cutting)
        b.input = b.codec_memory ? blocks.take(cap) : nullptr;
    b.compressed = b.input && b.codec_memory ? blocks.take(b.compressed_capacity) : nullptr;
    b.restored = b.compressed ? blocks.take(cap) : nullptr;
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
        return timed_phase(options.clock, "compress", count, attempts, c_facts,
                           [&](auto watch) { cr = compress_pass(enc, c, watch); });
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
        return timed_phase(options.clock, "decompress", count, attempts, d_facts,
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
        measure_blocks(details, b, hooks, run, state_size, rebuild, cut, count, cr.off, options.clock);
        const bool written = asked->write(details.out.stream, f, asked->context);
        const char* why = output_finish(&details.out);
        if (why == nullptr && !written)
            why = "its facts were incomplete";
        if (why != nullptr) {
            std::fprintf(stderr, "%s \"%s\" could not be written: %s\n", kDetailsVariable,
                         shown_name(asked->path).c_str(), why);
            std::fclose(b.log);
            return kRunFailed;
        }
    }

    if (const char* why = append_row_and_close(b.log, level, cr.off, c_speed, d_speed)) {
        std::fprintf(stderr, "could not write \"log.txt\": %s\n", why);
        return kRunFailed;
    }
    if (details.wanted)
        if (const char* not_renamed = output_commit(&details.out)) {
            std::fprintf(stderr, "%s \"%s\" could not be written: %s\n", kDetailsVariable,
                         shown_name(asked->path).c_str(), not_renamed);
            return kRunFailed;
        }
    return kRunComplete;
}
