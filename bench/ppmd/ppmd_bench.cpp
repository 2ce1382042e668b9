// Speeds of the ppmd codec over independent blocks of a file (default: the
// build's sample) beside bzip2 level 1 and libdeflate level 6 on the same
// blocks, each block coded on its own.
//
//   bench_ppmd [-r rounds] [-l level]... [-b KiB]... [-x] [file...]
//   bench_ppmd -p compress|decompress [-n bytes] [-l level] [-b KiB] [file]
//
// Timing: every round codes the whole file once with each codec in turn
// (ppmd compress, bzip2 compress, ppmd decompress, bzip2 decompress, for
// every block size and level, then libdeflate both ways), so that a slow spell of the machine hits all
// of them alike. A pass is timed in process CPU time. The figures printed are
// medians over the rounds; "x bzip2" is the median of the rounds' ratios of
// a codec's speed to bzip2's. ppmd's passes include the state construction
// before every block, as in the benchmark's run frame. Defaults: 5 rounds,
// level 5, blocks of 8, 64 and 256 KiB. -x adds one pass of xz -9 for its
// size.
//
// -p codes only the first n bytes (default 524288) of the file once, in one
// direction, at one level and block size (defaults 5 and 8 KiB), for
// instruction counts: under callgrind with --instr-atstart=no only that
// direction is counted. "decompress" compresses first and checks the round
// trip; "compress" runs nothing else.
#include <bzlib.h>
#include <libdeflate.h>
#include <lzma.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#if __has_include(<valgrind/callgrind.h>)
#include <valgrind/callgrind.h>
#else
#define CALLGRIND_START_INSTRUMENTATION
#define CALLGRIND_STOP_INSTRUMENTATION
#endif

#include "base/aligned_alloc.h"
#include "driver/block_record.h"
#include "ppmd/driver.h"
#include "ppmd/model.h"
#include "support/bench_util.h"

namespace {

using Bytes = std::vector<uint8_t>;

struct Codec {
    // Codes a block into out (room bytes), returns the coded size.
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
        out[0] = kMethodStored;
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

struct DeflateHandles {
    libdeflate_compressor* compressor;
    libdeflate_decompressor* decompressor;
};

// Raw DEFLATE; a block it cannot shrink is stored, as the frame would.
size_t deflate_encode(void* c, const uint8_t* src, size_t n, uint8_t* out, size_t room)
{
    auto* h = static_cast<DeflateHandles*>(c);
    const size_t len = libdeflate_deflate_compress(h->compressor, src, n, out + 1, room - 1);
    if (len == 0 || len >= n) {
        out[0] = 0;
        std::memcpy(out + 1, src, n);
        return n + 1;
    }
    out[0] = 1;
    return len + 1;
}

size_t deflate_decode(void* c, const uint8_t* src, size_t len, uint8_t* out, size_t block)
{
    if (src[0] == 0) {
        std::memcpy(out, src + 1, len - 1);
        return len - 1;
    }
    size_t n = 0;
    libdeflate_deflate_decompress(static_cast<DeflateHandles*>(c)->decompressor, src + 1, len - 1, out, block, &n);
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

// --- passes -----------------------------------------------------------------

double cpu_seconds()
{
    timespec ts;
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + ts.tv_nsec * 1e-9;
}

// One codec's coded blocks of one file at one block size.
struct Packed {
    size_t block = 0;
    size_t room = 0;
    Bytes bytes;               // block i at i * room
    std::vector<size_t> sizes;
    uint64_t total() const
    {
        uint64_t t = 0;
        for (size_t s : sizes)
            t += s;
        return t;
    }
    uint64_t hash() const  // FNV-1a over the blocks in order
    {
        uint64_t h = 14695981039346656037ull;
        for (size_t i = 0; i < sizes.size(); ++i)
            for (size_t k = 0; k < sizes[i]; ++k)
                h = (h ^ bytes[i * room + k]) * 1099511628211ull;
        return h;
    }
};

Packed make_packed(const Bytes& data, size_t block)
{
    Packed p;
    p.block = block;
    p.room = 2 * block + 1024;
    const size_t blocks = (data.size() + block - 1) / block;
    p.bytes.resize(blocks * p.room);
    p.sizes.resize(blocks);
    return p;
}

// Seconds of one compression pass over every block.
double compress_pass(const Codec& c, const Bytes& data, Packed& p)
{
    const double t0 = cpu_seconds();
    for (size_t i = 0; i < p.sizes.size(); ++i) {
        const size_t n = std::min(p.block, data.size() - i * p.block);
        p.sizes[i] = c.encode(c.ctx, data.data() + i * p.block, n, p.bytes.data() + i * p.room, p.room);
    }
    return cpu_seconds() - t0;
}

// Seconds of one decompression pass; out gets the restored bytes.
double decompress_pass(const Codec& c, const Packed& p, Bytes& out)
{
    const double t0 = cpu_seconds();
    for (size_t i = 0; i < p.sizes.size(); ++i)
        c.decode(c.ctx, p.bytes.data() + i * p.room, p.sizes[i], out.data() + i * p.block, p.block);
    return cpu_seconds() - t0;
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

double mib_s(size_t bytes, double s) { return bytes / 1048576.0 / s; }

// Per round: seconds of each direction.
struct Times {
    std::vector<double> c, d;
};

struct Options {
    int rounds = 5;
    std::vector<int32_t> levels;
    std::vector<uint32_t> kibs;
    bool xz = false;
    const char* profile = nullptr;  // "compress" or "decompress"
    size_t profile_bytes = 524288;
    std::vector<std::string> files;
};

void bench_file(const Options& o, const std::string& path, const Bytes& data, uint8_t* state)
{
    std::printf("%s: %zu bytes, %d rounds, process CPU time, medians\n", path.c_str(), data.size(),
                o.rounds);
    std::printf("  block  codec      bytes      ratio  compress MiB/s  x bzip2  decompress MiB/s  x bzip2  records\n");
    PpmdContext ctx{state, CodecRun{8192, 5}};
    const Codec ppmd{ppmd_encode, ppmd_decode, &ctx};
    const Codec bzip2{bzip2_encode, bzip2_decode, nullptr};
    for (uint32_t kib : o.kibs) {
        const size_t block = size_t{kib} * 1024;
        Packed bz = make_packed(data, block);
        std::vector<Packed> pp(o.levels.size(), make_packed(data, block));
        Times bt;
        std::vector<Times> pt(o.levels.size());
        Bytes out(bz.sizes.size() * block);
        bool exact = true;
        for (int r = 0; r < o.rounds; ++r) {
            for (size_t l = 0; l < o.levels.size(); ++l) {
                ctx.run = CodecRun{static_cast<uint32_t>(block), o.levels[l]};
                pt[l].c.push_back(compress_pass(ppmd, data, pp[l]));
                if (l == 0)
                    bt.c.push_back(compress_pass(bzip2, data, bz));
                pt[l].d.push_back(decompress_pass(ppmd, pp[l], out));
                exact = exact && std::memcmp(out.data(), data.data(), data.size()) == 0;
                if (l == 0) {
                    bt.d.push_back(decompress_pass(bzip2, bz, out));
                    exact = exact && std::memcmp(out.data(), data.data(), data.size()) == 0;
                }
            }
        }
        const double bc = mib_s(data.size(), median(bt.c)), bd = mib_s(data.size(), median(bt.d));
        std::printf("  %3u KiB  bzip2 1  %10llu  %6.2f%%  %14.2f  %7s  %16.2f  %7s\n", kib,
                    static_cast<unsigned long long>(bz.total()), 100.0 * bz.total() / data.size(), bc, "",
                    bd, "");
        for (size_t l = 0; l < o.levels.size(); ++l) {
            std::vector<double> rc, rd;
            for (int r = 0; r < o.rounds; ++r) {
                rc.push_back(bt.c[r] / pt[l].c[r]);
                rd.push_back(bt.d[r] / pt[l].d[r]);
            }
            std::printf("  %3u KiB  ppmd %-3d %10llu  %6.2f%%  %14.2f  %6.2fx  %16.2f  %6.2fx  %016llx\n",
                        kib, o.levels[l], static_cast<unsigned long long>(pp[l].total()),
                        100.0 * pp[l].total() / data.size(), mib_s(data.size(), median(pt[l].c)),
                        median(rc), mib_s(data.size(), median(pt[l].d)), median(rd),
                        static_cast<unsigned long long>(pp[l].hash()));
        }
        {
            // libdeflate 6, timed in the same rounds after the others.
            DeflateHandles handles{libdeflate_alloc_compressor(6), libdeflate_alloc_decompressor()};
            const Codec deflate{deflate_encode, deflate_decode, &handles};
            Packed pd = make_packed(data, block);
            Times dt;
            for (int r = 0; r < o.rounds; ++r) {
                dt.c.push_back(compress_pass(deflate, data, pd));
                dt.d.push_back(decompress_pass(deflate, pd, out));
                exact = exact && std::memcmp(out.data(), data.data(), data.size()) == 0;
            }
            std::vector<double> rc, rd;
            for (int r = 0; r < o.rounds; ++r) {
                rc.push_back(bt.c[r] / dt.c[r]);
                rd.push_back(bt.d[r] / dt.d[r]);
            }
            std::printf("  %3u KiB  deflate6 %10llu  %6.2f%%  %14.2f  %6.2fx  %16.2f  %6.2fx\n", kib,
                        static_cast<unsigned long long>(pd.total()), 100.0 * pd.total() / data.size(),
                        mib_s(data.size(), median(dt.c)), median(rc), mib_s(data.size(), median(dt.d)),
                        median(rd));
            libdeflate_free_compressor(handles.compressor);
            libdeflate_free_decompressor(handles.decompressor);
        }
        if (o.xz) {
            const Codec xz{xz_encode, xz_decode, nullptr};
            Packed px = make_packed(data, block);
            const double c = compress_pass(xz, data, px);
            const double d = decompress_pass(xz, px, out);
            exact = exact && std::memcmp(out.data(), data.data(), data.size()) == 0;
            std::printf("  %3u KiB  xz -9    %10llu  %6.2f%%  %14.2f  %7s  %16.2f  (one pass)\n", kib,
                        static_cast<unsigned long long>(px.total()), 100.0 * px.total() / data.size(),
                        mib_s(data.size(), c), "", mib_s(data.size(), d));
        }
        if (!exact)
            std::printf("  %3u KiB  ROUND TRIP FAILED\n", kib);
    }
}

// One pass in one direction over the first bytes of the file; only that
// pass is instrumented under callgrind.
int profile(const Options& o, const Bytes& file, uint8_t* state)
{
    const Bytes data(file.begin(), file.begin() + static_cast<ptrdiff_t>(std::min(file.size(), o.profile_bytes)));
    const size_t block = size_t{o.kibs[0]} * 1024;
    PpmdContext ctx{state, CodecRun{static_cast<uint32_t>(block), o.levels[0]}};
    const Codec ppmd{ppmd_encode, ppmd_decode, &ctx};
    Packed p = make_packed(data, block);
    Bytes out(p.sizes.size() * block);
    const bool decompress = std::strcmp(o.profile, "decompress") == 0;
    if (!decompress)
        CALLGRIND_START_INSTRUMENTATION;
    compress_pass(ppmd, data, p);
    if (!decompress)
        CALLGRIND_STOP_INSTRUMENTATION;
    bool exact = true;
    if (decompress) {
        CALLGRIND_START_INSTRUMENTATION;
        decompress_pass(ppmd, p, out);
        CALLGRIND_STOP_INSTRUMENTATION;
        exact = std::memcmp(out.data(), data.data(), data.size()) == 0;
    }
    std::printf("ppmd %d, %u KiB, %s of %zu bytes: %llu coded bytes, records %016llx%s\n", o.levels[0],
                o.kibs[0], o.profile, data.size(), static_cast<unsigned long long>(p.total()),
                static_cast<unsigned long long>(p.hash()), exact ? "" : ", ROUND TRIP FAILED");
    return exact ? 0 : 1;
}

int usage()
{
    std::fprintf(stderr,
                 "usage: bench_ppmd [-r rounds] [-l level]... [-b KiB]... [-x] [file...]\n"
                 "       bench_ppmd -p compress|decompress [-n bytes] [-l level] [-b KiB] [file]\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv)
{
    Options o;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        const bool has_value = i + 1 < argc;
        if (a == "-r" && has_value)
            o.rounds = std::max(1, std::atoi(argv[++i]));
        else if (a == "-l" && has_value)
            o.levels.push_back(std::atoi(argv[++i]));
        else if (a == "-b" && has_value)
            o.kibs.push_back(static_cast<uint32_t>(std::max(1, std::atoi(argv[++i]))));
        else if (a == "-x")
            o.xz = true;
        else if (a == "-p" && has_value)
            o.profile = argv[++i];
        else if (a == "-n" && has_value)
            o.profile_bytes = static_cast<size_t>(std::atoll(argv[++i]));
        else if (!a.empty() && a[0] == '-')
            return usage();
        else
            o.files.push_back(a);
    }
    for (int32_t l : o.levels)
        if (l < 1 || l > 254)
            return usage();
    if (o.levels.empty())
        o.levels.push_back(5);
    if (o.files.empty())
        o.files.push_back(BLOCKTALLY_SAMPLE);
    if (o.profile != nullptr && std::strcmp(o.profile, "compress") != 0 &&
        std::strcmp(o.profile, "decompress") != 0)
        return usage();
    if (o.kibs.empty()) {
        if (o.profile != nullptr)
            o.kibs.push_back(8);
        else
            o.kibs = {8, 64, 256};
    }

    uint8_t* state = alloc_aligned(sizeof(PpmStage));
    int rc = 0;
    for (const std::string& path : o.files) {
        const Bytes data = read_file(path.c_str());
        if (data.empty()) {
            std::fprintf(stderr, "cannot read %s\n", path.c_str());
            rc = 1;
            continue;
        }
        if (o.profile != nullptr) {
            rc |= profile(o, data, state);
            break;
        }
        bench_file(o, path, data, state);
    }
    free_aligned(state);
    return rc;
}
