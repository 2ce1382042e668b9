// Makes and measures the QLFC context maps: rank_context_map (32768
// entries) then run_context_map (8192 entries), one byte each, 40960 bytes.
//
//   qlfc_maps learn <out> <file>...     learn 256-class maps from the files
//   qlfc_maps one-class <out>           every context in one class (0)
//   qlfc_maps measure <kib,...> <maps|builtin> <file>...
//                                       qlfc's compressed size of every
//                                       file at each block size
//
// The built-in maps come from the rule in make_qlfc_maps; this tool is how
// that rule was chosen against the alternatives.
//
// Learning: every file is cut into blocks, transformed and walked run by
// run exactly as the encoder walks it (the same context updates), counting
// for every rank context how often the rank falls into each of a few bins,
// and for every run context how often the run length does. Contexts are
// then clustered into 256 classes by k-means under code length: a context
// joins the class whose bin distribution codes its own counts in the fewest
// bits. A context seen too rarely takes the counts of the contexts that
// share its most recent history (backing off over the oldest fields first),
// so that data unlike the training files still finds a fitting class. The
// rows every map keeps are fixed before clustering and their contexts never
// move; the class numbers are otherwise arbitrary.
#include <algorithm>
#include <cmath>
#include <memory>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "base/aligned_alloc.h"
#include "driver/state_arena.h"
#include "qlfc/encoder.h"
#include "qlfc/pipeline.h"

namespace {

constexpr uint32_t kRankEntries = kRankMapSize;
constexpr uint32_t kRunEntries = kRunMapSize;
constexpr int kBins = 8;
constexpr int kClasses = 256;

using Maps = std::vector<uint8_t>;

std::vector<uint8_t> read_file(const char* path)
{
    std::vector<uint8_t> v;
    FILE* f = std::fopen(path, "rb");
    if (f == nullptr) {
        std::fprintf(stderr, "qlfc_maps: cannot read %s\n", path);
        std::exit(1);
    }
    uint8_t buf[65536];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0)
        v.insert(v.end(), buf, buf + n);
    std::fclose(f);
    return v;
}

void write_maps(const char* path, const Maps& m)
{
    FILE* f = std::fopen(path, "wb");
    if (f == nullptr || std::fwrite(m.data(), 1, m.size(), f) != m.size() || std::fclose(f) != 0) {
        std::fprintf(stderr, "qlfc_maps: cannot write %s\n", path);
        std::exit(1);
    }
}

// The rows every map keeps.
struct FixedRow {
    uint32_t index;
    uint8_t cls;
};
const FixedRow kRankRows[] = {{0, 224}, {8, 205}, {16, 173}, {24, 255}, {1, 0}, {2, 0},
                              {3, 0},   {4, 0},   {5, 0},    {6, 0},    {7, 0}};
const FixedRow kRunRows[] = {{0, 80}, {1, 168}, {2, 115}, {3, 59}, {4, 51}, {5, 58}, {6, 99}, {7, 250}};

void apply_fixed_rows(Maps& m)
{
    for (const FixedRow& r : kRankRows)
        m[r.index] = r.cls;
    for (const FixedRow& r : kRunRows)
        m[kRankEntries + r.index] = r.cls;
}

int bin_of(uint32_t x)  // 1, 2, 3, 4-7, 8-15, 16-31, 32-63, 64+
{
    if (x <= 3)
        return static_cast<int>(x) - 1;
    const int e = ilog2(x);
    return e >= 6 ? 7 : e + 1;
}

struct Stats {
    std::vector<double> rank = std::vector<double>(kRankEntries * kBins);
    std::vector<double> run = std::vector<double>(kRunEntries * kBins);
};

// A port that codes nothing: the walk only needs the context updates.
struct NullPort {
    uint32_t code(uint32_t bit, uint32_t) const { return bit; }
};

void gather(const std::vector<uint8_t>& data, uint32_t block_size, Stats& st, QlfcModel* scratch)
{
    const uint32_t g = transform_block_size(block_size);
    std::vector<uint8_t> t(g), ranks(g);
    std::vector<int32_t> work(g);
    const uint8_t* maps = qlfc_builtin_context_maps();
    for (size_t pos = 0; pos < data.size(); pos += g) {
        const uint32_t n = static_cast<uint32_t>(data.size() - pos < g ? data.size() - pos : g);
        std::memcpy(t.data(), data.data() + pos, n);
        bwt_transform(t.data(), t.data(), work.data(), n);
        uint8_t symbols[257];
        uint32_t runs = 0;
        const uint32_t count = backward_ranks(t.data(), n, ranks.data(), symbols, &runs);
        ChunkContext c;
        chunk_context_init(c, count);
        const uint8_t* r = ranks.data() + n - runs;
        for (uint32_t i = 0; i < n;) {
            const uint32_t v = t[i];
            uint32_t j = i + 1;
            while (j < n && t[j] == v)
                ++j;
            const uint32_t rank = *r++;
            st.rank[rank_context_index(c, v) * kBins + bin_of(rank)] += 1;
            code_rank(NullPort{}, *scratch, c, maps, v, rank);
            st.run[run_context_index(c, v, rank) * kBins + bin_of(j - i)] += 1;
            code_run_length(NullPort{}, *scratch, c, maps + kRankEntries, v, rank, j - i);
            i = j;
        }
    }
}

// Counts of a context, backed off to the contexts that agree on the fields
// of `masks` (tried in order) while it has fewer than `enough` observations.
std::vector<double> backed_off(const std::vector<double>& counts, uint32_t entries,
                               const std::vector<uint32_t>& masks, double enough)
{
    std::vector<double> out = counts;
    for (uint32_t mask : masks) {
        std::vector<double> agg(entries * kBins, 0.0);
        for (uint32_t i = 0; i < entries; ++i)
            for (int b = 0; b < kBins; ++b)
                agg[(i & mask) * kBins + b] += counts[i * kBins + b];
        for (uint32_t i = 0; i < entries; ++i) {
            double n = 0;
            for (int b = 0; b < kBins; ++b)
                n += out[i * kBins + b];
            if (n >= enough)
                continue;
            // Blend: own counts plus the group's, scaled to `enough`.
            double g = 0;
            for (int b = 0; b < kBins; ++b)
                g += agg[(i & mask) * kBins + b];
            if (g <= 0)
                continue;
            for (int b = 0; b < kBins; ++b)
                out[i * kBins + b] += agg[(i & mask) * kBins + b] * (enough - n) / g;
        }
    }
    return out;
}

// k-means under code length. fixed[i] >= 0 pins context i to that class.
std::vector<int> cluster(const std::vector<double>& counts, uint32_t entries, const std::vector<int>& fixed,
                         double* bits_out)
{
    std::vector<double> weight(entries, 0.0);
    for (uint32_t i = 0; i < entries; ++i)
        for (int b = 0; b < kBins; ++b)
            weight[i] += counts[i * kBins + b];
    // Start: pinned classes from their contexts; the rest from the heaviest
    // unpinned contexts with distinct distributions.
    std::vector<int> assign(entries, -1);
    for (uint32_t i = 0; i < entries; ++i)
        assign[i] = fixed[i];
    std::vector<uint32_t> order(entries);
    for (uint32_t i = 0; i < entries; ++i)
        order[i] = i;
    std::sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) { return weight[a] > weight[b]; });
    std::vector<bool> used(kClasses, false);
    for (int f : fixed)
        if (f >= 0)
            used[f] = true;
    int next = 0;
    for (uint32_t i : order) {
        if (assign[i] >= 0 || weight[i] <= 0)
            continue;
        while (next < kClasses && used[next])
            ++next;
        if (next >= kClasses)
            break;
        assign[i] = next;
        used[next] = true;
    }
    std::vector<double> logq(kClasses * kBins);
    double bits = 0;
    for (int iter = 0; iter < 30; ++iter) {
        std::vector<double> sum(kClasses * kBins, 0.0);
        for (uint32_t i = 0; i < entries; ++i)
            if (assign[i] >= 0)
                for (int b = 0; b < kBins; ++b)
                    sum[assign[i] * kBins + b] += counts[i * kBins + b];
        for (int k = 0; k < kClasses; ++k) {
            double tot = 0;
            for (int b = 0; b < kBins; ++b)
                tot += sum[k * kBins + b] + 0.05;
            for (int b = 0; b < kBins; ++b)
                logq[k * kBins + b] = std::log2((sum[k * kBins + b] + 0.05) / tot);
        }
        bits = 0;
        int moved = 0;
        for (uint32_t i = 0; i < entries; ++i) {
            if (fixed[i] >= 0) {
                for (int b = 0; b < kBins; ++b)
                    bits -= counts[i * kBins + b] * logq[fixed[i] * kBins + b];
                continue;
            }
            int best = 0;
            double best_bits = 1e300;
            for (int k = 0; k < kClasses; ++k) {
                double c = 0;
                for (int b = 0; b < kBins; ++b)
                    c -= counts[i * kBins + b] * logq[k * kBins + b];
                if (c < best_bits) {
                    best_bits = c;
                    best = k;
                }
            }
            if (best != assign[i])
                ++moved;
            assign[i] = best;
            bits += best_bits;
        }
        if (moved == 0)
            break;
    }
    *bits_out = bits;
    return assign;
}

Maps learn(const std::vector<std::vector<uint8_t>>& files)
{
    Stats st;
    std::unique_ptr<QlfcModel> scratch(new QlfcModel);
    for (const auto& f : files)
        for (uint32_t kib : {8u, 64u})
            gather(f, kib * 1024, st, scratch.get());

    Maps m(kContextMapsSize, 0);
    // Rank contexts back off over run_flags (bits 11..14), then the older
    // rank steps (bits 7..10, 5..6).
    std::vector<int> fixed(kRankEntries, -1);
    for (const FixedRow& r : kRankRows)
        fixed[r.index] = r.cls;
    const std::vector<double> rank =
        backed_off(st.rank, kRankEntries, {0x1FFF, 0x07FF, 0x007F, 0x001F, 0x0007}, 40);
    double bits = 0;
    std::vector<int> a = cluster(rank, kRankEntries, fixed, &bits);
    std::fprintf(stderr, "rank contexts: %.0f bits of rank bins on the training data\n", bits);
    for (uint32_t i = 0; i < kRankEntries; ++i)
        m[i] = static_cast<uint8_t>(a[i] < 0 ? 0 : a[i]);

    // Run contexts back off over rank_one_flags (bits 10..12), then the
    // older short-run flags (bits 7..9).
    std::vector<int> rfixed(kRunEntries, -1);
    for (const FixedRow& r : kRunRows)
        rfixed[r.index] = r.cls;
    const std::vector<double> run = backed_off(st.run, kRunEntries, {0x07FF, 0x03FF, 0x007F, 0x003F}, 40);
    a = cluster(run, kRunEntries, rfixed, &bits);
    std::fprintf(stderr, "run contexts: %.0f bits of run bins on the training data\n", bits);
    for (uint32_t i = 0; i < kRunEntries; ++i)
        m[kRankEntries + i] = static_cast<uint8_t>(a[i] < 0 ? 0 : a[i]);
    apply_fixed_rows(m);
    return m;
}

uint64_t compressed_size(const std::vector<uint8_t>& data, uint32_t block_size, const uint8_t* maps)
{
    const uint64_t size = qlfc_state_size(block_size);
    uint8_t* mem = alloc_aligned(size);
    std::vector<uint8_t> out(2 * uint64_t{block_size});
    uint64_t total = 0;
    for (size_t pos = 0; pos < data.size(); pos += block_size) {
        const uint32_t n = static_cast<uint32_t>(data.size() - pos < block_size ? data.size() - pos : block_size);
        qlfc_build_compress(mem, block_size);
        compress_qlfc_stage(mem)->context_maps = maps;
        total += 4 + qlfc_compress_block(mem, data.data() + pos, n, out.data(), static_cast<uint32_t>(out.size()));
    }
    free_aligned(mem);
    return total;
}

int usage()
{
    std::fprintf(stderr,
                 "usage: qlfc_maps learn <out> <file>...\n"
                 "       qlfc_maps one-class <out>\n"
                 "       qlfc_maps measure <kib,...> <maps|builtin> <file>...\n");
    return 1;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 3)
        return usage();
    const std::string cmd = argv[1];
    if (cmd == "one-class") {
        write_maps(argv[2], Maps(kContextMapsSize, 0));
    } else if (cmd == "learn" && argc >= 4) {
        std::vector<std::vector<uint8_t>> files;
        for (int i = 3; i < argc; ++i)
            files.push_back(read_file(argv[i]));
        write_maps(argv[2], learn(files));
    } else if (cmd == "measure" && argc >= 5) {
        std::vector<uint32_t> kibs;
        for (const char* p = argv[2]; *p;) {
            kibs.push_back(static_cast<uint32_t>(std::strtoul(p, const_cast<char**>(&p), 10)));
            if (*p == ',')
                ++p;
        }
        Maps maps;
        if (std::strcmp(argv[3], "builtin") == 0) {
            maps.assign(qlfc_builtin_context_maps(), qlfc_builtin_context_maps() + kContextMapsSize);
        } else {
            maps = read_file(argv[3]);
            if (maps.size() != kContextMapsSize) {
                std::fprintf(stderr, "qlfc_maps: %s is not %u bytes\n", argv[3], kContextMapsSize);
                return 1;
            }
        }
        for (int i = 4; i < argc; ++i) {
            const std::vector<uint8_t> data = read_file(argv[i]);
            std::printf("%s", argv[i]);
            for (uint32_t kib : kibs)
                std::printf("\t%u KiB: %llu", kib,
                            static_cast<unsigned long long>(compressed_size(data, kib * 1024, maps.data())));
            std::printf("\n");
        }
    } else {
        return usage();
    }
    return 0;
}
