// Figures of the qlfc codec on a file (default: the build's sample), at
// 8, 64 and 256 KiB blocks: compressed size and speeds for levels 1 and 2
// ("normal init" and "memcpy init"), where the time goes (model reset,
// divbwt, the QLFC coder, the inverse transform), the cost of divbwt's own
// per-call allocation, and the same blocks compressed by bzip2 one by one.
//
//   bench_qlfc [file] [block KiB...]
#include <divsufsort.h>
#include <malloc.h>

#include <ctime>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "driver/run_frame.h"
#include "driver/state_arena.h"
#include "qlfc/pipeline.h"

#ifdef BLOCKTALLY_BZIP2
#include <bzlib.h>

#include "support/bench_util.h"
#endif

namespace {

// CPU time of the process: steadier than wall time on a shared machine.
struct Clock {
    using time_point = double;
    static double now()
    {
        timespec ts;
        clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
        return static_cast<double>(ts.tv_sec) + ts.tv_nsec * 1e-9;
    }
};

double seconds_since(double t0) { return Clock::now() - t0; }

double mib_per_s(size_t bytes, double s) { return s > 0 ? bytes / 1048576.0 / s : 0; }

struct Pass {
    size_t compressed = 0;  // records with their 4-byte length words
    uint64_t hash = 0;      // FNV-1a of those records: equal hashes, equal output
    double c_s = 1e30, d_s = 1e30;
    bool exact = false;
};

// Best of `reps` passes of each direction, level 1 (rebuild) or 2 (restore).
Pass run_codec(const std::vector<uint8_t>& in, uint32_t bs, int level, int reps, uint8_t* mem,
               std::vector<uint8_t>& comp, std::vector<uint8_t>& out)
{
    const uint64_t size = qlfc_state_size(bs);
    Pass p;
    qlfc_build_compress(mem, bs);
    state_snapshot(mem, size);
    const uint64_t rc = qlfc_restore_length(mem + snapshot_distance(size));
    for (int r = 0; r < reps; ++r) {
        const auto t0 = Clock::now();
        size_t off = 0;
        for (size_t pos = 0; pos < in.size(); pos += bs) {
            const uint32_t n = static_cast<uint32_t>(in.size() - pos < bs ? in.size() - pos : bs);
            if (level & 1)
                qlfc_build_compress(mem, bs);
            else
                state_restore(mem, size, rc);
            const uint32_t len = qlfc_compress_block(mem, in.data() + pos, n, comp.data() + off + 4, 2 * bs);
            std::memcpy(comp.data() + off, &len, 4);
            off += 4 + len;
        }
        const double s = seconds_since(t0);
        if (s < p.c_s)
            p.c_s = s;
        p.compressed = off;
    }
    p.hash = 0xCBF29CE484222325ull;
    for (size_t i = 0; i < p.compressed; ++i)
        p.hash = (p.hash ^ comp[i]) * 0x100000001B3ull;
    qlfc_build_decompress(mem, bs);
    state_snapshot(mem, size);
    const uint64_t rd = qlfc_restore_length(mem + snapshot_distance(size));
    for (int r = 0; r < reps; ++r) {
        const auto t0 = Clock::now();
        size_t total = 0;
        for (size_t off = 0; off < p.compressed;) {
            uint32_t len;
            std::memcpy(&len, comp.data() + off, 4);
            if (level & 1)
                qlfc_build_decompress(mem, bs);
            else
                state_restore(mem, size, rd);
            total += qlfc_decompress_block(mem, comp.data() + off + 4, len, out.data() + total, bs);
            off += 4 + len;
        }
        const double s = seconds_since(t0);
        if (s < p.d_s)
            p.d_s = s;
        p.exact = total == in.size() && std::memcmp(out.data(), in.data(), total) == 0;
    }
    return p;
}

// Seconds per pass spent in the pieces, each timed on its own over every block.
struct Breakdown {
    double reset = 0, bwt = 0, inverse = 0;
};

Breakdown time_pieces(const std::vector<uint8_t>& in, uint32_t bs, uint8_t* mem)
{
    Breakdown b;
    const uint32_t g = transform_block_size(bs);
    size_t blocks = (in.size() + bs - 1) / bs;
    qlfc_build_compress(mem, bs);
    QlfcStage* q = compress_qlfc_stage(mem);
    auto t0 = Clock::now();
    for (size_t i = 0; i < blocks; ++i)
        model_reset(&q->model);
    b.reset = seconds_since(t0);

    std::vector<uint8_t> t(g), u(g), back(g);
    std::vector<int32_t> work(g);
    std::vector<uint32_t> index;
    std::vector<uint8_t> transformed(in.size());
    t0 = Clock::now();
    for (size_t pos = 0; pos < in.size(); pos += g) {
        const uint32_t n = static_cast<uint32_t>(in.size() - pos < g ? in.size() - pos : g);
        index.push_back(static_cast<uint32_t>(divbwt(in.data() + pos, transformed.data() + pos, work.data(), n)));
    }
    b.bwt = seconds_since(t0);
    t0 = Clock::now();
    size_t k = 0;
    for (size_t pos = 0; pos < in.size(); pos += g, ++k) {
        const uint32_t n = static_cast<uint32_t>(in.size() - pos < g ? in.size() - pos : g);
        if (n >= 2)
            inverse_bw_transform(transformed.data() + pos, back.data(), work.data(), n, index[k]);
    }
    b.inverse = seconds_since(t0);
    return b;
}

// divbwt takes its two bucket arrays (1 KiB and 256 KiB) from malloc on
// every call; this is what that costs per call.
double bucket_alloc_ns(size_t calls)
{
    const auto t0 = Clock::now();
    for (size_t i = 0; i < calls; ++i) {
        void* a = std::malloc(256 * sizeof(int32_t));
        void* b = std::malloc(65536 * sizeof(int32_t));
        // Touch one entry per page, as the sorter's bucket clearing does.
        for (size_t j = 0; j < 65536; j += 1024)
            static_cast<volatile int32_t*>(b)[j] = 0;
        static_cast<volatile int32_t*>(a)[0] = 0;
        std::free(b);
        std::free(a);
    }
    return seconds_since(t0) * 1e9 / static_cast<double>(calls);
}

#ifdef BLOCKTALLY_BZIP2
struct Bz2 {
    size_t compressed = 0;
    double c_s = 1e30, d_s = 1e30;
    bool exact = false;
};

Bz2 run_bzip2(const std::vector<uint8_t>& in, uint32_t bs, int reps)
{
    Bz2 z;
    // The smallest bzip2 block that holds a whole benchmark block.
    const int level = static_cast<int>(bs / 100000 + 1 > 9 ? 9 : bs / 100000 + 1);
    std::vector<char> comp(in.size() * 2 + 1024 * (in.size() / bs + 1));
    std::vector<size_t> lens;
    for (int r = 0; r < reps; ++r) {
        lens.clear();
        const auto t0 = Clock::now();
        size_t off = 0;
        for (size_t pos = 0; pos < in.size(); pos += bs) {
            const uint32_t n = static_cast<uint32_t>(in.size() - pos < bs ? in.size() - pos : bs);
            unsigned int len = static_cast<unsigned int>(comp.size() - off);
            BZ2_bzBuffToBuffCompress(comp.data() + off, &len,
                                     const_cast<char*>(reinterpret_cast<const char*>(in.data() + pos)), n,
                                     level, 0, 0);
            lens.push_back(len);
            off += len;
        }
        const double s = seconds_since(t0);
        if (s < z.c_s)
            z.c_s = s;
        z.compressed = off + 4 * lens.size();
    }
    std::vector<char> out(bs);
    for (int r = 0; r < reps; ++r) {
        const auto t0 = Clock::now();
        size_t off = 0, pos = 0;
        bool exact = true;
        for (size_t len : lens) {
            unsigned int n = bs;
            BZ2_bzBuffToBuffDecompress(out.data(), &n, comp.data() + off, static_cast<unsigned int>(len), 0, 0);
            exact = exact && pos + n <= in.size() && std::memcmp(out.data(), in.data() + pos, n) == 0;
            off += len;
            pos += n;
        }
        const double s = seconds_since(t0);
        if (s < z.d_s)
            z.d_s = s;
        z.exact = exact && pos == in.size();
    }
    return z;
}

#endif

}  // namespace

int main(int argc, char** argv)
{
    const char* path = argc > 1 ? argv[1] : BLOCKTALLY_SAMPLE;
    const std::vector<uint8_t> in = read_file(path);
    if (in.empty()) {
        std::fprintf(stderr, "bench_qlfc: cannot read %s\n", path);
        return 1;
    }
    std::vector<uint32_t> sizes;
    for (int i = 2; i < argc; ++i)
        sizes.push_back(static_cast<uint32_t>(std::atoi(argv[i])));
    if (sizes.empty())
        sizes = {8, 64, 256};
    const int reps = 5;
    std::printf("%s: %zu bytes; best of %d passes, CPU time\n", path, in.size(), reps);

    for (uint32_t kib : sizes) {
        const uint32_t bs = kib * 1024;
        const uint64_t size = qlfc_state_size(bs);
        uint8_t* mem = alloc_aligned(2 * snapshot_distance(size));
        std::vector<uint8_t> comp(2 * in.size() + 4 * (in.size() / bs + 1) + 2 * bs), out(in.size() + bs);
        std::printf("\n-- %u KiB blocks (G = %u)\n", kib, transform_block_size(bs));
        double c1 = 0, d1 = 0;
        for (int level = 1; level <= 2; ++level) {
            const Pass p = run_codec(in, bs, level, reps, mem, comp, out);
            std::printf("qlfc level %d: %zu bytes (%.2f%%), compress %.1f MiB/s, decompress %.1f MiB/s, "
                        "records %016llx%s\n", level, p.compressed, 100.0 * p.compressed / in.size(),
                        mib_per_s(in.size(), p.c_s), mib_per_s(in.size(), p.d_s),
                        static_cast<unsigned long long>(p.hash), p.exact ? "" : "  ROUND TRIP FAILED");
            if (level == 1) {
                c1 = p.c_s;
                d1 = p.d_s;
            }
        }
        const Breakdown b = time_pieces(in, bs, mem);
        const double coder_c = c1 - b.reset - b.bwt, coder_d = d1 - b.reset - b.inverse;
        std::printf("level 1 compress   %.3f s: model reset %.1f%%, divbwt %.1f%%, QLFC coder and pipeline %.1f%%\n",
                    c1, 100 * b.reset / c1, 100 * b.bwt / c1, 100 * coder_c / c1);
        std::printf("level 1 decompress %.3f s: model reset %.1f%%, inverse BWT %.1f%%, QLFC decoder and pipeline %.1f%%\n",
                    d1, 100 * b.reset / d1, 100 * b.inverse / d1, 100 * coder_d / d1);
#ifdef BLOCKTALLY_BZIP2
        const Bz2 z = run_bzip2(in, bs, reps);
        std::printf("bzip2 per block: %zu bytes (%.2f%%), compress %.1f MiB/s, decompress %.1f MiB/s%s\n",
                    z.compressed, 100.0 * z.compressed / in.size(), mib_per_s(in.size(), z.c_s),
                    mib_per_s(in.size(), z.d_s), z.exact ? "" : "  ROUND TRIP FAILED");
#else
        std::printf("bzip2 per block: not built (no libbz2-dev)\n");
#endif
        free_aligned(mem);
    }

    const size_t calls = 20000;
    const double before = bucket_alloc_ns(calls);
    mallopt(M_MMAP_THRESHOLD, 64 << 20);
    const double after = bucket_alloc_ns(calls);
    std::printf("\ndivbwt's per-call bucket allocation (malloc + free of 1 KiB and 256 KiB): %.0f ns by default, "
                "%.0f ns with the mmap threshold raised\n", before, after);
    return 0;
}
