// Prints compressed size and speeds of the ppmd codec over independent
// blocks of a file (default: the build's sample), beside bzip2 and xz -9
// applied to the same blocks one by one.
//
//   bench_ppmd [file...]
//
// Each figure is the best of a few passes in process CPU time; ppmd's passes include the state
// construction before every block, as in the benchmark's run frame.
#include <bzlib.h>
#include <lzma.h>

#include <ctime>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "ppmd/driver.h"
#include "ppmd/model.h"
#include "support/bench_util.h"

namespace {

using Bytes = std::vector<uint8_t>;

struct Figures {
    uint64_t packed = 0;  // sum of the blocks' coded sizes
    double compress_mbs = 0, decompress_mbs = 0;
    bool exact = true;
};

struct Codec {
    const char* name;
    // Codes a block into out (room bytes), returns the coded size (n when stored).
    size_t (*encode)(void* ctx, const uint8_t* src, size_t n, uint8_t* out, size_t room);
    // Decodes len bytes into out (block bytes), returns the bytes produced.
    size_t (*decode)(void* ctx, const uint8_t* src, size_t len, uint8_t* out, size_t block);
    void* ctx;
};

// --- ppmd through its own hooks -----------------------------------------------

struct PpmdContext {
    uint8_t* state;
    CodecRun run;
};

size_t ppmd_encode(void* c, const uint8_t* src, size_t n, uint8_t* out, size_t room)
{
    PpmdContext* p = static_cast<PpmdContext*>(c);
    kPpmdHooks.build_encoder(p->state, p->run);
    const uint32_t len = kPpmdHooks.encode(p->state, p->run, src, static_cast<uint32_t>(n), out,
                                           static_cast<uint32_t>(room));
    if (len == 0) {
        out[0] = 0;
        std::memcpy(out + 1, src, n);
        return n + 1;
    }
    return len;
}

size_t ppmd_decode(void* c, const uint8_t* src, size_t len, uint8_t* out, size_t block)
{
    PpmdContext* p = static_cast<PpmdContext*>(c);
    kPpmdHooks.build_decoder(p->state, p->run);
    const uint32_t r = kPpmdHooks.decode(p->state, p->run, src, static_cast<uint32_t>(len), out,
                                         static_cast<uint32_t>(block));
    if (r == kCopyPayload) {
        std::memcpy(out, src + 1, len - 1);
        return len - 1;
    }
    return r;
}

// --- peers ------------------------------------------------------------------

size_t bzip2_encode(void*, const uint8_t* src, size_t n, uint8_t* out, size_t room)
{
    unsigned int len = static_cast<unsigned int>(room);
    // Below 100 KB every level gives the same bytes; level 1 is the fastest.
    BZ2_bzBuffToBuffCompress(reinterpret_cast<char*>(out), &len,
                             const_cast<char*>(reinterpret_cast<const char*>(src)),
                             static_cast<unsigned int>(n), 1, 0, 0);
    return len;
}

size_t bzip2_decode(void*, const uint8_t* src, size_t len, uint8_t* out, size_t block)
{
    unsigned int n = static_cast<unsigned int>(block);
    BZ2_bzBuffToBuffDecompress(reinterpret_cast<char*>(out), &n,
                               const_cast<char*>(reinterpret_cast<const char*>(src)),
                               static_cast<unsigned int>(len), 0, 0);
    return n;
}

size_t xz_encode(void*, const uint8_t* src, size_t n, uint8_t* out, size_t room)
{
    size_t pos = 0;
    lzma_easy_buffer_encode(9, LZMA_CHECK_CRC64, nullptr, src, n, out, &pos, room);
    return pos;
}

size_t xz_decode(void*, const uint8_t* src, size_t len, uint8_t* out, size_t block)
{
    uint64_t memlimit = UINT64_MAX;
    size_t in_pos = 0, out_pos = 0;
    if (lzma_stream_buffer_decode(&memlimit, 0, nullptr, src, &in_pos, len, out, &out_pos, block) != LZMA_OK)
        return 0;
    return out_pos;
}

// --- runs -------------------------------------------------------------------

// Process CPU time: the figures stay comparable on a busy machine.
double cpu_seconds()
{
    timespec ts;
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + ts.tv_nsec * 1e-9;
}

Figures measure(const Codec& codec, const Bytes& data, size_t block, int passes)
{
    Figures f;
    const size_t blocks = (data.size() + block - 1) / block;
    const size_t room = 2 * block + 1024;
    Bytes packed(blocks * room);
    std::vector<size_t> sizes(blocks);
    double best = 1e30;
    for (int p = 0; p < passes; ++p) {
        const double t0 = cpu_seconds();
        for (size_t i = 0; i < blocks; ++i) {
            const size_t n = std::min(block, data.size() - i * block);
            sizes[i] = codec.encode(codec.ctx, data.data() + i * block, n, packed.data() + i * room, room);
        }
        best = std::min(best, cpu_seconds() - t0);
    }
    for (size_t s : sizes)
        f.packed += s;
    f.compress_mbs = data.size() / best / 1048576.0;

    Bytes restored(blocks * block);
    best = 1e30;
    for (int p = 0; p < passes; ++p) {
        const double t0 = cpu_seconds();
        for (size_t i = 0; i < blocks; ++i)
            codec.decode(codec.ctx, packed.data() + i * room, sizes[i], restored.data() + i * block, block);
        best = std::min(best, cpu_seconds() - t0);
    }
    f.decompress_mbs = data.size() / best / 1048576.0;
    f.exact = std::memcmp(restored.data(), data.data(), data.size()) == 0;
    return f;
}

void report(const char* what, const Codec& c, const Bytes& data, size_t block, int passes)
{
    const Figures f = measure(c, data, block, passes);
    std::printf("  %-14s %4zu KiB  %10llu bytes (%5.2f%%)  compress %6.2f MB/s  decompress %6.2f MB/s%s\n",
                what, block / 1024, static_cast<unsigned long long>(f.packed),
                100.0 * f.packed / data.size(), f.compress_mbs, f.decompress_mbs,
                f.exact ? "" : "  ROUND TRIP FAILED");
}

}  // namespace

int main(int argc, char** argv)
{
    std::vector<std::string> files;
    for (int i = 1; i < argc; ++i)
        files.push_back(argv[i]);
    if (files.empty())
        files.push_back(BLOCKTALLY_SAMPLE);

    uint8_t* state = alloc_aligned(sizeof(PpmStage));
    PpmdContext ctx{state, CodecRun{8192, 5}};
    const Codec bzip2{"bzip2", bzip2_encode, bzip2_decode, nullptr};
    const Codec xz{"xz -9", xz_encode, xz_decode, nullptr};
    const Codec ppmd{"ppmd", ppmd_encode, ppmd_decode, &ctx};

    for (const std::string& path : files) {
        const Bytes data = read_file(path.c_str());
        if (data.empty()) {
            std::fprintf(stderr, "cannot read %s\n", path.c_str());
            continue;
        }
        std::printf("%s: %zu bytes\n", path.c_str(), data.size());
        const int passes = data.size() > (8u << 20) ? 1 : 3;
        struct Row {
            uint32_t kib;
            int32_t level;
        };
        for (const Row r : {Row{8, 2}, Row{8, 5}, Row{8, 8}, Row{64, 8}}) {
            ctx.run = CodecRun{r.kib * 1024, r.level};
            char name[32];
            std::snprintf(name, sizeof name, "ppmd %d", r.level);
            report(name, ppmd, data, r.kib * 1024, passes);
        }
        for (uint32_t kib : {8u, 64u}) {
            report("bzip2", bzip2, data, kib * 1024, passes);
            report("xz -9", xz, data, kib * 1024, passes);
        }
    }
    free_aligned(state);
    return 0;
}
