// Whether the first timed pass pays for first touches of memory: runs the
// run frame on a file with the zstd codec (and the lz4 peer) several times,
// every run on freshly mapped buffers, records the time of every pass, and
// prints per phase the first pass, the median of the later ones and their
// ratio (medians over the runs). A ratio near 1 means the first pass costs
// what the others do.
//
//   bench_first_pass [file] [KiB] [attempts] [runs]   (default: the sample, 8, 6, 5)
#include <fcntl.h>
#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "base/aligned_alloc.h"
#include "base/clock.h"
#include "driver/run_frame.h"
#include "peers/peers.h"
#include "zstd_codecs/zstd_driver.h"

namespace {

std::vector<uint64_t> g_reads;

uint64_t recording_clock()
{
    const uint64_t t = monotonic_ns();
    g_reads.push_back(t);
    return t;
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

struct PhaseTimes {
    std::vector<double> first, later;
};

void run(const char* label, const char* path, uint32_t kib, uint32_t attempts, uint32_t runs, const CodecHooks& hooks,
         uint32_t rebuild)
{
    PhaseTimes phases[2];
    for (uint32_t r = 0; r < runs; ++r) {
        g_reads.clear();
        FILE* in = std::fopen(path, "rb");
        if (in == nullptr) {
            std::fprintf(stderr, "cannot open %s\n", path);
            std::exit(1);
        }
        BufferSet b{};
        // The report lines go nowhere (and no progress line is drawn).
        const int saved = dup(STDERR_FILENO), null = open("/dev/null", O_WRONLY);
        dup2(null, STDERR_FILENO);
        FrameOptions options;
        options.clock = recording_clock;
        const int rc = run_frame(b, in, FrameJob{label, kib * 1024, attempts, 1, rebuild}, hooks, options);
        dup2(saved, STDERR_FILENO);
        close(saved);
        close(null);
        free_aligned(b.codec_memory);
        free_aligned(b.input);
        free_aligned(b.compressed);
        free_aligned(b.restored);
        if (rc != kRunComplete || g_reads.size() != 4u * attempts) {
            std::fprintf(stdout, "%s: the run failed\n", label);
            return;
        }
        for (int ph = 0; ph < 2; ++ph) {
            std::vector<double> t;
            for (uint32_t a = 0; a < attempts; ++a) {
                const size_t i = (ph * attempts + a) * 2;
                t.push_back(static_cast<double>(g_reads[i + 1] - g_reads[i]) * 1e-6);
            }
            phases[ph].first.push_back(t[0]);
            phases[ph].later.push_back(median(std::vector<double>(t.begin() + 1, t.end())));
        }
    }
    const char* names[2] = {"compress", "decompress"};
    for (int ph = 0; ph < 2; ++ph) {
        const double first = median(phases[ph].first), later = median(phases[ph].later);
        std::printf("%-8s %-10s first pass %8.3f ms, later passes %8.3f ms, ratio %.3f\n", label, names[ph], first,
                    later, first / later);
    }
}

}  // namespace

int main(int argc, char** argv)
{
    const char* path = argc > 1 ? argv[1] : BLOCKTALLY_SAMPLE;
    const uint32_t kib = argc > 2 ? static_cast<uint32_t>(std::atoi(argv[2])) : 8;
    const uint32_t attempts = argc > 3 ? static_cast<uint32_t>(std::atoi(argv[3])) : 6;
    const uint32_t runs = argc > 4 ? static_cast<uint32_t>(std::atoi(argv[4])) : 5;
    if (attempts < 2 || kib < 1) {
        std::fprintf(stderr, "usage: bench_first_pass [file] [KiB] [attempts >= 2] [runs]\n");
        return 2;
    }
    // Every buffer mapped afresh for every run, as in a new process.
    mallopt(M_MMAP_THRESHOLD, 65536);
    char dir[] = "/tmp/bench-first-pass-XXXXXX";
    if (mkdtemp(dir) == nullptr || chdir(dir) != 0)
        return 1;
    std::printf("%s, %u KiB blocks, %u attempts, medians of %u runs\n", path, kib, attempts, runs);
    run("zstd", path, kib, attempts, runs, kZstdHooks, 1);
    run("lz4", path, kib, attempts, runs, kLz4Hooks, 0);
    unlink("log.txt");
    rmdir(dir);
    return 0;
}
