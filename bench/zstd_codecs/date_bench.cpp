// Prints the speed of the date transform alone and compares zstddate with
// the zstd codec on the same blocks (size, both speeds), every block
// coded from a freshly built state as the benchmark does.
//
//   bench_date [file] [block KiB] [level]     (default: the build's sample, 8, 3)
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "base/aligned_alloc.h"
#include "driver/state_arena.h"
#include "zstd_codecs/date_driver.h"
#include "zstd_codecs/zstd_driver.h"

#include "support/bench_util.h"

namespace {

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point t0)
{
    return std::chrono::duration<double>(Clock::now() - t0).count();
}

// Bytes per second in units of 1048576 bytes, so 8388608 bytes in 0.5 s gives 16.0.
double mbs(uint64_t bytes, double s)
{
    return static_cast<double>(bytes) / 1048576.0 / s;
}

// The times start at 1e30 so that the first pass replaces them; exact stays false until a decode
// pass has been compared with the input.
struct Figures {
    uint64_t size = 0;
    double compress_s = 1e30, decompress_s = 1e30;
    bool exact = false;
};

// The frame's block loop with a rebuild before every block, best of `passes`.
Figures measure(const CodecHooks& h, const std::vector<uint8_t>& in, uint32_t block, int32_t level, int passes)
{
    const CodecRun run{block, level};
    const uint64_t size = h.state_size(run);
    uint8_t* state = alloc_aligned(size);
    // The last block may be short, yet decode is still offered a full block of room, hence the
    // extra block at the end of out.
    std::vector<uint8_t> comp(2 * in.size() + 2 * block + 64), out(in.size() + block);
    Figures f;
    // This build is outside the clock, so the first pass does not pay for the first writes to the
    // new state memory.
    h.build_encoder(state, run);
    for (int p = 0; p < passes; ++p) {
        const auto t0 = Clock::now();
        uint64_t off = 0;
        for (size_t pos = 0; pos < in.size(); pos += block) {
            // The last block takes what is left: 10000 bytes in 8192-byte blocks give 8192, then
            // 1808.
            const uint32_t n = static_cast<uint32_t>(in.size() - pos < block ? in.size() - pos : block);
            h.build_encoder(state, run);
            // The body is written 4 bytes ahead because its length is known after encoding; the
            // gap is filled in below.
            uint8_t* body = comp.data() + off + 4;
            uint32_t len = h.encode(state, run, in.data() + pos, n, body, 2 * block);
            // A length of 0 from encode means the block is stored raw behind a zero method byte:
            // 1808 input bytes make a body of 1809 and a record of 1813.
            if (len == 0) {
                body[0] = 0;
                std::memcpy(body + 1, in.data() + pos, n);
                len = n + 1;
            }
            // Records lie back to back, so off is often not a multiple of 4; memcpy writes the
            // length without needing alignment.
            std::memcpy(comp.data() + off, &len, 4);
            off += uint64_t{len} + 4;
        }
        const double s = seconds_since(t0);
        f.compress_s = s < f.compress_s ? s : f.compress_s;
        // The size counts the 4-byte length of every record, and it is also where the decode loop
        // stops.
        f.size = off;
    }
    h.build_decoder(state, run);
    for (int p = 0; p < passes; ++p) {
        const auto t0 = Clock::now();
        uint64_t total = 0;
        for (uint64_t c = 0; c < f.size;) {
            uint32_t len;
            std::memcpy(&len, comp.data() + c, 4);
            const uint8_t* body = comp.data() + c + 4;
            h.build_decoder(state, run);
            uint32_t d = h.decode(state, run, body, len, out.data() + total, block);
            // The hook leaves the copying of a stored body to its caller; the method byte is
            // skipped, so a body of 1809 restores 1808 bytes.
            if (d == kCopyPayload) {
                d = len - 1;
                std::memcpy(out.data() + total, body + 1, d);
            }
            total += d;
            c += uint64_t{len} + 4;
        }
        const double s = seconds_since(t0);
        f.decompress_s = s < f.decompress_s ? s : f.decompress_s;
        // The totals are compared first, so memcmp runs over the whole input only when the lengths
        // agree.
        f.exact = total == in.size() && std::memcmp(out.data(), in.data(), in.size()) == 0;
    }
    free_aligned(state);
    return f;
}

// One coder and one staging buffer serve every run_body call in both directions, so calls must not
// overlap, and staged bytes must be used before the next encode.
DateCoder g_coder;
uint8_t g_staging[kStagingSize];

// Runs one coroutine over a whole block: window 0 is the input, window 1 the output, and the fill
// of window 1 is the result length. There is a single coro_run and no loop to drain or refill, so
// room must hold the entire output.
uint32_t run_body(CoroBody body, const uint8_t* in, uint32_t n, uint8_t* out, uint32_t room)
{
    coro_init(&g_coder.co, body);
    window_set(&g_coder.co.window[0], const_cast<uint8_t*>(in), n);
    window_set(&g_coder.co.window[1], out, room);
    // Set before the run, since the window already holds all the input there will be.
    g_coder.co.input_complete = 1;
    coro_run(&g_coder.co);
    return window_fill(&g_coder.co.window[1]);
}

// Here exact starts true and any failing pass clears it for good.
struct TransformFigures {
    double encode_s = 1e30, decode_s = 1e30;
    uint64_t transformed = 0;
    bool exact = true;
};

// The transform alone over every block: date_encode into a staging buffer,
// then date_decode of the stored transforms.
TransformFigures measure_transform(const std::vector<uint8_t>& in, uint32_t block, int passes)
{
    TransformFigures f;
    std::vector<uint8_t> coded;
    std::vector<uint32_t> lengths;
    // An untimed pass keeps the transforms for the decode passes. They are joined without
    // separators, so lengths is what marks where each one ends.
    for (size_t pos = 0; pos < in.size(); pos += block) {
        const uint32_t n = static_cast<uint32_t>(in.size() - pos < block ? in.size() - pos : block);
        const uint32_t m = run_body(date_encode, in.data() + pos, n, g_staging, kStagingSize);
        coded.insert(coded.end(), g_staging, g_staging + m);
        lengths.push_back(m);
        f.transformed += m;
    }
    for (int p = 0; p < passes; ++p) {
        const auto t0 = Clock::now();
        uint64_t sum = 0;
        for (size_t pos = 0; pos < in.size(); pos += block) {
            const uint32_t n = static_cast<uint32_t>(in.size() - pos < block ? in.size() - pos : block);
            sum += run_body(date_encode, in.data() + pos, n, g_staging, kStagingSize);
        }
        const double s = seconds_since(t0);
        f.encode_s = s < f.encode_s ? s : f.encode_s;
        // Each timed pass must produce as many bytes as the untimed one.
        if (sum != f.transformed)
            f.exact = false;
    }
    // Holds one block and is overwritten by the next, so each block is compared right after its
    // decode, within the timed span.
    std::vector<uint8_t> out(block);
    for (int p = 0; p < passes; ++p) {
        const auto t0 = Clock::now();
        size_t at = 0, pos = 0;
        bool exact = true;
        for (uint32_t m : lengths) {
            const uint32_t n = run_body(date_decode, coded.data() + at, m, out.data(), block);
            // The bound on pos + n comes before memcmp, which keeps the comparison from reading
            // past the end of the input.
            exact = exact && pos + n <= in.size() && std::memcmp(out.data(), in.data() + pos, n) == 0;
            at += m;
            pos += n;
        }
        const double s = seconds_since(t0);
        f.decode_s = s < f.decode_s ? s : f.decode_s;
        f.exact = f.exact && exact && pos == in.size();
    }
    return f;
}

}  // namespace

int main(int argc, char** argv)
{
    const char* path = argc > 1 ? argv[1] : BLOCKTALLY_SAMPLE;
    const uint32_t block = (argc > 2 ? static_cast<uint32_t>(std::atoi(argv[2])) : 8) * 1024;
    const int32_t level = argc > 3 ? std::atoi(argv[3]) : 3;
    const std::vector<uint8_t> in = read_file(path);
    // Checked before any measuring: the loops advance by block, and the ratio below divides by a
    // size that is nonzero only for nonempty input.
    if (in.empty() || kZstdDateHooks.refuse(CodecRun{block, level}) != nullptr) {
        std::fprintf(stderr, "usage: bench_date [file] [block KiB: 1, 2, 4 .. 64] [level]\n");
        return 1;
    }
    const int passes = 5;
    std::printf("%s: %zu bytes, %u-byte blocks, level %d, best of %d\n", path, in.size(), block, level, passes);

    const TransformFigures t = measure_transform(in, block, passes);
    std::printf("date transform:  encode %7.1f MB/s, decode %7.1f MB/s, %zu -> %llu bytes%s\n",
                mbs(in.size(), t.encode_s), mbs(in.size(), t.decode_s), in.size(),
                static_cast<unsigned long long>(t.transformed), t.exact ? "" : "  ROUND TRIP FAILED");

    const Figures z = measure(kZstdHooks, in, block, level, passes);
    const Figures d = measure(kZstdDateHooks, in, block, level, passes);
    // The pairs hold references to z and d, which outlive the loop.
    for (const auto& [name, f] : {std::pair<const char*, const Figures&>{"zstd", z}, {"zstddate", d}})
        std::printf("%-9s %9llu bytes, compress %7.1f MB/s, decompress %7.1f MB/s%s\n", name,
                    static_cast<unsigned long long>(f.size), mbs(in.size(), f.compress_s),
                    mbs(in.size(), f.decompress_s), f.exact ? "" : "  ROUND TRIP FAILED");
    // Both times cover the same input, so the speed ratio is the inverse time ratio: 0.9 s for
    // zstd against 0.3 s for the transform prints 3.0x.
    std::printf("zstddate/zstd size %.3f; transform encode speed / zstd compress speed %.1fx (goal >= 3x)\n",
                static_cast<double>(d.size) / static_cast<double>(z.size), z.compress_s / t.encode_s);
    return 0;
}
