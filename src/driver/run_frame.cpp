#include "driver/run_frame.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "driver/crc32.h"
#include "driver/state_arena.h"

uint32_t monotonic_ms()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint32_t>(static_cast<uint64_t>(ts.tv_sec) * 1000u +
                                 static_cast<uint64_t>(ts.tv_nsec) / 1000000u);
}

uint32_t (*frame_clock)() = monotonic_ms;

int64_t file_length(FILE* f)
{
    const int64_t here = ftello(f);
    if (here < 0 || fseeko(f, 0, SEEK_END) != 0)
        return -1;
    const int64_t len = ftello(f);
    fseeko(f, here, SEEK_SET);
    return len;
}

uint8_t* alloc_aligned(uint64_t n)
{
    void* raw = std::malloc(n + 4112);
    if (raw == nullptr)
        return nullptr;
    uint8_t* p = reinterpret_cast<uint8_t*>(
        (reinterpret_cast<uintptr_t>(raw) & ~uintptr_t{4095}) + 4096);
    std::memcpy(p - 8, &raw, sizeof raw);
    return p;
}

void free_aligned(uint8_t* p)
{
    if (p == nullptr)
        return;
    void* raw;
    std::memcpy(&raw, p - 8, sizeof raw);
    std::free(raw);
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
        if (rebuild)
            build(memory, run);
        else
            state_restore(memory, state_size, restore_length);
    }
};

PhaseReset begin_phase(uint8_t* memory, uint64_t state_size, const CodecHooks& hooks,
                       bool (*build)(uint8_t*, const CodecRun&), uint32_t rebuild)
{
    state_snapshot(memory, state_size);
    uint64_t r = hooks.restore_length(memory + snapshot_distance(state_size));
    if (r > state_size)
        r = state_size;
    return PhaseReset{memory, state_size, r, build, rebuild};
}

uint32_t last_elapsed_ms = 0;

}  // namespace

int run_frame(BufferSet& b, FILE* input, uint32_t block_size, uint32_t attempts,
              const char* name, int32_t level, uint32_t rebuild, const CodecHooks& hooks)
{
    const CodecRun run{block_size, level};
    if (hooks.refuse != nullptr)
        if (const char* why = hooks.refuse(run))
            return refuse_run(name, why);
    if (attempts == 0)
        attempts = 1;

    const int64_t len = file_length(input);
    if (len < 0 || len >= (int64_t{1} << 32))
        return refuse_run(name, "the input must be a regular file smaller than 4 GiB");

    b.log = std::fopen("log.txt", "a+b");
    if (b.log == nullptr) {
        std::fprintf(stderr, "cannot open \"log.txt\" for appending: %s\n", std::strerror(errno));
        return kRunFailed;
    }
    crc32_init();

    const uint64_t cap = (static_cast<uint64_t>(len) + 65535) & ~uint64_t{65535};
    b.input_capacity = cap;
    b.compressed_capacity = 2 * cap;
    b.restored_capacity = cap;
    const uint64_t state_size = hooks.state_size(run);
    b.codec_memory = alloc_aligned(2 * snapshot_distance(state_size));
    b.input = b.codec_memory ? alloc_aligned(cap) : nullptr;
    b.compressed = b.input ? alloc_aligned(2 * cap) : nullptr;
    b.restored = b.compressed ? alloc_aligned(cap) : nullptr;
    if (b.restored == nullptr) {
        std::fprintf(stderr, "%s: out of memory for the run's buffers\n", name);
        std::fclose(b.log);
        return kRunFailed;
    }

    const uint32_t count = static_cast<uint32_t>(std::fread(b.input, 1, static_cast<size_t>(len), input));
    if (count != static_cast<uint64_t>(len)) {
        std::fprintf(stderr, "%s: could not read the whole input (%u of %lld bytes)\n", name, count,
                     static_cast<long long>(len));
        std::fclose(b.log);
        return kRunFailed;
    }
    const uint32_t input_crc = ~crc32_update(0xFFFFFFFFu, b.input, count);
    std::fprintf(stderr, "read %.0lf bytes to inpbuf; blksize=%i; crc32=%08X\n",
                 static_cast<double>(count), static_cast<int>(block_size), input_crc);
    std::fclose(input);

    uint8_t* const state = b.codec_memory;
    if (!hooks.build_encoder(state, run)) {
        std::fprintf(stderr, "%s: the encoder could not be set up\n", name);
        std::fclose(b.log);
        return kRunFailed;
    }
    const bool method_form = hooks.form == BodyForm::kMethodByte;

    // Compression passes.
    const PhaseReset reset_enc = begin_phase(state, state_size, hooks, hooks.build_encoder, rebuild);
    uint32_t min_ms = 0xFFFFFFFFu;
    uint64_t off = 0;
    uint32_t pos = 0;
    for (uint32_t a = 0; a < attempts; ++a) {
        const uint32_t start = frame_clock();
        pos = 0;
        off = 0;
        while (pos < count) {
            const uint32_t n = count - pos < block_size ? count - pos : block_size;
            reset_enc(run);
            // Room: what the codec may write, cut to what the buffer has left.
            const uint64_t left = b.compressed_capacity - off;
            if (left <= kRecordHeader + 1)
                break;
            uint64_t room = 2 * uint64_t{block_size};
            if (room > left - kRecordHeader)
                room = left - kRecordHeader;
            uint8_t* record = b.compressed + off;
            uint8_t* body = record_body(record);
            const uint8_t* src = b.input + pos;
            uint32_t length = hooks.encode(state, run, src, n, body, static_cast<uint32_t>(room));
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
            off += uint64_t{length} + kRecordHeader;
            pos += n;
        }
        const uint32_t elapsed = frame_clock() - start;
        if (elapsed < min_ms)
            min_ms = elapsed;
        last_elapsed_ms = elapsed;
    }
    const double c_speed = pos * 0.00095367431640625 / last_elapsed_ms;
    std::fprintf(stderr, "\"%s\" level %i: time=%.3lfs; compress %.0lf to %.0lf, %.1lfMB/s\n", name,
                 level, min_ms * 0.001, static_cast<double>(count), static_cast<double>(off), c_speed);

    // Decompression passes.
    if (!hooks.build_decoder(state, run)) {
        std::fprintf(stderr, "%s: the decoder could not be set up\n", name);
        std::fclose(b.log);
        return kRunFailed;
    }
    const PhaseReset reset_dec = begin_phase(state, state_size, hooks, hooks.build_decoder, rebuild);
    const uint64_t csize = off;
    min_ms = 0xFFFFFFFFu;
    uint64_t c = 0;
    uint64_t total = 0;
    for (uint32_t a = 0; a < attempts; ++a) {
        const uint32_t start = frame_clock();
        c = 0;
        total = 0;
        while (c < csize) {
            // A record must lie inside the compressed data, and its output
            // inside `restored`; anything else ends the pass.
            if (csize - c < kRecordHeader)
                break;
            const uint32_t length = record_length(b.compressed + c);
            if (length > csize - c - kRecordHeader || (method_form && length == 0))
                break;
            const uint8_t* body = record_body(b.compressed + c);
            uint64_t room = block_size;
            if (room > b.restored_capacity - total)
                room = b.restored_capacity - total;
            uint8_t* out = b.restored + total;
            reset_dec(run);
            uint32_t produced = hooks.decode(state, run, body, length, out, static_cast<uint32_t>(room));
            if (method_form && produced == kCopyPayload) {
                produced = length - 1;
                if (produced > room)
                    break;
                std::memcpy(out, body + 1, produced);
            }
            if (produced > room)
                break;
            total += produced;
            c += uint64_t{length} + kRecordHeader;
        }
        const uint32_t elapsed = frame_clock() - start;
        if (elapsed < min_ms)
            min_ms = elapsed;
        last_elapsed_ms = elapsed;
    }
    const double d_speed = static_cast<double>(static_cast<uint32_t>(total)) * 0.00095367431640625 /
                           last_elapsed_ms;
    const uint32_t restored_crc = ~crc32_update(0xFFFFFFFFu, b.restored, static_cast<uint32_t>(total));
    std::fprintf(stderr, "\"%s\" level %i: time=%.3lfs; decompress %.0lf to %.0f, %.1lfMB/s; crc32=%08X\n",
                 name, level, min_ms * 0.001, static_cast<double>(c), static_cast<double>(total), d_speed,
                 restored_crc);

    // A broken round trip is a failed run: its figures do not go to the log.
    if (total != count || restored_crc != input_crc || std::memcmp(b.restored, b.input, count) != 0) {
        std::fprintf(stderr, "%s: round trip failed: %llu of %u bytes restored, crc32 %08X instead of %08X\n",
                     name, static_cast<unsigned long long>(total), count, restored_crc, input_crc);
        std::fclose(b.log);
        return kRunFailed;
    }

    std::fprintf(b.log, "{ %2i, %.0lf, %5.1lf, %5.1lf },\n", level, static_cast<double>(csize), c_speed,
                 d_speed);
    if (std::fclose(b.log) != 0) {
        std::fprintf(stderr, "could not write \"log.txt\": %s\n", std::strerror(errno));
        return kRunFailed;
    }
    return kRunComplete;
}
