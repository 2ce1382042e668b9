// Writes the QLFC context maps file: rank_context_map (32768 entries), then
// run_context_map (8192 entries), one byte each.
//
//   make_qlfc_maps rule <out>   the fixed rule below
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {

constexpr uint32_t kRankEntries = 32768;
constexpr uint32_t kRunEntries = 8192;

// Rows every map keeps.
void apply_fixed_rows(uint8_t* rank, uint8_t* run)
{
    rank[0] = 224;
    rank[8] = 205;
    rank[16] = 173;
    rank[24] = 255;
    for (int i = 1; i <= 7; ++i)
        rank[i] = 0;
    const uint8_t run_rows[8] = {80, 168, 115, 59, 51, 58, 99, 250};
    std::memcpy(run, run_rows, 8);
}

// Rank context (run_flags << 11 | rank_history << 3 | le): the last rank
// exponent, the last two rank steps and the newest short-run flag.
// Run context (rank_one_flags << 10 | run_flags << 6 | min(r - 1, 7) << 3 |
// min(rh, 7)): the run history, min(r - 1, 3), the two newest short-run
// flags and the newest rank-one flag.
void rule_maps(uint8_t* rank, uint8_t* run)
{
    for (uint32_t i = 0; i < kRankEntries; ++i) {
        const uint32_t le = i & 7, hist = (i >> 3) & 255, flags = i >> 11;
        rank[i] = static_cast<uint8_t>(le | (hist & 15) << 3 | (flags & 1) << 7);
    }
    for (uint32_t i = 0; i < kRunEntries; ++i) {
        const uint32_t rh = i & 7, r1 = (i >> 3) & 7, flags = (i >> 6) & 15, one = i >> 10;
        const uint32_t r = r1 < 3 ? r1 : 3;
        run[i] = static_cast<uint8_t>(rh | r << 3 | (flags & 3) << 5 | (one & 1) << 7);
    }
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 3 || std::strcmp(argv[1], "rule") != 0) {
        std::fprintf(stderr, "usage: make_qlfc_maps rule <out>\n");
        return 1;
    }
    std::vector<uint8_t> maps(kRankEntries + kRunEntries);
    rule_maps(maps.data(), maps.data() + kRankEntries);
    apply_fixed_rows(maps.data(), maps.data() + kRankEntries);
    FILE* f = std::fopen(argv[2], "wb");
    if (f == nullptr || std::fwrite(maps.data(), 1, maps.size(), f) != maps.size() || std::fclose(f) != 0) {
        std::fprintf(stderr, "make_qlfc_maps: cannot write %s\n", argv[2]);
        return 1;
    }
    return 0;
}
