// Prints the cost of one block for the zstd codec, three ways, per block size
// (4, 8, 64 KiB) and level (1, 3, 19):
//   rebuild  - the codec's reset: context built and begun in the arena, then
//              the block compressed (what `zstd` does for every block);
//   restore  - the snapshot's used prefix copied back, then the block
//              compressed ("memcpy init");
//   library  - ZSTD_compressCCtx on one reused heap context (a whole frame
//              per block), the library's own way of coding small inputs;
// and the ratios rebuild/library and restore/library. The zstddict codec's
// restore + compress is printed beside them.
//
// Then blocktally's own overhead: the run frame's compression pass (records,
// method bytes, stores, the hook calls) against the codec's library calls
// alone on the same blocks, at level 1 on 8 KiB blocks. The goal is < 3%.
//
//   bench_zstd [file] [passes]     (default: the build's sample, 3)
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#define ZSTD_STATIC_LINKING_ONLY
#include <zstd.h>

#include "base/aligned_alloc.h"
#include "driver/run_frame.h"
#include "driver/state_arena.h"
#include "zstd_codecs/dict_driver.h"
#include "zstd_codecs/dictionary.h"
#include "zstd_codecs/zstd_blocks.h"
#include "zstd_codecs/zstd_driver.h"

#include "support/bench_util.h"

namespace {

using Clock = std::chrono::steady_clock;

uint64_t now_ns()
{
    return static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count());
}

struct Input {
    const std::vector<uint8_t>& bytes;
    uint32_t block;
    size_t blocks() const { return (bytes.size() + block - 1) / block; }
    uint32_t size_of(size_t i) const
    {
        return static_cast<uint32_t>(std::min<size_t>(block, bytes.size() - i * block));
    }
    const uint8_t* at(size_t i) const { return bytes.data() + i * block; }
};

struct Cost {
    double ns_per_block = 1e30;
    uint64_t out_bytes = 0;
};

// Best of `passes` of a pass over every block; step(i, dst) codes block i
// and returns the bytes written.
template <class Step>
Cost best_pass(const Input& in, int passes, std::vector<uint8_t>& dst, Step step)
{
    Cost c;
    for (int p = 0; p < passes; ++p) {
        const uint64_t t0 = now_ns();
        uint64_t total = 0;
        for (size_t i = 0; i < in.blocks(); ++i)
            total += step(i, dst.data());
        const double ns = static_cast<double>(now_ns() - t0) / static_cast<double>(in.blocks());
        c.ns_per_block = std::min(c.ns_per_block, ns);
        c.out_bytes = total;
    }
    return c;
}

// A codec's hooks timed three ways over one input.
void block_costs(const std::vector<uint8_t>& data, int passes)
{
    std::printf("cost of one block (best of %d passes over %zu bytes), microseconds\n", passes, data.size());
    std::printf("%6s %5s %10s %10s %10s %8s %8s %12s | %9s %9s\n", "block", "level", "rebuild", "restore",
                "library", "reb/lib", "res/lib", "dict restore", "size", "lib size");
    uint8_t* memory = alloc_aligned(2 * snapshot_distance(sizeof(StateArena)));
    std::vector<uint8_t> dst(2 * 65536 + 64);
    ZSTD_CCtx* heap = ZSTD_createCCtx();
    for (const uint32_t kib : {4u, 8u, 64u})
        for (const int32_t level : {1, 3, 19}) {
            const Input in{data, kib * 1024};
            const CodecRun run{in.block, level};
            const uint32_t room = 2 * in.block;
            const auto encode = [&](const CodecHooks& h, size_t i, uint8_t* d) {
                const uint32_t n = h.encode(memory, run, in.at(i), in.size_of(i), d, room);
                return n == 0 ? in.size_of(i) + 1 : n;
            };

            const Cost rebuild = best_pass(in, passes, dst, [&](size_t i, uint8_t* d) {
                kZstdHooks.build_encoder(memory, run);
                return encode(kZstdHooks, i, d);
            });
            const auto restoring = [&](const CodecHooks& h) {
                h.build_encoder(memory, run);
                state_snapshot(memory, sizeof(StateArena));
                const uint64_t r = h.restore_length(memory + snapshot_distance(sizeof(StateArena)));
                return best_pass(in, passes, dst, [&](size_t i, uint8_t* d) {
                    state_restore(memory, sizeof(StateArena), r);
                    return encode(h, i, d);
                });
            };
            const Cost restore = restoring(kZstdHooks);
            const Cost dict = restoring(kZstdDictHooks);
            ZSTD_CCtx_setParameter(heap, ZSTD_c_compressionLevel, level);
            const Cost library = best_pass(in, passes, dst, [&](size_t i, uint8_t* d) {
                return static_cast<uint32_t>(ZSTD_compressCCtx(heap, d, dst.size(), in.at(i), in.size_of(i), level));
            });
            std::printf("%4uK %6d %10.2f %10.2f %10.2f %8.2f %8.2f %12.2f | %9llu %9llu\n", kib, level,
                        rebuild.ns_per_block / 1000, restore.ns_per_block / 1000, library.ns_per_block / 1000,
                        rebuild.ns_per_block / library.ns_per_block, restore.ns_per_block / library.ns_per_block,
                        dict.ns_per_block / 1000, static_cast<unsigned long long>(rebuild.out_bytes),
                        static_cast<unsigned long long>(library.out_bytes));
            std::fflush(stdout);
        }
    ZSTD_freeCCtx(heap);
    free_aligned(memory);
}

// The frame's clock, recording a nanosecond stamp at every call: the frame
// reads it at the start and end of each pass.
std::vector<uint64_t> g_stamps;
uint64_t recording_clock()
{
    g_stamps.push_back(now_ns());
    return g_stamps.back();
}

// The run frame on the file with the zstd hooks; returns its best
// compression pass in nanoseconds.
double frame_pass_ns(const std::string& path, uint32_t block, int32_t level, int passes)
{
    g_stamps.clear();
    FILE* in = std::fopen(path.c_str(), "rb");
    BufferSet b{};
    // The report lines are not wanted here.
    std::fflush(stderr);
    const int saved = dup(2);
    const int null = open("/dev/null", O_WRONLY);
    dup2(null, 2);
    FrameOptions options;
    options.clock = recording_clock;
    const int rc =
        run_frame(b, in, FrameJob{"zstd", block, static_cast<uint32_t>(passes), level, 1}, kZstdHooks, options);
    std::fflush(stderr);
    dup2(saved, 2);
    close(null);
    close(saved);
    free_aligned(b.codec_memory);
    free_aligned(b.input);
    free_aligned(b.compressed);
    free_aligned(b.restored);
    double best = 1e30;
    if (rc != kRunComplete || g_stamps.size() < 2 * static_cast<size_t>(passes))
        return best;
    for (int p = 0; p < passes; ++p)
        best = std::min(best, static_cast<double>(g_stamps[2 * p + 1] - g_stamps[2 * p]));
    return best;
}

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"

// The zstd codec's library calls alone for every block, into one buffer.
double library_calls_ns(const std::vector<uint8_t>& data, uint32_t block, int32_t level, int passes)
{
    StateArena* a = reinterpret_cast<StateArena*>(alloc_aligned(sizeof(StateArena)));
    std::vector<uint8_t> out(2 * data.size() + 2 * block);
    const Input in{data, block};
    const unsigned long long h = 1ull << floor_log2(block);
    double best = 1e30;
    for (int p = 0; p < passes; ++p) {
        const uint64_t t0 = now_ns();
        uint8_t* d = out.data();
        for (size_t i = 0; i < in.blocks(); ++i) {
            a->used = 0;
            ZSTD_parameters params = ZSTD_getParams(level, h, 0);
            if (kZstdBuildLogs == ZstdLogs::kFromBlockSize) {
                params.cParams.windowLog = floor_log2(block);
                params.cParams.chainLog = floor_log2(block) + 2;
                params.cParams.hashLog = floor_log2(block);
            }
            ZSTD_CCtx* c = ZSTD_createCCtx_advanced(ZSTD_customMem{arena_alloc, arena_free, &a->used});
            ZSTD_compressBegin_advanced(c, nullptr, 0, params, h);
            ZSTD_CCtx_reset(c, ZSTD_reset_session_only);
            const size_t r = ZSTD_compressBlock(c, d, 2 * block - 1, in.at(i), in.size_of(i));
            d += ZSTD_isError(r) ? 0 : r;
        }
        best = std::min(best, static_cast<double>(now_ns() - t0));
    }
    free_aligned(reinterpret_cast<uint8_t*>(a));
    return best;
}

#pragma GCC diagnostic pop

void frame_overhead(const char* path, const std::vector<uint8_t>& data, int passes)
{
    const uint32_t block = 8192;
    const int32_t level = 1;
    char dir[] = "/tmp/bench-zstd-XXXXXX";  // the frame appends to ./log.txt
    char cwd[4096];
    if (mkdtemp(dir) == nullptr || getcwd(cwd, sizeof cwd) == nullptr || chdir(dir) != 0)
        return;
    const std::string full = path[0] == '/' ? std::string(path) : std::string(cwd) + "/" + path;
    double frame = 1e30, alone = 1e30;
    for (int round = 0; round < 3; ++round) {  // interleaved against drift
        frame = std::min(frame, frame_pass_ns(full, block, level, passes));
        alone = std::min(alone, library_calls_ns(data, block, level, passes));
    }
    unlink("log.txt");
    if (chdir(cwd) != 0 || rmdir(dir) != 0)
        std::perror("bench_zstd");
    std::printf("\nframe overhead, level %d, %u KiB blocks: compression pass %.2f ms in the frame, %.2f ms "
                "for the library calls alone: %.2f%% (goal < 3%%)\n",
                level, block / 1024, frame / 1e6, alone / 1e6, 100.0 * (frame - alone) / frame);
}

}  // namespace

int main(int argc, char** argv)
{
    const char* path = argc > 1 ? argv[1] : BLOCKTALLY_SAMPLE;
    const int passes = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
    const std::vector<uint8_t> data = read_file(path);
    if (data.empty()) {
        std::fprintf(stderr, "bench_zstd: cannot read %s\n", path);
        return 1;
    }
    std::printf("bench_zstd on %s (%s parameters)\n", path,
                kZstdBuildLogs == ZstdLogs::kFromBlockSize ? "block-size logs" : "library");
    block_costs(data, passes);
    frame_overhead(path, data, passes);
    return 0;
}
