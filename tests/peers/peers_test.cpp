// Every peer in the run frame: exact round trips on varied data at the
// lowest, usual and highest level, damaged records, room limits and
// refusals.
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "driver/descriptor.h"
#include "driver/state_arena.h"
#include "peers/peer_arena.h"
#include "support/dictionaries.h"
#include "support/run_cli.h"
#include "zstd_codecs/dictionary.h"

#include <lz4hc.h>
#define ZSTD_STATIC_LINKING_ONLY
#include <zstd.h>

namespace {

const Descriptor& peer_named(const std::string& name)
{
    const Descriptor* d = find_descriptor(kPeerList, name.c_str());
    if (d == nullptr)
        ADD_FAILURE() << "no peer " << name;
    return d != nullptr ? *d : **kPeerList.begin();
}

// Every peer of the list, at the ends of its levels; `usual` is one that
// shrinks text (the ends may not: stored deflate blocks, lz4 at 65537).
class Peer : public testing::TestWithParam<const Descriptor*> {
protected:
    const Descriptor& peer() const { return *GetParam(); }
    int32_t lowest() const { return peer().levels.min; }
    int32_t highest() const { return peer().levels.max; }
    int32_t usual() const { return peer().levels.usual; }
    // As blocktally-peers runs it (its hooks, or these in their place).
    FrameResult run(const Bytes& data, uint32_t block_size, int32_t level, const CodecHooks* hooks = nullptr) const
    {
        Descriptor d = peer();
        if (hooks != nullptr)
            d.hooks = hooks;
        return run_descriptor_on(data, block_size, level, d);
    }
};

// Records: a method byte 1 with a payload smaller than its block, or 0 with
// the block itself.
void expect_records(const FrameResult& r, const Bytes& data, uint32_t block_size, const std::string& what)
{
    const std::vector<Bytes> bodies = split_records(r.compressed);
    // The block count is rounded up: 3000 bytes in blocks of 1024 need (3000 + 1023) / 1024 = 3
    // records, and empty input needs none.
    ASSERT_EQ(bodies.size(), (data.size() + block_size - 1) / block_size) << what;
    for (size_t i = 0; i < bodies.size(); ++i) {
        const size_t start = i * block_size, n = std::min<size_t>(block_size, data.size() - start);
        ASSERT_FALSE(bodies[i].empty()) << what;
        // The four-iterator form of std::equal also compares the lengths, so a stored body that is
        // too short or too long fails.
        if (bodies[i][0] == kMethodStored) {
            EXPECT_TRUE(std::equal(bodies[i].begin() + 1, bodies[i].end(), data.begin() + static_cast<long>(start),
                                   data.begin() + static_cast<long>(start + n)))
                << what << " record " << i;
        } else {
            EXPECT_EQ(bodies[i][0], kPeerMethodCoded) << what << " record " << i;
            // The method byte is left out of the comparison. A payload as long as its block gains
            // nothing and has to be stored instead.
            EXPECT_LT(bodies[i].size() - 1, n) << what << " record " << i;
        }
    }
}

// Bytes of varied input for a peer's round trips: zopfli codes some
// 0.1 MB/s, hundreds of times slower than the others.
size_t varied_size(const Descriptor& d)
{
    return std::string(d.name) == "zopfli" ? 2048 : 80 * 1024;
}

// Between the ends the usual level too: where a library's levels choose
// among its coders (lzo, isal, lz4frame), the ends miss the usual one.
TEST_P(Peer, RoundTripsVariedInputsAtItsLowestUsualAndHighestLevel)
{
    const std::vector<NamedInput> inputs = varied_inputs(varied_size(peer()));
    std::vector<int32_t> levels = {lowest(), highest()};
    if (usual() != lowest() && usual() != highest())
        levels.push_back(usual());
    for (uint32_t kib : {1u, 8u, 64u}) {
        for (int32_t level : levels) {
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
// The hooks are plain functions with no argument for test data, so the real codec, the kind of
// damage and the block count are passed in globals.
const CodecHooks* g_real = nullptr;
Damage g_damage;
uint32_t g_blocks = 0;
uint32_t damaging_encode(uint8_t* state, const CodecRun& run, const uint8_t* src, uint32_t n, uint8_t* body,
                         uint32_t room)
{
    uint32_t length = g_real->encode(state, run, src, n, body, room);
    // The count goes up on every call, and only the second block (count 1) is damaged, so the
    // first one must still be restored. A length below 3 leaves fewer than two payload bytes to
    // damage; it also covers 0, the result for a block to be stored.
    if (g_blocks++ != 1 || length < 3)
        return length;
    switch (g_damage) {
    case Damage::kTruncated: return length - 1;
    case Damage::kExtended: body[length] = 0x5A; return length + 1;
    // 7 is neither the stored nor the coded method.
    case Damage::kBadMethod: body[0] = 7; return length;
    // Flips one bit in the middle of the payload: for a length of 101 that is body[51], past the
    // method byte at body[0].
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

// A state for the peer's hooks at 4 KiB blocks and the usual level, and
// 3000 bytes of text coded on it: a body smaller than the block.
struct CodedText {
    const CodecHooks& h;
    CodecRun run;
    Bytes block;
    uint8_t* state;
    Bytes body;

    CodedText(const Descriptor& d, uint64_t seed)
        : h(*d.hooks), run{4096, d.levels.usual}, block(text_bytes(3000, seed)),
          state(alloc_aligned(h.state_size(run))), body(2 * 4096)
    {
        uint32_t len = 0;
        if (state != nullptr && h.build_encoder(state, run))
            len = h.encode(state, run, block.data(), 3000, body.data(), static_cast<uint32_t>(body.size()));
        body.resize(len > 1 && len < 3000 ? len : 0);
    }
    ~CodedText() { free_aligned(state); }
};

// Straight through the hooks: a decoder writes nothing past its room, and
// a record whose block does not fit the room fails.
TEST_P(Peer, DecodesIntoItsRoomAndNoFurther)
{
    CodedText c(peer(), 7);
    ASSERT_FALSE(c.body.empty()) << "3000 bytes of text did not shrink";
    for (uint32_t room : {3000u, 2999u, 100u, 0u}) {
        SCOPED_TRACE(room);
        ASSERT_TRUE(c.h.build_decoder(c.state, c.run));
        Bytes out(room);  // exactly the room: the sanitizer build sees any write past it
        const uint32_t produced =
            c.h.decode(c.state, c.run, c.body.data(), static_cast<uint32_t>(c.body.size()), out.data(), room);
        if (room >= 3000) {
            ASSERT_EQ(produced, 3000u);
            EXPECT_TRUE(out == c.block);
        } else {
            EXPECT_EQ(produced, kPeerFailed);
        }
    }
}

// Damaged bodies, each in a buffer of exactly its length (the sanitizer
// build sees any read past it): a decoder fails them or writes within its
// room, and never reads outside the record.
TEST_P(Peer, DamagedBodiesAreReadWithinThemselves)
{
    CodedText c(peer(), 23);
    ASSERT_FALSE(c.body.empty()) << "3000 bytes of text did not shrink";
    const Bytes& good = c.body;
    const size_t n = good.size();
    std::vector<std::pair<std::string, Bytes>> damaged;
    for (size_t keep : {size_t{1}, size_t{2}, n / 2, n - 1})
        damaged.push_back({"cut to " + std::to_string(keep), Bytes(good.begin(), good.begin() + static_cast<long>(keep))});
    for (size_t at : {size_t{1}, size_t{2}, size_t{5}, n / 3, n - 1}) {
        Bytes b = good;
        b[at] ^= 0xA5;
        damaged.push_back({"byte " + std::to_string(at) + " changed", b});
    }
    Bytes zeros = good;
    std::fill(zeros.begin() + static_cast<long>(n / 2), zeros.end(), 0);
    damaged.push_back({"second half zeros", zeros});
    Bytes ones = good;
    std::fill(ones.begin() + 1, ones.end(), 0xFF);
    damaged.push_back({"all ones", ones});
    Bytes longer = good;
    longer.push_back(0x5A);
    damaged.push_back({"a byte more", longer});
    for (const auto& [what, body] : damaged) {
        ASSERT_TRUE(c.h.build_decoder(c.state, c.run));
        Bytes out(3000);
        const uint32_t produced =
            c.h.decode(c.state, c.run, body.data(), static_cast<uint32_t>(body.size()), out.data(), 3000);
        EXPECT_TRUE(produced == kPeerFailed || produced <= 3000) << what << ": " << produced;
    }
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
    const Bytes dict = trained_dictionary(8192);
    ASSERT_GT(dict.size(), 1000u);
    const size_t n = dict.size();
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

// The peers' library calls held to what they must give: lz4hc's streaming
// reset writes the records of a fresh state for every block, and brotli gets
// every byte it asks for, on blocks that take far more than its arena too.
// The record body a peer should write for a block: method 1 and a payload
// smaller than the block, else the block stored.
Bytes body_of(const uint8_t* block, size_t n, const uint8_t* payload, long p)
{
    Bytes body;
    if (p > 0 && static_cast<size_t>(p) < n) {
        body.push_back(kPeerMethodCoded);
        body.insert(body.end(), payload, payload + p);
    } else {
        body.push_back(kMethodStored);
        body.insert(body.end(), block, block + n);
    }
    return body;
}

// Runs a peer in the frame and holds every record to reference(block, n, kib, input size).
template <class Reference>
void expect_records_as(const char* peer, const std::vector<NamedInput>& inputs, uint32_t kib, int32_t level,
                    Reference reference)
{
    const Descriptor& p = peer_named(peer);
    for (const NamedInput& in : inputs) {
        const std::string what = in.name + " at " + std::to_string(kib) + " KiB, level " + std::to_string(level);
        const FrameResult r =
            run_frame_on(in.bytes, kib * 1024, level, descriptor_rebuild_each_block(p, level), *p.hooks, 1, p.name);
        ASSERT_EQ(r.rc, kRunComplete) << what << "\n" << r.err;
        EXPECT_TRUE(r.restored == in.bytes) << what;
        const std::vector<Bytes> bodies = split_records(r.compressed);
        ASSERT_EQ(bodies.size(), (in.bytes.size() + kib * 1024 - 1) / (kib * 1024)) << what;
        for (size_t i = 0; i < bodies.size(); ++i) {
            const size_t start = i * kib * 1024, n = std::min<size_t>(kib * 1024, in.bytes.size() - start);
            EXPECT_TRUE(bodies[i] == reference(in.bytes.data() + start, n, kib, in.bytes.size()))
                << what << ", record " << i;
        }
    }
}

TEST(PeerCalls, Lz4hcWritesTheRecordsOfTheOneShotCall)
{
    const std::vector<NamedInput> inputs = varied_inputs(80 * 1024);
    std::vector<char> state(static_cast<size_t>(LZ4_sizeofStateHC()));
    for (uint32_t kib : {1u, 4u, 8u, 64u}) {
        for (int32_t level : {1, 4, 9, 10, 12}) {
            expect_records_as("lz4hc", inputs, kib, level, [&](const uint8_t* block, size_t n, uint32_t k, size_t) {
                std::vector<char> out(2 * k * 1024 - 1);
                const int p = LZ4_compress_HC_extStateHC(state.data(), reinterpret_cast<const char*>(block),
                                                         out.data(), static_cast<int>(n),
                                                         static_cast<int>(out.size()), level);
                return body_of(block, n, reinterpret_cast<const uint8_t*>(out.data()), p);
            });
        }
    }
}

// An lz4frame record is the frame header that says 64 KiB blocks,
// independent, no checksums and no content size, one block and the end
// mark; the block is lz4's record at acceleration 1 for levels 0 to 2 and N
// + 1 for -N, lz4hc's at 3 to 12.
TEST(PeerCalls, Lz4FrameHoldsTheBlockOfLz4OrLz4hcAtItsLevel)
{
    const Bytes header = {0x04, 0x22, 0x4D, 0x18, 0x60, 0x40, 0x82};
    const Bytes data = sample_bytes(4 * 4096 + 1000);
    const Descriptor& frame = peer_named("lz4frame");
    for (int32_t level : {-7, -1, 0, 1, 2, 3, 9, 12}) {
        const char* block_peer = level < 3 ? "lz4" : "lz4hc";
        const int32_t block_level = level < 0 ? 1 - level : level < 3 ? 1 : level;
        const FrameResult f = run_descriptor_on(data, 4096, level, frame);
        const FrameResult b = run_descriptor_on(data, 4096, block_level, peer_named(block_peer));
        ASSERT_EQ(f.rc, kRunComplete) << f.err;
        ASSERT_EQ(b.rc, kRunComplete) << b.err;
        const std::vector<Bytes> frames = split_records(f.compressed), blocks = split_records(b.compressed);
        ASSERT_EQ(frames.size(), blocks.size());
        for (size_t i = 0; i < frames.size(); ++i) {
            ASSERT_EQ(blocks[i][0], kPeerMethodCoded) << level << ", record " << i;
            const uint32_t size = static_cast<uint32_t>(blocks[i].size() - 1);
            Bytes want = {kPeerMethodCoded};
            want.insert(want.end(), header.begin(), header.end());
            for (int shift = 0; shift < 32; shift += 8)
                want.push_back(static_cast<uint8_t>(size >> shift));
            want.insert(want.end(), blocks[i].begin() + 1, blocks[i].end());
            want.insert(want.end(), 4, 0);
            EXPECT_TRUE(frames[i] == want) << "level " << level << " (" << block_peer << " " << block_level
                                           << "), record " << i;
        }
    }
}

// zstdmin's frames, given their magic number back, are frames that zstd's
// own decoder reads (with the dictionary for zstdmindict), say no content
// size, checksum or dictionary ID, and hold the blocks of zstdframe's frames
// for the same records.
TEST(PeerCalls, ZstdMinFramesAreZstdFramesWithoutTheirMagicNumber)
{
    const Bytes magic = {0x28, 0xB5, 0x2F, 0xFD};
    const Bytes data = sample_bytes(6 * 4096 + 777);
    for (const auto& [min_peer, frame_peer] : {std::pair{"zstdmin", "zstdframe"}, {"zstdmindict", "zstdframedict"}}) {
        const bool with_dict = std::string(min_peer) == "zstdmindict";
        for (int32_t level : {-5, 1, 3, 19}) {
            const std::string what = std::string(min_peer) + " " + std::to_string(level);
            const FrameResult m = run_descriptor_on(data, 4096, level, peer_named(min_peer));
            const FrameResult f = run_descriptor_on(data, 4096, level, peer_named(frame_peer));
            ASSERT_EQ(m.rc, kRunComplete) << m.err;
            ASSERT_EQ(f.rc, kRunComplete) << f.err;
            const ZstdDictionary dict = zstd_dictionary();  // the one the runs chose: the built-in
            const std::vector<Bytes> mins = split_records(m.compressed), frames = split_records(f.compressed);
            ASSERT_EQ(mins.size(), frames.size()) << what;
            for (size_t i = 0; i < mins.size(); ++i) {
                ASSERT_EQ(mins[i][0], kPeerMethodCoded) << what;
                Bytes frame = magic;
                frame.insert(frame.end(), mins[i].begin() + 1, mins[i].end());
                ZSTD_frameHeader h;
                ASSERT_EQ(ZSTD_getFrameHeader(&h, frame.data(), frame.size()), 0u) << what;
                EXPECT_EQ(h.frameContentSize, ZSTD_CONTENTSIZE_UNKNOWN) << what;
                EXPECT_EQ(h.checksumFlag, 0u) << what;
                EXPECT_EQ(h.dictID, 0u) << what;
                const size_t n = std::min<size_t>(4096, data.size() - i * 4096);
                Bytes out(n);
                ZSTD_DCtx* d = ZSTD_createDCtx();
                const size_t r = with_dict ? ZSTD_decompress_usingDict(d, out.data(), n, frame.data(), frame.size(),
                                                                       dict.data, dict.size)
                                           : ZSTD_decompressDCtx(d, out.data(), n, frame.data(), frame.size());
                ZSTD_freeDCtx(d);
                ASSERT_EQ(r, n) << what << ", record " << i << ": " << ZSTD_getErrorName(r);
                EXPECT_TRUE(std::equal(out.begin(), out.end(), data.begin() + static_cast<long>(i * 4096))) << what;
                // The same blocks after the headers.
                const size_t min_header = ZSTD_frameHeaderSize(frame.data(), frame.size());
                const size_t frame_header = ZSTD_frameHeaderSize(frames[i].data() + 1, frames[i].size() - 1);
                ASSERT_FALSE(ZSTD_isError(min_header) || ZSTD_isError(frame_header)) << what;
                EXPECT_TRUE(Bytes(frame.begin() + static_cast<long>(min_header), frame.end()) ==
                            Bytes(frames[i].begin() + 1 + static_cast<long>(frame_header), frames[i].end()))
                    << what << ", record " << i;
            }
        }
    }
}

// Bytes as a shared library has them: a nibble field every 16 bytes in
// zeros (its headers and records), and tables of 16-bit values.
struct Lcg {
    uint64_t s;
    uint64_t next() { return s = s * 6364136223846793005ull + 1442695040888963407ull; }
};

Bytes sparse_records(size_t n, uint64_t seed)
{
    Lcg r{seed};
    Bytes out(n);
    for (size_t i = 0; i < n; ++i) {
        const uint8_t v = static_cast<uint8_t>(r.next() >> 60);
        out[i] = i % 16 < 4 ? v : 0;
    }
    return out;
}

enum class Table { kCounting, kStep, kOffsets };

// 16-bit little-endian values from `at` on: i * step (counting for step 1),
// or increasing offsets with deltas of 1 to step.
void put_table(Bytes& d, size_t at, size_t bytes, Table kind, uint32_t step, uint64_t seed)
{
    Lcg r{seed};
    uint32_t v = 0;
    for (size_t i = 0; 2 * i + 1 < bytes; ++i) {
        if (kind == Table::kOffsets)
            v += 1 + static_cast<uint32_t>(r.next() >> 58) % step;
        else
            v = static_cast<uint32_t>(i) * (kind == Table::kCounting ? 1 : step);
        d[at + 2 * i] = static_cast<uint8_t>(v);
        d[at + 2 * i + 1] = static_cast<uint8_t>(v >> 8);
    }
}

// The block that made brotli 10 and 11 end the process: a 4 KiB table of
// increasing offsets (deltas 1 to 3), here among zeros (a section's padding;
// among sparse records it takes more blocks over, and three times as long).
// Found by a search over table shapes: at 4, 5, 7 and 8 KiB blocks (level
// 10) and at 4 to 14 KiB but 6 and 9 (level 11) brotli takes more than its
// arena for it.
constexpr size_t kTableAt = 16 * 1024;
Bytes brotli_fixture()
{
    Bytes d(64 * 1024, 0);
    put_table(d, kTableAt, 4096, Table::kOffsets, 3, 99);
    return d;
}

// One block through the brotli hooks: coded, decoded, compared; returns what
// the overflow had to give.
uint64_t brotli_block(const Bytes& data, size_t start, uint32_t block, int32_t level, const std::string& what)
{
    const CodecHooks& h = *peer_named("brotli").hooks;
    CodecRun run{block, level};
    run.input_length = data.size();
    const size_t n = std::min<size_t>(block, data.size() - start);
    uint8_t* state = alloc_aligned(h.state_size(run));
    peer_overflow_forget();
    Bytes body(2 * size_t{block}), out(block);
    EXPECT_TRUE(h.build_encoder(state, run)) << what;
    const uint32_t len = h.encode(state, run, data.data() + start, static_cast<uint32_t>(n), body.data(),
                                  static_cast<uint32_t>(body.size()));
    const uint64_t overflow = peer_overflow_use().peak;
    EXPECT_NE(len, kPeerFailed) << what;
    EXPECT_TRUE(h.build_decoder(state, run)) << what;
    if (len == 0) {  // stored
        EXPECT_GE(n, 1u) << what;
    } else if (len != kPeerFailed) {
        EXPECT_EQ(h.decode(state, run, body.data(), len, out.data(), block), n) << what;
        EXPECT_TRUE(std::equal(out.begin(), out.begin() + static_cast<long>(n),
                               data.begin() + static_cast<long>(start)))
            << what;
    }
    free_aligned(state);
    return overflow;
}

class BrotliLevel : public testing::TestWithParam<int32_t> {};

// The fixture's table at every block size from 1 to 64 KiB: the block that
// holds it is coded and decodes, however much the library asks.
TEST_P(BrotliLevel, TheTableOfOffsetsAtEveryBlockSize)
{
    const Bytes data = brotli_fixture();
    uint32_t overflowed = 0;
    for (uint32_t kib = 1; kib <= 64; ++kib) {
        const uint32_t block = kib * 1024;
        const uint64_t more = brotli_block(data, kTableAt / block * block, block, GetParam(),
                                           std::to_string(kib) + " KiB");
        overflowed += more != 0;
    }
    // Else the fixture no longer shows the fault.
    EXPECT_GE(overflowed, 2u);
}

// Generated tables of 16-bit values in sparse records or in text, at 1 to
// 64 KiB: every block codes and decodes.
TEST_P(BrotliLevel, GeneratedTablesAtBlockSizesUpTo64KiB)
{
    struct Shape {
        Table kind;
        uint32_t step;
        bool in_text;
    };
    const Shape shapes[] = {{Table::kCounting, 1, false}, {Table::kStep, 13, true}, {Table::kStep, 32, false},
                            {Table::kOffsets, 2, true},   {Table::kOffsets, 8, false}};
    uint32_t overflowed = 0;
    for (const Shape& s : shapes) {
        Bytes data = s.in_text ? text_bytes(64 * 1024, s.step) : sparse_records(64 * 1024, s.step);
        put_table(data, kTableAt, 8192, s.kind, s.step, s.step + 1);
        for (uint32_t kib : {1u, 4u, 8u, 16u, 64u}) {
            const uint32_t block = kib * 1024;
            const std::string what = "table " + std::to_string(static_cast<int>(s.kind)) + " step " +
                                     std::to_string(s.step) + " at " + std::to_string(kib) + " KiB";
            overflowed += brotli_block(data, kTableAt / block * block, block, GetParam(), what) != 0;
        }
    }
    EXPECT_GE(overflowed, 3u);
}

INSTANTIATE_TEST_SUITE_P(HighLevels, BrotliLevel, testing::Values(10, 11),
                         [](const testing::TestParamInfo<int32_t>& p) { return "level" + std::to_string(p.param); });

// Through the program: the whole run completes, and one line more says that
// the library needed memory beyond its codec memory.
TEST(PeerCalls, BrotliSaysWhenItNeededMoreThanItsArena)
{
    const std::string dir = scratch_dir();
    write_file(dir + "/lib", brotli_fixture());
    const CliResult r = run_peers_cli({"lib", "4", "brotli", "11"}, dir);
    ASSERT_EQ(r.status, 0) << r.err;
    const Report rep = parse_report(r.err);
    ASSERT_TRUE(rep.ok) << r.err;
    EXPECT_EQ(rep.restored_crc, rep.input_crc);
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 4) << r.err;
    EXPECT_NE(r.err.find("\nbrotli: the library took up to "), std::string::npos) << r.err;
    const std::string log = read_text(dir + "/log.txt");
    EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1);
}

}  // namespace
