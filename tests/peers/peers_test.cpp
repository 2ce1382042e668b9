// Every peer in the run frame: exact round trips on varied data at the
// lowest and highest level, damaged records, room limits and refusals.
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "driver/descriptor.h"
#include "peer_named.h"
#include "driver/state_arena.h"
#include "peers/peer_arena.h"
#include "support/run_cli.h"
#include "zstd_codecs/dictionary.h"

#include <zdict.h>

namespace {

// Every peer of the list, at the ends of its levels; `usual` is one that
// shrinks text (the ends may not: stored deflate blocks, lz4 at 65537).
class Peer : public testing::TestWithParam<const Descriptor*> {
protected:
    const Descriptor& peer() const { return *GetParam(); }
    int32_t lowest() const { return peer().levels.min; }
    int32_t highest() const { return peer().levels.max; }
    int32_t usual() const { return peer().levels.usual; }
    FrameResult run(const Bytes& data, uint32_t block_size, int32_t level, const CodecHooks* hooks = nullptr) const
    {
        return run_frame_on(data, block_size, level, descriptor_rebuild_each_block(peer(), level),
                            hooks ? *hooks : *peer().hooks, 1, peer().name);
    }
};

// Records: a method byte 1 with a payload smaller than its block, or 0 with
// the block itself.
void expect_records(const FrameResult& r, const Bytes& data, uint32_t block_size, const std::string& what)
{
    const std::vector<Bytes> bodies = split_records(r.compressed);
    ASSERT_EQ(bodies.size(), (data.size() + block_size - 1) / block_size) << what;
    for (size_t i = 0; i < bodies.size(); ++i) {
        const size_t start = i * block_size, n = std::min<size_t>(block_size, data.size() - start);
        ASSERT_FALSE(bodies[i].empty()) << what;
        if (bodies[i][0] == kMethodStored) {
            EXPECT_TRUE(std::equal(bodies[i].begin() + 1, bodies[i].end(), data.begin() + static_cast<long>(start),
                                   data.begin() + static_cast<long>(start + n)))
                << what << " record " << i;
        } else {
            EXPECT_EQ(bodies[i][0], kPeerMethodCoded) << what << " record " << i;
            EXPECT_LT(bodies[i].size() - 1, n) << what << " record " << i;
        }
    }
}

TEST_P(Peer, RoundTripsVariedInputsAtItsLowestAndHighestLevel)
{
    const std::vector<NamedInput> inputs = varied_inputs(80 * 1024);
    for (uint32_t kib : {1u, 8u, 64u}) {
        for (int32_t level : {lowest(), highest()}) {
            for (const NamedInput& in : inputs) {
                const std::string what = in.name + " at " + std::to_string(kib) + " KiB, level " + std::to_string(level);
                const FrameResult r = run(in.bytes, kib * 1024, level);
                ASSERT_EQ(r.rc, kRunComplete) << what << "\n" << r.err;
                EXPECT_TRUE(r.restored == in.bytes) << what;
                EXPECT_EQ(std::count(r.log.begin(), r.log.end(), '\n'), 1) << what;
                expect_records(r, in.bytes, kib * 1024, what);
            }
        }
    }
}

TEST_P(Peer, CompressibleBlocksAreCodedAndRandomOnesStored)
{
    const Bytes text = text_bytes(3 * 8192), noise = random_bytes(8192);
    FrameResult r = run(text, 8192, usual());
    ASSERT_EQ(r.rc, kRunComplete) << r.err;
    for (const Bytes& body : split_records(r.compressed))
        EXPECT_EQ(body[0], kPeerMethodCoded);
    r = run(noise, 8192, highest());
    ASSERT_EQ(r.rc, kRunComplete) << r.err;
    EXPECT_EQ(r.compressed.size(), 8192u + 5);
}

// Damages the second coded record as it is written.
enum class Damage { kTruncated, kExtended, kBadMethod, kFlipped };
const CodecHooks* g_real = nullptr;
Damage g_damage;
uint32_t g_blocks = 0;
uint32_t damaging_encode(uint8_t* state, const CodecRun& run, const uint8_t* src, uint32_t n, uint8_t* body,
                         uint32_t room)
{
    uint32_t length = g_real->encode(state, run, src, n, body, room);
    if (g_blocks++ != 1 || length < 3)
        return length;
    switch (g_damage) {
    case Damage::kTruncated: return length - 1;
    case Damage::kExtended: body[length] = 0x5A; return length + 1;
    case Damage::kBadMethod: body[0] = 7; return length;
    case Damage::kFlipped: body[1 + (length - 1) / 2] ^= 0x10; return length;
    }
    return length;
}

TEST_P(Peer, ADamagedRecordEndsThePassAndTheRunFails)
{
    const Bytes data = text_bytes(4 * 4096);
    const int32_t level = usual();
    CodecHooks hooks = *peer().hooks;
    hooks.encode = damaging_encode;
    g_real = peer().hooks;
    for (Damage d : {Damage::kTruncated, Damage::kExtended, Damage::kBadMethod, Damage::kFlipped}) {
        SCOPED_TRACE(static_cast<int>(d));
        g_damage = d;
        g_blocks = 0;
        const FrameResult r = run(data, 4096, level, &hooks);
        EXPECT_EQ(r.rc, kRunFailed) << r.err;
        EXPECT_EQ(r.log, "");
        EXPECT_NE(r.err.find("round trip failed"), std::string::npos) << r.err;
        ASSERT_GE(r.restored.size(), 4096u) << r.err;
        EXPECT_TRUE(std::equal(data.begin(), data.begin() + 4096, r.restored.begin()));
        // A flipped byte may decode to other bytes; anything else stops at the damaged record.
        if (d != Damage::kFlipped) {
            EXPECT_EQ(r.restored.size(), 4096u) << r.err;
        }
    }
}

// Straight through the hooks: a decoder writes nothing past its room, and
// a record whose block does not fit the room fails.
TEST_P(Peer, DecodesIntoItsRoomAndNoFurther)
{
    const Bytes block = text_bytes(3000);
    const CodecHooks& h = *peer().hooks;
    const CodecRun run{4096, usual()};
    const uint64_t size = h.state_size(run);
    uint8_t* state = alloc_aligned(size);
    ASSERT_NE(state, nullptr);
    ASSERT_TRUE(h.build_encoder(state, run));
    Bytes body(2 * 4096);
    const uint32_t len = h.encode(state, run, block.data(), 3000, body.data(), static_cast<uint32_t>(body.size()));
    ASSERT_GT(len, 1u);
    ASSERT_LT(len, 3000u);
    body.resize(len);
    for (uint32_t room : {3000u, 2999u, 100u, 0u}) {
        SCOPED_TRACE(room);
        ASSERT_TRUE(h.build_decoder(state, run));
        Bytes out(room);  // exactly the room: the sanitizer build sees any write past it
        const uint32_t produced = h.decode(state, run, body.data(), len, out.data(), room);
        if (room >= 3000) {
            ASSERT_EQ(produced, 3000u);
            EXPECT_TRUE(out == block);
        } else {
            EXPECT_EQ(produced, kPeerFailed);
        }
    }
    free_aligned(state);
}

TEST_P(Peer, LevelsOutsideItsRangeAreRefusedBeforeTheLog)
{
    for (int32_t level : {lowest() - 1, highest() + 1}) {
        const FrameResult r = run(text_bytes(100), 8192, level);
        EXPECT_EQ(r.rc, kRunFailed) << level;
        EXPECT_EQ(r.err.find(std::string(peer().name) + ": the level must be from " +
                             std::to_string(lowest()) + " to " + std::to_string(highest())),
                  0u)
            << r.err;
        EXPECT_EQ(r.err.find("read "), std::string::npos) << r.err;
        EXPECT_EQ(r.log, "");
    }
}

INSTANTIATE_TEST_SUITE_P(EveryPeer, Peer, testing::ValuesIn(kPeerList.begin(), kPeerList.end()),
                         [](const testing::TestParamInfo<const Descriptor*>& p) { return std::string(p.param->name); });

// A state no arena can hold, for the longest block this input has, is
// refused before anything is read; the same block size on a small input
// needs only the small input's state.
TEST(PeerRefusals, StateTooLargeForTheLongestBlock)
{
    const std::string dir = scratch_dir();
    const int fd = open((dir + "/large").c_str(), O_WRONLY | O_CREAT, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(ftruncate(fd, 64 << 20), 0);  // sparse: never read
    close(fd);
    write_file(dir + "/small", text_bytes(100));
    const CliResult large = run_peers_cli({"large", "1048576", "brotli", "11"}, dir);
    EXPECT_EQ(large.status, 1);
    EXPECT_EQ(large.err.find("brotli: this block size and level need "), 0u) << large.err;
    EXPECT_EQ(std::count(large.err.begin(), large.err.end(), '\n'), 1) << large.err;
    EXPECT_EQ(read_text(dir + "/log.txt"), "");
    const CliResult small = run_peers_cli({"small", "1048576", "brotli", "11"}, dir);
    EXPECT_EQ(small.status, 0) << small.err;
    EXPECT_TRUE(parse_report(small.err).ok) << small.err;
}

// zstdframedict takes zstddict's dictionary, the environment's one too.
TEST(PeerDictionary, ZstdFrameDictUsesTheEnvironmentsDictionary)
{
    Bytes samples;
    std::vector<size_t> sizes;
    for (uint64_t seed = 100; seed < 300; ++seed) {
        const Bytes t = text_bytes(1024, seed);
        samples.insert(samples.end(), t.begin(), t.end());
        sizes.push_back(t.size());
    }
    Bytes dict(8192);
    const size_t n = ZDICT_trainFromBuffer(dict.data(), dict.size(), samples.data(), sizes.data(),
                                           static_cast<unsigned>(sizes.size()));
    ASSERT_FALSE(ZDICT_isError(n));
    dict.resize(n);
    const std::string dir = scratch_dir();
    write_file(dir + "/dict", dict);
    const Bytes data = text_bytes(40000, 5);
    const Descriptor& peer = peer_named("zstdframedict");
    const FrameResult builtin = run_frame_on(data, 4096, 3, 0, *peer.hooks, 1, peer.name);
    setenv(kDictionaryVariable, (dir + "/dict").c_str(), 1);
    const FrameResult own = run_frame_on(data, 4096, 3, 0, *peer.hooks, 1, peer.name);
    setenv(kDictionaryVariable, (dir + "/missing").c_str(), 1);
    const FrameResult missing = run_frame_on(data, 4096, 3, 0, *peer.hooks, 1, peer.name);
    unsetenv(kDictionaryVariable);
    ASSERT_EQ(own.rc, kRunComplete) << own.err;
    EXPECT_TRUE(own.restored == data);
    EXPECT_EQ(own.err.rfind("dictionary \"" + dir + "/dict\": " + std::to_string(n) + " bytes, ID ", 0), 0u) << own.err;
    EXPECT_LT(own.compressed.size(), builtin.compressed.size());
    EXPECT_EQ(missing.rc, kRunFailed);
    EXPECT_EQ(missing.err.rfind("zstdframedict: BLOCKTALLY_DICTIONARY \"", 0), 0u) << missing.err;
    EXPECT_EQ(missing.log, "");
}

}  // namespace
