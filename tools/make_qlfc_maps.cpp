// Writes the QLFC context maps, run by the build: rank_context_map (32768
// entries), then run_context_map (8192 entries), one class byte each.
//
//   make_qlfc_maps <out>
//
// The rule. A rank context is (run_flags << 11 | rank_history << 3 | le);
// its class says whether each of the two newest runs moved its symbol
// (rank above 1): 1 + [newest rank > 1] + 2 [second newest rank > 1]. A run
// context is (rank_one_flags << 10 | run_flags << 6 | min(r - 1, 7) << 3 |
// min(rh, 7)); its class is the value's run history and whether this run's
// rank is 1: 1 + min(rh, 7) + 8 [r > 1]. Every map keeps the rows below.
//
// Few classes learn fast in small blocks and still separate what matters in
// large ones: on the sample, the corpus CSVs, prose and C headers this rule
// codes fewer bytes than one class for every context at 8, 64 and 256 KiB,
// and fewer than 256-class designed or learned maps at 8 KiB (tools/qlfc_maps
// measures maps).
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_qlfc_maps <out>\n");
        return 1;
    }
    constexpr uint32_t kRankEntries = 32768, kRunEntries = 8192;
    std::vector<uint8_t> maps(kRankEntries + kRunEntries);
    uint8_t* rank = maps.data();
    uint8_t* run = maps.data() + kRankEntries;
    for (uint32_t i = 0; i < kRankEntries; ++i) {
        const uint32_t rank_history = (i >> 3) & 255;
        const uint32_t newest_moved = (rank_history & 3) != 0, older_moved = ((rank_history >> 2) & 3) != 0;
        rank[i] = static_cast<uint8_t>(1 + newest_moved + 2 * older_moved);
    }
    for (uint32_t i = 0; i < kRunEntries; ++i) {
        const uint32_t rh = i & 7, rank_above_one = ((i >> 3) & 7) != 0;
        run[i] = static_cast<uint8_t>(1 + rh + 8 * rank_above_one);
    }
    rank[0] = 224;
    rank[8] = 205;
    rank[16] = 173;
    rank[24] = 255;
    for (int i = 1; i <= 7; ++i)
        rank[i] = 0;
    const uint8_t run_rows[8] = {80, 168, 115, 59, 51, 58, 99, 250};
    std::memcpy(run, run_rows, sizeof run_rows);

    FILE* f = std::fopen(argv[1], "wb");
    if (f == nullptr || std::fwrite(maps.data(), 1, maps.size(), f) != maps.size() || std::fclose(f) != 0) {
        std::fprintf(stderr, "make_qlfc_maps: cannot write %s\n", argv[1]);
        return 1;
    }
    return 0;
}
