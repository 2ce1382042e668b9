// The peers that have their library's own command-line tool in Debian write,
// block for block, what that tool writes for the block alone, once the
// tool's framing is taken off: lzop's file header, block lengths, checksums
// and end mark; igzip's gzip header and trailer. zopfli's tool writes raw
// deflate itself.
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "driver/descriptor.h"
#include "driver/state_arena.h"
#include "peers/peer_arena.h"
#include "support/run_cli.h"

namespace {

// The tool's path on PATH, or "" (tools/setup installs them).
std::string on_path(const std::string& tool)
{
    const char* path = std::getenv("PATH");
    std::string dirs = path != nullptr ? path : "/usr/bin:/bin";
    for (size_t at = 0; at <= dirs.size();) {
        size_t end = dirs.find(':', at);
        if (end == std::string::npos)
            end = dirs.size();
        const std::string candidate = dirs.substr(at, end - at) + "/" + tool;
        if (end > at && access(candidate.c_str(), X_OK) == 0)
            return candidate;
        at = end + 1;
    }
    return "";
}

// The block's record body from the peer, coded on a fresh state.
Bytes record_body(const char* peer, const Bytes& block, int32_t level)
{
    const Descriptor* d = find_descriptor(kPeerList, peer);
    EXPECT_NE(d, nullptr) << peer;
    if (d == nullptr)
        return {};
    const CodecHooks& h = *d->hooks;
    const CodecRun run{static_cast<uint32_t>(block.size()), level};
    uint8_t* state = alloc_aligned(h.state_size(run));
    Bytes body(2 * block.size() + 16);
    uint32_t len = 0;
    if ((h.refuse == nullptr || h.refuse(run) == nullptr) && h.build_encoder(state, run))
        len = h.encode(state, run, block.data(), static_cast<uint32_t>(block.size()), body.data(),
                       static_cast<uint32_t>(body.size()));
    free_aligned(state);
    EXPECT_NE(len, kPeerFailed) << peer;
    if (len == 0) {  // the frame stores it
        body.assign(1, kMethodStored);
        body.insert(body.end(), block.begin(), block.end());
        return body;
    }
    body.resize(len);
    return body;
}

// What the tool writes for the block, as a file of its own.
Bytes tool_output(const std::string& tool, std::vector<std::string> args, const Bytes& block)
{
    const std::string exe = on_path(tool);
    EXPECT_NE(exe, "") << tool << " is not on PATH: tools/setup installs it";
    if (exe.empty())
        return {};
    const std::string dir = scratch_dir();
    write_file(dir + "/block", block);
    args.push_back("block");
    const CliResult r = run_program(exe.c_str(), args, dir);
    EXPECT_EQ(r.status, 0) << tool << ": " << r.err;
    return Bytes(r.out.begin(), r.out.end());
}

uint32_t be32(const Bytes& b, size_t at)
{
    return at + 4 <= b.size() ? uint32_t{b[at]} << 24 | uint32_t{b[at + 1]} << 16 | uint32_t{b[at + 2]} << 8 | b[at + 3]
                              : 0;
}

// Real blocks: the project's sample (text, CSV, binary records) and this
// test's own executable (machine code, tables, strings), at a few offsets,
// in 4 KiB and in one larger block (none for SIZE_MAX).
std::vector<NamedInput> real_blocks(size_t large)
{
    const Bytes sample = sample_bytes(256 * 1024);
    const std::string exe_text = read_text("/proc/self/exe");
    const Bytes exe(exe_text.begin(), exe_text.end());
    std::vector<NamedInput> blocks;
    for (const auto& [name, bytes] : {std::pair{"sample", &sample}, {"executable", &exe}}) {
        for (size_t at : {size_t{0}, size_t{40960}, size_t{131072 + 123}})
            if (at + 4096 <= bytes->size())
                blocks.push_back({std::string(name) + " at " + std::to_string(at),
                                  Bytes(bytes->begin() + static_cast<long>(at),
                                        bytes->begin() + static_cast<long>(at + 4096))});
        if (large <= bytes->size())
            blocks.push_back({std::string(name) + ", " + std::to_string(large) + " bytes",
                              Bytes(bytes->begin(), bytes->begin() + static_cast<long>(large))});
    }
    blocks.push_back({"random", random_bytes(4096)});  // stored by both
    return blocks;
}

// A record body as the tool would have it: coded, or the block stored.
Bytes as_body(bool coded, const Bytes& payload)
{
    Bytes body(1 + payload.size());
    body[0] = coded ? kPeerMethodCoded : kMethodStored;
    std::copy(payload.begin(), payload.end(), body.begin() + 1);
    return body;
}

// lzop's file: a header (magic, versions, method, level, flags, mode, time,
// name, checksum), then per block its uncompressed and compressed lengths,
// the checksums its flags ask for, the data (stored when not smaller), and
// a zero length at the end. The one block's body, as the peer writes it.
Bytes lzop_body(const Bytes& f)
{
    constexpr uint32_t kAdler32Data = 0x1, kAdler32Coded = 0x2, kExtraField = 0x40, kCrc32Data = 0x100,
                       kCrc32Coded = 0x200, kFilter = 0x800;
    size_t at = 9;
    const uint32_t version = f.size() > 10 ? uint32_t{f[9]} << 8 | f[10] : 0;
    at += 2 + 2 + (version >= 0x0940 ? 2 : 0) + 1 + (version >= 0x0940 ? 1 : 0);
    const uint32_t flags = be32(f, at);
    at += 4 + ((flags & kFilter) ? 4 : 0) + 4 + 4 + (version >= 0x0940 ? 4 : 0);
    at += 1 + (at < f.size() ? f[at] : 0) + 4;
    if (flags & kExtraField)
        at += 4 + be32(f, at) + 4;
    const uint32_t length = be32(f, at), coded = be32(f, at + 4);
    at += 8 + ((flags & kAdler32Data) ? 4 : 0) + ((flags & kCrc32Data) ? 4 : 0);
    if (coded < length)
        at += ((flags & kAdler32Coded) ? 4 : 0) + ((flags & kCrc32Coded) ? 4 : 0);
    EXPECT_EQ(at + coded + 4, f.size()) << "one block and the end mark";
    if (at + coded > f.size())
        return {};
    return as_body(coded < length, Bytes(f.begin() + static_cast<long>(at), f.begin() + static_cast<long>(at + coded)));
}

TEST(LibraryTools, LzoWritesWhatLzopWritesAtEveryLevel)
{
    for (const NamedInput& block : real_blocks(65536))
        for (int32_t level = 1; level <= 9; ++level) {
            const Bytes file = tool_output("lzop", {"-" + std::to_string(level), "-c"}, block.bytes);
            EXPECT_TRUE(record_body("lzo", block.bytes, level) == lzop_body(file)) << block.name << ", level " << level;
        }
}

// A gzip file: a header of 10 bytes and the fields its flags announce,
// the raw deflate stream, and 8 bytes of CRC-32 and length.
Bytes gzip_deflate(const Bytes& f)
{
    constexpr uint8_t kCrc16 = 0x02, kExtra = 0x04, kName = 0x08, kComment = 0x10;
    if (f.size() < 18)
        return {};
    const uint8_t flags = f[3];
    size_t at = 10;
    if (flags & kExtra)
        at += 2 + (f[at] | f[at + 1] << 8);
    for (uint8_t text : {kName, kComment})
        if (flags & text) {
            while (at < f.size() && f[at] != 0)
                ++at;
            ++at;
        }
    if (flags & kCrc16)
        at += 2;
    if (at + 8 > f.size())
        return {};
    return Bytes(f.begin() + static_cast<long>(at), f.end() - 8);
}

TEST(LibraryTools, IsalWritesWhatIgzipWritesAtEveryLevel)
{
    for (const NamedInput& block : real_blocks(65536))
        for (int32_t level = 0; level <= 3; ++level) {
            const Bytes deflate =
                gzip_deflate(tool_output("igzip", {"-" + std::to_string(level), "-n", "-c"}, block.bytes));
            // igzip keeps its stream whatever its size; the peer stores what does not shrink.
            const Bytes want = deflate.size() < block.bytes.size() ? as_body(true, deflate) : as_body(false, block.bytes);
            EXPECT_TRUE(record_body("isal", block.bytes, level) == want) << block.name << ", level " << level;
        }
}

// zopfli's tool writes raw deflate itself (--deflate); 4 KiB blocks alone,
// zopfli being slow.
TEST(LibraryTools, ZopfliWritesWhatItsToolWritesAtSeveralIterations)
{
    for (const NamedInput& block : real_blocks(SIZE_MAX))
        for (int32_t iterations : {1, 5, 15}) {
            const Bytes deflate =
                tool_output("zopfli", {"--deflate", "--i" + std::to_string(iterations), "-c"}, block.bytes);
            const Bytes want = deflate.size() < block.bytes.size() ? as_body(true, deflate) : as_body(false, block.bytes);
            EXPECT_TRUE(record_body("zopfli", block.bytes, iterations) == want)
                << block.name << ", " << iterations << " iterations";
        }
}

}  // namespace
