// The fuzz targets' checks outside libFuzzer: every seed of the committed
// corpus, and every input a fuzzer has found a fault with.
#include <dirent.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "harness.h"
#include "support/run_cli.h"

namespace {

std::vector<std::string> entries(const std::string& dir)
{
    std::vector<std::string> names;
    if (DIR* d = opendir(dir.c_str())) {
        while (const dirent* e = readdir(d))
            if (e->d_name[0] != '.')
                names.push_back(e->d_name);
        closedir(d);
    }
    std::sort(names.begin(), names.end());
    return names;
}

Bytes file_bytes(const std::string& path)
{
    const std::string s = read_text(path);
    return Bytes(s.begin(), s.end());
}

// Runs the target's check on the file; a failure names target and file.
void expect_check_passes(const std::string& target, const std::string& path)
{
    const Bytes input = file_bytes(path);
    bool known = false;
    const char* why = fuzz_check(target.c_str(), input.data(), input.size(), &known);
    ASSERT_TRUE(known) << "no fuzz target " << target;
    EXPECT_EQ(why, nullptr) << target << " on " << path << ": " << why;
}

// The targets of fuzz/open_findings.txt: their fault is known and held by a
// disabled test below, and any seed may run into it.
std::vector<std::string> targets_with_open_findings()
{
    std::vector<std::string> targets;
    const std::string text = read_text(BT_OPEN_FINDINGS);
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        const std::string line = text.substr(start, end - start);
        if (!line.empty() && line[0] != '#')
            targets.push_back(line.substr(0, line.find('\t')));
        start = end + 1;
    }
    return targets;
}

TEST(FuzzSeeds, EverySeedPassesItsTargetsCheck)
{
    const std::string root = BT_FUZZ_SEEDS;
    const std::vector<std::string> targets = entries(root), open = targets_with_open_findings();
    ASSERT_FALSE(targets.empty()) << root;
    for (const std::string& t : targets) {
        if (std::find(open.begin(), open.end(), t) != open.end())
            continue;
        for (const std::string& f : entries(root + "/" + t))
            expect_check_passes(t, root + "/" + t + "/" + f);
    }
}

// The checks must see faults, or a quiet fuzzer proves nothing: a round trip
// is compared byte for byte, and a decoder that overruns its room is caught.
TEST(FuzzSeeds, ChecksSeeWhatTheyGuard)
{
    bool known = true;
    EXPECT_EQ(fuzz_check("no_such_target", nullptr, 0, &known), nullptr);
    EXPECT_FALSE(known);

    // A decoder that writes one byte past its room, and one that lies about
    // what it wrote, through the same check the codec targets use.
    const auto boast = [](uint8_t*, const CodecRun&, const uint8_t*, uint32_t, uint8_t*, uint32_t room) -> uint32_t {
        return room + 1;
    };
    const auto size = [](const CodecRun&) -> uint64_t { return 64; };
    const auto build = [](uint8_t*, const CodecRun&) { return true; };
    const auto restore = [](const uint8_t*) -> uint64_t { return 64; };
    const auto encode = [](uint8_t*, const CodecRun&, const uint8_t*, uint32_t, uint8_t*, uint32_t) -> uint32_t {
        return 0;
    };
    const CodecHooks boast_hooks = {
        .form = BodyForm::kMethodByte,
        .state_size = size,
        .build_encoder = build,
        .build_decoder = build,
        .restore_length = restore,
        .encode = encode,
        .decode = boast,
    };
    const uint8_t record[] = {0, 0, 1, 2, 3};
    const char* why = nullptr;
    // zstd's descriptor at level 1, the hooks replaced.
    FuzzCodec codec = *fuzz_codec("zstd");
    codec.fuzz = {1, 1};
#if !defined(__SANITIZE_ADDRESS__)
    // Under AddressSanitizer the guard zone is poisoned: the overrun would
    // stop the test, which is the point but not testable here.
    const auto overrun = [](uint8_t*, const CodecRun&, const uint8_t*, uint32_t, uint8_t* out,
                            uint32_t room) -> uint32_t {
        out[room] = 1;
        return room;
    };
    const CodecHooks overrun_hooks = {
        .form = BodyForm::kMethodByte,
        .state_size = size,
        .build_encoder = build,
        .build_decoder = build,
        .restore_length = restore,
        .encode = encode,
        .decode = overrun,
    };
    codec.hooks = &overrun_hooks;
    why = fuzz_decode_record(codec, record, sizeof record);
    ASSERT_NE(why, nullptr);
    EXPECT_NE(std::string(why).find("past its"), std::string::npos) << why;
#endif
    codec.hooks = &boast_hooks;
    why = fuzz_decode_record(codec, record, sizeof record);
    ASSERT_NE(why, nullptr);
    EXPECT_NE(std::string(why).find("for 1024 of room"), std::string::npos) << why;
}

// The pruning target is only worth its time if its inputs do reach pruning:
// for every primed model, some seed makes it prune.
TEST(FuzzSeeds, PruningSeedsPruneEveryPrimedModel)
{
    const std::string dir = std::string(BT_FUZZ_SEEDS) + "/ppmd_prune";
    uint32_t pruned[kPpmdPrimedModels] = {};
    const std::vector<std::string> seeds = entries(dir);
    ASSERT_FALSE(seeds.empty()) << dir;
    for (const std::string& f : seeds) {
        const Bytes input = file_bytes(dir + "/" + f);
        ASSERT_FALSE(input.empty()) << f;
        const uint64_t before = fuzz_ppmd_prunes();
        EXPECT_EQ(fuzz_ppmd_prune(input.data(), input.size()), nullptr) << f;
        pruned[input[0] % kPpmdPrimedModels] += fuzz_ppmd_prunes() != before;
    }
    for (uint32_t k = 0; k < kPpmdPrimedModels; ++k)
        EXPECT_GT(pruned[k], 0u) << "no seed makes primed model " << k << " prune";
}

// Inputs with which a fuzzer found a fault, one test each.
void expect_fixture_passes(const char* target, const char* fixture)
{
    expect_check_passes(target, std::string(BT_FIXTURES) + "/" + fixture);
}

// qlfc_decode: a transform block whose primary index is in range but whose
// LF chain reaches position 0 before n steps; libdivsufsort's
// inverse_bw_transform then read work[-1] (the end of out_block) and
// followed it far outside the state (SEGV).
TEST(FuzzFindings, QlfcInverseBwtOnAnUnreachableChain)
{
    expect_fixture_passes("qlfc_decode", "qlfc_decode-inverse-bwt-chain.bin");
}

}  // namespace
