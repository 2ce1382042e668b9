// Every codec and peer of the lists, run as the programs run it: exact
// round trips at the ends of its levels with the reset its descriptor
// states, and the descriptor's claims on levels and block sizes held to
// what its hooks and library do.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <zstd.h>

#include "driver/descriptor.h"
#include "support/run_cli.h"

namespace {

std::vector<const Descriptor*> every_entry()
{
    std::vector<const Descriptor*> v(kCodecList.begin(), kCodecList.end());
    v.insert(v.end(), kPeerList.begin(), kPeerList.end());
    return v;
}

// Those whose library runs some levels as others.
std::vector<const Descriptor*> entries_mapping_levels()
{
    std::vector<const Descriptor*> v;
    for (const Descriptor* d : every_entry())
        if (d->levels.used != nullptr)
            v.push_back(d);
    return v;
}

bool is_codec(const Descriptor& d)
{
    return find_descriptor(kCodecList, d.name) == &d;
}

// Counts the builds of the entry under test and forwards to its hooks.
const CodecHooks* g_real = nullptr;
uint32_t g_encoder_builds = 0, g_decoder_builds = 0;
bool count_encoder(uint8_t* state, const CodecRun& run)
{
    ++g_encoder_builds;
    return g_real->build_encoder(state, run);
}
bool count_decoder(uint8_t* state, const CodecRun& run)
{
    ++g_decoder_builds;
    return g_real->build_decoder(state, run);
}

// Odd-sized, several blocks of 4 KiB: prose, structured records, noise,
// runs, every byte value and the sample.
Bytes mixed_input()
{
    Bytes b;
    for (const Bytes& part : {text_bytes(5000), binary_bytes(3001), random_bytes(2000), runs_bytes(3000),
                              all_byte_values(2), sample_bytes(4000)})
        b.insert(b.end(), part.begin(), part.end());
    return b;
}

class Entry : public testing::TestWithParam<const Descriptor*> {
protected:
    const Descriptor& d() const { return *GetParam(); }
};

// The frame builds once per phase and then, with rebuild_each_block, once
// more before every block; restoring builds nothing more.
TEST_P(Entry, RoundTripsAtItsLowestAndHighestLevelWithTheResetItsDescriptorStates)
{
    const Bytes mixed = mixed_input();
    std::vector<int32_t> levels = {d().levels.min, d().levels.max};
    if (d().reset == ResetRule::kByLevelParity)
        levels.push_back(d().levels.min + 1);  // both parities
    for (const Bytes& data : {mixed, Bytes{'x'}}) {
        for (int32_t level : levels) {
            const std::string what = std::to_string(data.size()) + " bytes at level " + std::to_string(level);
            Descriptor counted = d();
            CodecHooks hooks = *d().hooks;
            hooks.build_encoder = count_encoder;
            hooks.build_decoder = count_decoder;
            counted.hooks = &hooks;
            g_real = d().hooks;
            g_encoder_builds = g_decoder_builds = 0;
            const FrameResult r = run_descriptor_on(data, 4096, level, counted);
            ASSERT_EQ(r.rc, kRunComplete) << what << "\n" << r.err;
            EXPECT_TRUE(r.restored == data) << what;
            const uint32_t blocks = static_cast<uint32_t>((data.size() + 4095) / 4096);
            const uint32_t builds = descriptor_rebuild_each_block(d(), level) ? 1 + blocks : 1;
            EXPECT_EQ(g_encoder_builds, builds) << what;
            EXPECT_EQ(g_decoder_builds, builds) << what;
        }
    }
}

// Where the descriptor says the library runs another level, the records are
// those of that level, byte for byte.
using MappingEntry = Entry;
TEST_P(MappingEntry, ALevelItSaysRunsAnotherGivesThatLevelsRecords)
{
    const Bytes data = mixed_input();
    int checked = 0;
    for (int32_t level : {d().levels.min, d().levels.min + 1, 0, 1, d().levels.usual, d().levels.max - 1,
                          d().levels.max}) {
        const int32_t used = descriptor_level_used(d(), level);
        if (level < d().levels.min || level > d().levels.max || used == level)
            continue;
        const FrameResult a = run_descriptor_on(data, 4096, level, d());
        const FrameResult b = run_descriptor_on(data, 4096, used, d());
        ASSERT_EQ(a.rc, kRunComplete) << a.err;
        ASSERT_EQ(b.rc, kRunComplete) << b.err;
        EXPECT_TRUE(a.compressed == b.compressed) << level << " and " << used;
        ++checked;
    }
    EXPECT_GT(checked, 0) << "levels.used maps nothing it was asked";
}

// What an entry refuses of the command line is its descriptor's alone: its
// refuse hook, asked without a dictionary or an input, takes every level and
// block size the descriptor takes (up to 1 MiB: a peer may refuse a larger
// block for the memory its state needs).
TEST_P(Entry, ItsRefuseHookTakesEveryLevelAndBlockSizeItsDescriptorTakes)
{
    const CodecHooks& h = *d().hooks;
    const auto refused = [&](uint32_t bytes, int32_t level) {
        return h.refuse != nullptr && h.refuse(CodecRun{bytes, level}) != nullptr;
    };
    for (uint32_t k = 1; k <= 1024; k = k < 260 ? k + 1 : k + 97)
        if (block_sizes_take(d().blocks, k * 1024)) {
            EXPECT_FALSE(refused(k * 1024, d().levels.usual)) << k << " KiB";
        }
    for (int32_t level : {d().levels.min, d().levels.usual, d().levels.max})
        EXPECT_FALSE(refused(4096, level)) << level;
    EXPECT_LE(d().levels.min, d().levels.usual);
    EXPECT_LE(d().levels.usual, d().levels.max);
    // A refusal written out whole names the range it refuses.
    if (d().levels.refusal != nullptr) {
        const std::string line = d().levels.refusal;
        EXPECT_NE(line.find(std::to_string(d().levels.min)), std::string::npos) << line;
        EXPECT_NE(line.find(std::to_string(d().levels.max)), std::string::npos) << line;
    }
}

std::string entry_name(const testing::TestParamInfo<const Descriptor*>& p)
{
    return p.param->name;
}
INSTANTIATE_TEST_SUITE_P(EveryCodecAndPeer, Entry, testing::ValuesIn(every_entry()), entry_name);
INSTANTIATE_TEST_SUITE_P(MappingLevels, MappingEntry, testing::ValuesIn(entries_mapping_levels()), entry_name);

// What the lists must hold for the programs, the fuzz targets and the sweep.
TEST(DescriptorLists, NamesAndTextsFitWhereTheyAreUsed)
{
    std::vector<std::string> names;
    for (const Descriptor* d : every_entry()) {
        const std::string name = d->name;
        EXPECT_EQ(std::count(names.begin(), names.end(), name), 0) << name << " twice";
        names.push_back(name);
        // Fuzz target and CMake names, and cells of the tab-separated list.
        EXPECT_EQ(name.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789"), std::string::npos) << name;
        EXPECT_EQ(std::string(d->levels.meaning).find_first_of("\t\n"), std::string::npos) << name;
        if (d->library.name != nullptr) {
            EXPECT_EQ(std::string(d->library.version()).find_first_of("\t\n"), std::string::npos) << name;
            EXPECT_NE(std::string(d->library.version()), "") << name;
        }
        // Every codec has fuzz targets (fuzz/CMakeLists.txt makes two per codec).
        if (is_codec(*d)) {
            EXPECT_LE(d->fuzz.lo, d->fuzz.hi) << name;
        }
    }
}

}  // namespace

// A level or block size outside an entry's descriptor is refused from the
// command line with the line its descriptor makes, before anything is read.
TEST(DescriptorRefusals, EachFormOfLineAsTheProgramsPrintIt)
{
    const std::string dir = scratch_dir();
    write_file(dir + "/in", text_bytes(3000));
    const std::string zstd = "the level must be from " + std::to_string(ZSTD_minCLevel()) + " to " +
                             std::to_string(ZSTD_maxCLevel()) +
                             " (zstd's levels: 0 = its default (3), below 0 its fast levels)";
    const struct {
        bool peers;
        const char *kib, *name, *level;
        std::string line;
    } cases[] = {
        {false, "8", "ppmd", "0", "supports levels 1 to 254 only"},
        {false, "8", "ppmd", "255", "supports levels 1 to 254 only"},
        {false, "128", "zstddate", "3",
         "the block size must be a power of two from 1 to 64 KiB (1, 2, 4, 8, 16, 32 or 64)"},
        {true, "8", "bzip2", "10",
         "the level must be from 1 to 9 (bzip2's block size in 100 kB steps; smaller blocks code alike at every "
         "level)"},
        {true, "8", "snappy", "2", "the level must be from 1 to 1 (snappy has no levels)"},
        {true, "8", "zstdframe", "23", zstd},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " " + c.kib + " " + c.level);
        const CliResult r = c.peers ? run_peers_cli({"in", c.kib, c.name, c.level}, dir)
                                    : run_cli({"in", c.kib, c.name, c.level}, dir);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, std::string(c.name) + ": " + c.line + "\n");
        EXPECT_EQ(read_text(dir + "/log.txt"), "");
    }
}
