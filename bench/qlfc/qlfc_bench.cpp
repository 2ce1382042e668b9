// Figures of the qlfc codec on the sample and on any files given, at 8, 64
// and 256 KiB blocks: compressed size and speeds for levels 1 and 2
// ("normal init" and "memcpy init") beside bzip2 level 1 and libdeflate
// level 6 coding the same blocks one by one, as medians over interleaved
// rounds (the coders take turns, so that a busy moment hits all of them);
// binary decisions per byte; where the time goes (model reset, the forward
// sort, the QLFC coder, the inverse transform), and what divbwt would take
// for the sort.
//
//   bench_qlfc [-k KiB,KiB,...] [-r rounds] [-s slice_bytes] [-p 0|1|2] [-q] [-f] [-i sse2|sse41] [file ...]
//
// -s codes only the first slice_bytes of each input. -p N is for an
// instruction counter: per block size it runs no pass (N = 0), one level-1
// compression pass (1), or that and one decompression pass (2), and nothing
// else, so that the differences of the totals give each direction's count;
// given files, it leaves the sample out. -q times qlfc level 1 alone, per
// block size the fastest and the median pass in each direction, for
// comparing two builds run one after the other. -f gives the cost per
// block that does not grow with its bytes, levels 1 and 2 apart, two ways:
// (time at 1 KiB blocks - time at 64 KiB blocks) / (difference in block
// count), which also takes in the extra decisions per byte of a model that
// starts afresh more often; and the time of an empty block coded right
// after each real 1 KiB block (the build or restore, the stages' start with
// the reset of what the real block touched, the coder's start and end),
// and that reset's time alone. -i runs the coding loops with SSE2 only, or with SSE4.1 (the default
// where the processor has it).
#include <divsufsort.h>
#include <libdeflate.h>

#include <algorithm>
#include <ctime>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "base/aligned_alloc.h"
#include "driver/state_arena.h"
#include "qlfc/encoder.h"
#include "qlfc/pipeline.h"
#include "support/bench_util.h"

#ifdef BLOCKTALLY_BZIP2
#include <bzlib.h>
#endif

namespace {

// CPU time of the process: steadier than wall time on a shared machine.
double now()
{
    timespec ts;
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + ts.tv_nsec * 1e-9;
}

double mib_per_s(size_t bytes, double s) { return s > 0 ? bytes / 1048576.0 / s : 0; }

double median(std::vector<double> v)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

uint32_t block_at(size_t size, size_t pos, uint32_t bs)
{
    return static_cast<uint32_t>(size - pos < bs ? size - pos : bs);
}

// One qlfc run at one block size and level: the state in its codec memory,
// the records of the last compression pass, the bytes of the last
// decompression pass.
struct QlfcRun {
    uint32_t bs;
    int level;
    uint64_t size;
    uint8_t* mem;
    uint64_t restore_c = 0, restore_d = 0;
    std::vector<uint8_t> comp, out;
    size_t compressed = 0, restored = 0;

    QlfcRun(size_t input, uint32_t block_size, int lvl)
        : bs(block_size), level(lvl), size(qlfc_state_size(block_size)),
          mem(alloc_aligned(2 * snapshot_distance(size))),
          comp(2 * input + 4 * (input / block_size + 1) + 2 * block_size), out(input + block_size)
    {
    }
    ~QlfcRun() { free_aligned(mem); }
    QlfcRun(const QlfcRun&) = delete;
    QlfcRun& operator=(const QlfcRun&) = delete;

    // Each pass builds and snapshots first (not timed), as the frame does.
    double compress(const std::vector<uint8_t>& in)
    {
        qlfc_build_compress(mem, bs);
        state_snapshot(mem, size);
        restore_c = qlfc_restore_length(mem + snapshot_distance(size));
        const double t0 = now();
        size_t off = 0;
        for (size_t pos = 0; pos < in.size(); pos += bs) {
            const uint32_t n = block_at(in.size(), pos, bs);
            reset_compress();
            const uint32_t len = qlfc_compress_block(mem, in.data() + pos, n, comp.data() + off + 4, 2 * bs);
            std::memcpy(comp.data() + off, &len, 4);
            off += 4 + len;
        }
        const double s = now() - t0;
        compressed = off;
        return s;
    }

    double decompress()
    {
        qlfc_build_decompress(mem, bs);
        state_snapshot(mem, size);
        restore_d = qlfc_restore_length(mem + snapshot_distance(size));
        const double t0 = now();
        size_t total = 0;
        for (size_t off = 0; off < compressed;) {
            uint32_t len;
            std::memcpy(&len, comp.data() + off, 4);
            reset_decompress();
            total += qlfc_decompress_block(mem, comp.data() + off + 4, len, out.data() + total, bs);
            off += 4 + len;
        }
        const double s = now() - t0;
        restored = total;
        return s;
    }

    // The time of an empty block coded after each real block, the real
    // blocks untimed: compression, then decompression of the records of
    // the last compress() pass.
    double empty_after_each_compress(const std::vector<uint8_t>& in)
    {
        qlfc_build_compress(mem, bs);
        state_snapshot(mem, size);
        restore_c = qlfc_restore_length(mem + snapshot_distance(size));
        double s = 0;
        uint8_t scratch[64];
        std::vector<uint8_t> record(2 * bs);
        for (size_t pos = 0; pos < in.size(); pos += bs) {
            reset_compress();
            qlfc_compress_block(mem, in.data() + pos, block_at(in.size(), pos, bs), record.data(), 2 * bs);
            const double t0 = now();
            reset_compress();
            qlfc_compress_block(mem, in.data(), 0, scratch, sizeof scratch);
            s += now() - t0;
        }
        return s;
    }
    // The time of the model's reset alone (what the stage does first when
    // it starts), after each real block.
    double reset_after_each(const std::vector<uint8_t>& in)
    {
        qlfc_build_compress(mem, bs);
        QlfcModel* model = &compress_qlfc_stage(mem)->model;
        double s = 0;
        std::vector<uint8_t> record(2 * bs);
        for (size_t pos = 0; pos < in.size(); pos += bs) {
            qlfc_build_compress(mem, bs, kUnknownLength, true);
            qlfc_compress_block(mem, in.data() + pos, block_at(in.size(), pos, bs), record.data(), 2 * bs);
            const double t0 = now();
            model_reset_touched(model);
            s += now() - t0;
        }
        return s;
    }
    double empty_after_each_decompress()
    {
        static const uint8_t kEmptyRecord[] = {0xBF, 0xFF, 0xFB, 0xFF};
        qlfc_build_decompress(mem, bs);
        state_snapshot(mem, size);
        restore_d = qlfc_restore_length(mem + snapshot_distance(size));
        double s = 0;
        std::vector<uint8_t> block(bs);
        for (size_t off = 0; off < compressed;) {
            uint32_t len;
            std::memcpy(&len, comp.data() + off, 4);
            reset_decompress();
            qlfc_decompress_block(mem, comp.data() + off + 4, len, block.data(), bs);
            off += 4 + len;
            const double t0 = now();
            reset_decompress();
            qlfc_decompress_block(mem, kEmptyRecord, sizeof kEmptyRecord, block.data(), bs);
            s += now() - t0;
        }
        return s;
    }
    void reset_compress()
    {
        if (level & 1)
            qlfc_build_compress(mem, bs, kUnknownLength, true);
        else
            state_restore(mem, size, restore_c);
    }
    void reset_decompress()
    {
        if (level & 1)
            qlfc_build_decompress(mem, bs, kUnknownLength, true);
        else
            state_restore(mem, size, restore_d);
    }

    uint64_t hash() const
    {
        uint64_t h = 0xCBF29CE484222325ull;
        for (size_t i = 0; i < compressed; ++i)
            h = (h ^ comp[i]) * 0x100000001B3ull;
        return h;
    }
    bool exact(const std::vector<uint8_t>& in) const
    {
        return restored == in.size() && std::memcmp(out.data(), in.data(), restored) == 0;
    }
};

// A library coder on the same blocks, one buffer-to-buffer call per block.
// Lib gives bound(n), compress(src, n, dst, room) and decompress(src, len,
// dst, room) -> the bytes written, with false for a call that failed.
template <class Lib>
struct LibRun {
    Lib lib;
    uint32_t bs;
    std::vector<uint8_t> comp, out;
    std::vector<size_t> lens;
    size_t compressed = 0;
    bool exact = true;

    LibRun(size_t input, uint32_t block_size)
        : bs(block_size), comp(lib.bound(block_size) * (input / block_size + 1)), out(block_size)
    {
    }

    double compress(const std::vector<uint8_t>& in)
    {
        lens.clear();
        const double t0 = now();
        size_t off = 0;
        for (size_t pos = 0; pos < in.size(); pos += bs) {
            const size_t len =
                lib.compress(in.data() + pos, block_at(in.size(), pos, bs), comp.data() + off, comp.size() - off);
            lens.push_back(len);
            off += len;
        }
        const double s = now() - t0;
        compressed = off + 4 * lens.size();  // with a length word per block, as qlfc's records
        return s;
    }

    double decompress(const std::vector<uint8_t>& in)
    {
        const double t0 = now();
        size_t off = 0, pos = 0;
        bool ok = true;
        for (size_t len : lens) {
            size_t n = 0;
            ok = ok && lib.decompress(comp.data() + off, len, out.data(), bs, &n);
            ok = ok && pos + n <= in.size() && std::memcmp(out.data(), in.data() + pos, n) == 0;
            off += len;
            pos += n;
        }
        const double s = now() - t0;
        exact = ok && pos == in.size();
        return s;
    }
};

#ifdef BLOCKTALLY_BZIP2
// bzip2 level 1.
struct Bz2 {
    size_t bound(size_t n) const { return n + n / 100 + 1024; }
    size_t compress(const uint8_t* src, size_t n, uint8_t* dst, size_t room)
    {
        unsigned int len = static_cast<unsigned int>(room);
        BZ2_bzBuffToBuffCompress(reinterpret_cast<char*>(dst), &len,
                                 const_cast<char*>(reinterpret_cast<const char*>(src)), static_cast<unsigned int>(n),
                                 1, 0, 0);
        return len;
    }
    bool decompress(const uint8_t* src, size_t len, uint8_t* dst, size_t room, size_t* n)
    {
        unsigned int got = static_cast<unsigned int>(room);
        const int r = BZ2_bzBuffToBuffDecompress(reinterpret_cast<char*>(dst), &got,
                                                 const_cast<char*>(reinterpret_cast<const char*>(src)),
                                                 static_cast<unsigned int>(len), 0, 0);
        *n = got;
        return r == BZ_OK;
    }
};
using Bz2Run = LibRun<Bz2>;
#endif

// libdeflate level 6 (raw deflate).
struct Deflate6 {
    libdeflate_compressor* c = libdeflate_alloc_compressor(6);
    libdeflate_decompressor* d = libdeflate_alloc_decompressor();
    Deflate6() = default;
    Deflate6(const Deflate6&) = delete;
    Deflate6& operator=(const Deflate6&) = delete;
    ~Deflate6()
    {
        libdeflate_free_compressor(c);
        libdeflate_free_decompressor(d);
    }
    size_t bound(size_t n) const { return libdeflate_deflate_compress_bound(nullptr, n); }
    size_t compress(const uint8_t* src, size_t n, uint8_t* dst, size_t room)
    {
        return libdeflate_deflate_compress(c, src, n, dst, room);
    }
    bool decompress(const uint8_t* src, size_t len, uint8_t* dst, size_t room, size_t* n)
    {
        return libdeflate_deflate_decompress(d, src, len, dst, room, n) == LIBDEFLATE_SUCCESS;
    }
};
using DeflateRun = LibRun<Deflate6>;

// Binary decisions of the encoder over the input: the model's, and the
// direct bits (chunk flags, alphabets, lengths). The path through the
// decision sites depends on the bits alone, so a port that only counts
// gives the exact figures.
struct CountingPort {
    uint64_t* model;
    uint64_t* direct;
    uint32_t code(uint32_t bit, uint32_t p0) const
    {
        ++*(p0 == kDirectP0 ? direct : model);
        return bit;
    }
};

struct Decisions {
    uint64_t model = 0, direct = 0;
};

Decisions count_decisions(const std::vector<uint8_t>& in, uint32_t bs)
{
    Decisions d;
    const uint32_t g = transform_block_size(bs);
    const uint32_t index_bytes = primary_index_bytes(g);
    std::vector<uint8_t> chunk(g + index_bytes), ranks(g + index_bytes);
    std::vector<int32_t> work(g), scratch(65536);
    std::vector<QlfcModel> model(1);
    const uint8_t* rank_map = qlfc_builtin_context_maps();
    const uint8_t* run_map = rank_map + kRankMapSize;
    const CountingPort port{&d.model, &d.direct};
    for (size_t pos = 0; pos < in.size(); pos += bs) {
        const uint32_t block = block_at(in.size(), pos, bs);
        d.direct += 1;  // the end bit
        for (uint32_t p = 0; p < block; p += g) {
            const uint32_t m = block - p < g ? block - p : g;
            std::memcpy(chunk.data() + index_bytes, in.data() + pos + p, m);
            const uint32_t index = bwt_transform(chunk.data() + index_bytes, chunk.data() + index_bytes, work.data(),
                                                 m, scratch.data(), 65536);
            for (uint32_t i = 0; i < index_bytes; ++i)
                chunk[i] = static_cast<uint8_t>(index >> (8 * (index_bytes - 1 - i)));
            const uint32_t n = m + index_bytes;
            uint8_t symbols[257];
            uint32_t runs = 0;
            const uint32_t count = backward_ranks(chunk.data(), n, ranks.data(), symbols, &runs);
            if (count < 256)
                symbols[count] = symbols[count - 1];
            d.direct += 1;  // the chunk flag
            code_alphabet(port, symbols);
            code_length(port, n);
            ChunkContext c;
            chunk_context_init(c, count);
            const uint8_t* r = ranks.data() + n - runs;
            for (uint32_t i = 0; i < n;) {
                const uint32_t v = chunk[i];
                uint32_t j = i + 1;
                while (j < n && chunk[j] == v)
                    ++j;
                const uint32_t rank = *r++;
                code_rank(port, model[0], c, rank_map, v, rank);
                code_run_length(port, model[0], c, run_map, v, rank, j - i);
                i = j;
            }
        }
    }
    return d;
}

// Seconds spent in the pieces of one pass, each timed on its own over every block.
struct Breakdown {
    double reset = 0, bwt = 0, divbwt = 0, inverse = 0;
};

Breakdown time_pieces(const std::vector<uint8_t>& in, QlfcRun& q)
{
    Breakdown b;
    const uint32_t g = transform_block_size(q.bs);
    b.reset = q.reset_after_each(in);  // the reset of what each block touched
    double t0;

    std::vector<uint8_t> back(g);
    std::vector<int32_t> work(g + 1), scratch(65536);  // the inverse's guard entry, then g
    std::vector<uint32_t> index;
    std::vector<uint8_t> transformed(in.size());
    t0 = now();
    for (size_t pos = 0; pos < in.size(); pos += g)
        index.push_back(bwt_transform(in.data() + pos, transformed.data() + pos, work.data(),
                                      block_at(in.size(), pos, g), scratch.data(), 65536));
    b.bwt = now() - t0;
    t0 = now();
    for (size_t pos = 0; pos < in.size(); pos += g)
        divbwt(in.data() + pos, back.data(), work.data(), static_cast<saidx_t>(block_at(in.size(), pos, g)));
    b.divbwt = now() - t0;
    t0 = now();
    size_t k = 0;
    for (size_t pos = 0; pos < in.size(); pos += g, ++k) {
        const uint32_t n = block_at(in.size(), pos, g);
        if (n >= 2)
            bwt_invert(transformed.data() + pos, back.data(), work.data() + 1, n, index[k], scratch.data(), 65536);
    }
    b.inverse = now() - t0;
    return b;
}

struct Options {
    std::vector<uint32_t> kib{8, 64, 256};
    int rounds = 5;
    size_t slice = 0;
    int profile = -1;
    bool quick = false;
    bool fixed = false;
    std::vector<std::string> files;
};

// The cost per block that does not grow with its bytes (-f), in µs.
void bench_fixed(const char* path, const std::vector<uint8_t>& in, int rounds)
{
    const size_t small = (in.size() + 1023) / 1024, large = (in.size() + 65535) / 65536;
    std::printf("%s: %zu bytes, %zu blocks of 1 KiB, %zu of 64 KiB; medians of %d rounds, CPU time\n", path,
                in.size(), small, large, rounds);
    for (int level = 1; level <= 2; ++level) {
        QlfcRun a(in.size(), 1024, level), b(in.size(), 65536, level);
        std::vector<double> c, d, ec, ed, rs;
        for (int r = 0; r < rounds; ++r) {
            const double ca = a.compress(in), cb = b.compress(in);
            c.push_back((ca - cb) / static_cast<double>(small - large));
            const double da = a.decompress(), db = b.decompress();
            d.push_back((da - db) / static_cast<double>(small - large));
            ec.push_back(a.empty_after_each_compress(in) / static_cast<double>(small));
            rs.push_back(a.reset_after_each(in) / static_cast<double>(small));
            ed.push_back(a.empty_after_each_decompress() / static_cast<double>(small));
        }
        auto us = [](const std::vector<double>& v) {
            char text[64];
            std::snprintf(text, sizeof text, "%.2f us (%.2f..%.2f)", 1e6 * median(v),
                          1e6 * *std::min_element(v.begin(), v.end()), 1e6 * *std::max_element(v.begin(), v.end()));
            return std::string(text);
        };
        std::printf("level %d: (1 KiB - 64 KiB) / blocks: compress %s, decompress %s; "
                    "an empty block after each real one: compress %s, decompress %s; the model's reset "
                    "after each real one %s%s\n",
                    level, us(c).c_str(), us(d).c_str(), us(ec).c_str(), us(ed).c_str(), us(rs).c_str(),
                    a.exact(in) && b.exact(in) ? "" : "  ROUND TRIP FAILED");
    }
}

void bench_file(const char* path, const Options& o)
{
    std::vector<uint8_t> in = read_file(path);
    if (o.slice != 0 && in.size() > o.slice)
        in.resize(o.slice);
    if (in.empty()) {
        std::fprintf(stderr, "bench_qlfc: cannot read %s (or it is empty)\n", path);
        return;
    }
    if (o.fixed) {
        bench_fixed(path, in, o.rounds);
        return;
    }
    if (o.profile >= 0) {
        for (uint32_t kib : o.kib) {
            QlfcRun q(in.size(), kib * 1024, 1);
            if (o.profile >= 1)
                q.compress(in);
            if (o.profile >= 2)
                q.decompress();
            const Decisions dec = count_decisions(in, kib * 1024);
            std::printf("%s at %u KiB: %zu bytes, records %016llx%s; decisions %llu of the model, %llu direct\n",
                        path, kib, q.compressed, static_cast<unsigned long long>(q.hash()),
                        o.profile < 2 || q.exact(in) ? "" : "  ROUND TRIP FAILED",
                        static_cast<unsigned long long>(dec.model), static_cast<unsigned long long>(dec.direct));
        }
        return;
    }
    if (o.quick) {
        for (uint32_t kib : o.kib) {
            QlfcRun q(in.size(), kib * 1024, 1);
            std::vector<double> c, d;
            for (int r = 0; r < o.rounds; ++r) {
                c.push_back(q.compress(in));
                d.push_back(q.decompress());
            }
            std::printf("%s at %u KiB: compress %.3f ms fastest, %.3f median; decompress %.3f fastest, %.3f median%s\n",
                        path, kib, 1e3 * *std::min_element(c.begin(), c.end()), 1e3 * median(c),
                        1e3 * *std::min_element(d.begin(), d.end()), 1e3 * median(d),
                        q.exact(in) ? "" : "  ROUND TRIP FAILED");
        }
        return;
    }
    std::printf("\n%s: %zu bytes; medians of %d interleaved rounds, CPU time\n", path, in.size(), o.rounds);
    for (uint32_t kib : o.kib) {
        const uint32_t bs = kib * 1024;
        QlfcRun q1(in.size(), bs, 1), q2(in.size(), bs, 2);
        std::vector<double> c1, d1, c2, d2;
#ifdef BLOCKTALLY_BZIP2
        Bz2Run z(in.size(), bs);
        std::vector<double> zc, zd, rc, rd;  // rc, rd: qlfc level 1 speed over bzip2's, per round
#endif
        DeflateRun fl(in.size(), bs);
        std::vector<double> fc, fd, rfc, rfd;  // rfc, rfd: qlfc level 1 speed over libdeflate's
        for (int r = 0; r < o.rounds; ++r) {
            c1.push_back(q1.compress(in));
#ifdef BLOCKTALLY_BZIP2
            zc.push_back(z.compress(in));
            rc.push_back(zc.back() / c1.back());
#endif
            fc.push_back(fl.compress(in));
            rfc.push_back(fc.back() / c1.back());
            d1.push_back(q1.decompress());
#ifdef BLOCKTALLY_BZIP2
            zd.push_back(z.decompress(in));
            rd.push_back(zd.back() / d1.back());
#endif
            fd.push_back(fl.decompress(in));
            rfd.push_back(fd.back() / d1.back());
            c2.push_back(q2.compress(in));
            d2.push_back(q2.decompress());
        }
        const Decisions dec = count_decisions(in, bs);
        std::printf("\n-- %u KiB blocks (G = %u)\n", kib, transform_block_size(bs));
        const bool same = q1.compressed == q2.compressed && q1.hash() == q2.hash();
        std::printf("qlfc  %9zu bytes (%.2f%%), records %016llx%s%s\n", q1.compressed,
                    100.0 * q1.compressed / in.size(), static_cast<unsigned long long>(q1.hash()),
                    same ? "" : "  LEVELS DIFFER", q1.exact(in) && q2.exact(in) ? "" : "  ROUND TRIP FAILED");
        std::printf("  level 1: compress %6.2f MiB/s, decompress %6.2f MiB/s\n", mib_per_s(in.size(), median(c1)),
                    mib_per_s(in.size(), median(d1)));
        std::printf("  level 2: compress %6.2f MiB/s, decompress %6.2f MiB/s\n", mib_per_s(in.size(), median(c2)),
                    mib_per_s(in.size(), median(d2)));
#ifdef BLOCKTALLY_BZIP2
        std::printf("bzip2 %9zu bytes (%.2f%%)%s\n", z.compressed, 100.0 * z.compressed / in.size(),
                    z.exact ? "" : "  ROUND TRIP FAILED");
        std::printf("  level 1: compress %6.2f MiB/s, decompress %6.2f MiB/s\n", mib_per_s(in.size(), median(zc)),
                    mib_per_s(in.size(), median(zd)));
        std::printf("qlfc level 1 / bzip2 speed: compress %.2fx, decompress %.2fx; qlfc bytes %+.2f%%\n",
                    median(rc), median(rd), 100.0 * (double(q1.compressed) / double(z.compressed) - 1));
#else
        std::printf("bzip2: not built (no libbz2-dev)\n");
#endif
        std::printf("libdeflate 6 %9zu bytes (%.2f%%)%s\n", fl.compressed, 100.0 * fl.compressed / in.size(),
                    fl.exact ? "" : "  ROUND TRIP FAILED");
        std::printf("  compress %6.2f MiB/s, decompress %6.2f MiB/s\n", mib_per_s(in.size(), median(fc)),
                    mib_per_s(in.size(), median(fd)));
        std::printf("qlfc level 1 / libdeflate 6 speed: compress %.2fx, decompress %.2fx; qlfc bytes %+.2f%%\n",
                    median(rfc), median(rfd), 100.0 * (double(q1.compressed) / double(fl.compressed) - 1));
        std::printf("decisions per byte: %.3f of the model, %.3f direct\n", double(dec.model) / in.size(),
                    double(dec.direct) / in.size());
        const Breakdown b = time_pieces(in, q1);
        const double mc = median(c1), md = median(d1);
        std::printf("level 1 compress   %.3f s: model reset %.1f%%, forward sort %.1f%% (divbwt would take %.1f%%), "
                    "QLFC coder and pipeline %.1f%%\n",
                    mc, 100 * b.reset / mc, 100 * b.bwt / mc, 100 * b.divbwt / mc, 100 * (mc - b.reset - b.bwt) / mc);
        std::printf("level 1 decompress %.3f s: model reset %.1f%%, inverse BWT %.1f%%, QLFC decoder and pipeline "
                    "%.1f%%\n",
                    md, 100 * b.reset / md, 100 * b.inverse / md, 100 * (md - b.reset - b.inverse) / md);
    }
}

std::vector<uint32_t> parse_list(const char* s)
{
    std::vector<uint32_t> v;
    while (*s != 0) {
        v.push_back(static_cast<uint32_t>(std::strtoul(s, nullptr, 10)));
        s = std::strchr(s, ',');
        if (s == nullptr)
            break;
        ++s;
    }
    return v;
}

}  // namespace

int main(int argc, char** argv)
{
    Options o;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "-k" && i + 1 < argc)
            o.kib = parse_list(argv[++i]);
        else if (a == "-r" && i + 1 < argc)
            o.rounds = std::atoi(argv[++i]);
        else if (a == "-s" && i + 1 < argc)
            o.slice = static_cast<size_t>(std::strtoull(argv[++i], nullptr, 10));
        else if (a == "-p" && i + 1 < argc)
            o.profile = std::atoi(argv[++i]);
        else if (a == "-q")
            o.quick = true;
        else if (a == "-f")
            o.fixed = true;
        else if (a == "-i" && i + 1 < argc)
            qlfc_set_isa(std::string(argv[++i]) == "sse2" ? Isa::kSse2 : Isa::kSse41);
        else if (a.size() > 1 && a[0] == '-') {
            std::fprintf(stderr, "usage: bench_qlfc [-k KiB,KiB,...] [-r rounds] [-s slice_bytes] [-p 0|1|2] [-q] [-f] [-i sse2|sse41] [file ...]\n");
            return 2;
        } else
            o.files.push_back(a);
    }
    if (o.rounds < 1)
        o.rounds = 1;
    // A profile of given files leaves the sample out.
    if ((o.profile < 0 && !o.quick && !o.fixed) || o.files.empty())
        bench_file(BLOCKTALLY_SAMPLE, o);
    for (const std::string& f : o.files)
        bench_file(f.c_str(), o);
    return 0;
}
