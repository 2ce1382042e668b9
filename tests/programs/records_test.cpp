// Every codec and peer with a record cut: every record one block, coded on
// its own; the codecs' records exactly those of that record as a block.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>

#include "driver/descriptor.h"
#include "driver/record_cut.h"
#include "support/run_cli.h"
#include "zstd_codecs/zstd_driver.h"

namespace {

// BLOCKTALLY_RECORDS for the scope of one run.
struct RecordsVariable {
    explicit RecordsVariable(const std::string& value) { setenv(kRecordsVariable, value.c_str(), 1); }
    ~RecordsVariable() { unsetenv(kRecordsVariable); }
};

struct Entry {
    const Descriptor* d;
    int32_t level;
    bool codec;
    uint32_t rebuild() const { return descriptor_rebuild_each_block(*d, level); }
};

// Every codec at its usual level (qlfc at both resets), every peer at its
// usual level.
std::vector<Entry> entries()
{
    std::vector<Entry> v;
    for (const Descriptor* d : kCodecList) {
        v.push_back({d, d->levels.usual, true});
        if (d->reset == ResetRule::kByLevelParity)
            v.push_back({d, d->levels.usual + 1, true});
    }
    for (const Descriptor* d : kPeerList)
        v.push_back({d, d->levels.usual, false});
    return v;
}

// Lines of every kind: text, dates, binary bytes, empty lines, one of
// exactly the block size, and a last line without its newline.
Bytes mixed_lines(uint32_t block_size)
{
    Bytes out;
    auto add = [&](const Bytes& b) { out.insert(out.end(), b.begin(), b.end()); };
    const Bytes text = text_bytes(3000), dates = dates_bytes(900);
    Bytes binary = binary_bytes(700);
    for (size_t at = 0; at + 90 < text.size(); at += 97) {
        add(Bytes(text.begin() + static_cast<long>(at), text.begin() + static_cast<long>(at + (at % 89))));
        out.push_back('\n');
    }
    out.push_back('\n');
    out.push_back('\n');
    add(dates);
    out.push_back('\n');
    for (uint8_t& c : binary)
        if (c == '\n')
            c = 0;
    add(Bytes(binary.begin(), binary.begin() + 500));
    out.push_back('\n');
    add(Bytes(block_size - 1, 'x'));
    out.push_back('\n');
    add(all_byte_values());  // holds a newline of its own
    add(Bytes{'e', 'n', 'd'});
    return out;
}

std::vector<Bytes> lines_of(const Bytes& data)
{
    std::vector<Bytes> lines;
    size_t start = 0;
    for (size_t i = 0; i < data.size(); ++i)
        if (data[i] == '\n') {
            lines.emplace_back(data.begin() + static_cast<long>(start), data.begin() + static_cast<long>(i + 1));
            start = i + 1;
        }
    if (start < data.size())
        lines.emplace_back(data.begin() + static_cast<long>(start), data.end());
    return lines;
}

TEST(RecordFrame, EveryRecordIsCodedAsABlockOfItsOwn)
{
    constexpr uint32_t kBlock = 1024;
    const Bytes data = mixed_lines(kBlock);
    const std::vector<Bytes> lines = lines_of(data);
    for (const Entry& e : entries()) {
        const std::string what = std::string(e.d->name) + " " + std::to_string(e.level);
        FrameResult r;
        {
            RecordsVariable records("lines");
            r = run_frame_on(data, kBlock, e.level, e.rebuild(), *e.d->hooks, 1, e.d->name);
        }
        ASSERT_EQ(r.rc, kRunComplete) << what << ": " << r.err;
        EXPECT_EQ(r.restored, data) << what;
        EXPECT_NE(r.err.find("records \"lines\": " + std::to_string(lines.size()) + " records, 1 to 1024 bytes each\n"
                             "read "),
                  std::string::npos)
            << r.err;
        const std::vector<Bytes> bodies = split_records(r.compressed);
        ASSERT_EQ(bodies.size(), lines.size()) << what;
        // A peer may size its library for the longest block of the run (a
        // window, a dictionary), which a record run on its own does not
        // share: only the codecs' records are held to the records alone.
        if (!e.codec)
            continue;
        size_t total = 0;
        for (size_t i = 0; i < lines.size(); ++i) {
            const FrameResult alone = run_frame_on(lines[i], kBlock, e.level, e.rebuild(), *e.d->hooks, 1, e.d->name);
            ASSERT_EQ(alone.rc, kRunComplete) << what << " line " << i;
            EXPECT_EQ(split_records(alone.compressed), std::vector<Bytes>{bodies[i]}) << what << " line " << i;
            total += alone.compressed.size();
        }
        EXPECT_EQ(total, r.compressed.size()) << what;
    }
}

TEST(RecordFrame, TheSameCutGivenThreeWaysCodesAlike)
{
    const Bytes data = mixed_lines(2048);
    const std::string dir = scratch_dir();
    std::string index;
    for (const Bytes& line : lines_of(data))
        index += std::to_string(line.size()) + "\n";
    write_file(dir + "/index", Bytes(index.begin(), index.end()));
    for (const Entry& e : entries()) {
        const char* name = e.d->name;
        auto run = [&](const char* cut) {
            RecordsVariable records(cut);
            return run_frame_on(data, 2048, e.level, e.rebuild(), *e.d->hooks, 1, name);
        };
        const FrameResult by_lines = run("lines"), by_index = run(("index:" + dir + "/index").c_str());
        ASSERT_EQ(by_lines.rc, kRunComplete) << name << by_lines.err;
        ASSERT_EQ(by_index.rc, kRunComplete) << name << by_index.err;
        EXPECT_EQ(by_index.compressed, by_lines.compressed) << name;

        // Fixed records of the block size are the block cut.
        const FrameResult fixed = run("2048"), blocks = run_frame_on(data, 2048, e.level, e.rebuild(), *e.d->hooks, 1, name);
        ASSERT_EQ(fixed.rc, kRunComplete) << name << fixed.err;
        EXPECT_EQ(fixed.compressed, blocks.compressed) << name;
        EXPECT_EQ(fixed.restored, data) << name;
    }
    std::system(("rm -rf '" + dir + "'").c_str());
}

// A bare-stream codec that doubles every byte and adds a 16-byte tail: with
// one-byte records the records take 22 times the input.
uint32_t g_rooms_seen_over = 0;
uint64_t fat_size(const CodecRun&) { return 16; }
uint64_t fat_restore(const uint8_t*) { return 0; }
bool fat_build(uint8_t*, const CodecRun&) { return true; }
uint32_t fat_encode(uint8_t*, const CodecRun&, const uint8_t* src, uint32_t n, uint8_t* body, uint32_t room)
{
    if (2 * n + 16 > room)
        return room + 1;
    for (uint32_t i = 0; i < n; ++i)
        body[2 * i] = body[2 * i + 1] = src[i];
    std::memset(body + 2 * n, 0xEE, 16);
    return 2 * n + 16;
}
uint32_t fat_decode(uint8_t*, const CodecRun&, const uint8_t* body, uint32_t len, uint8_t* out, uint32_t room)
{
    const uint32_t n = (len - 16) / 2;
    if (n != room)  // the room is the record's own length
        ++g_rooms_seen_over;
    for (uint32_t i = 0; i < n && i < room; ++i)
        out[i] = body[2 * i];
    return n;
}
const CodecHooks kFatHooks = {
    .form = BodyForm::kBareStream,
    .state_size = fat_size,
    .build_encoder = fat_build,
    .build_decoder = fat_build,
    .restore_length = fat_restore,
    .encode = fat_encode,
    .decode = fat_decode,
};

TEST(RecordFrame, ManyTinyRecordsFitAndEachDecodesIntoItsOwnLength)
{
    const Bytes data(70000, '\n');  // 70,000 one-byte lines
    RecordsVariable records("lines");
    g_rooms_seen_over = 0;
    const FrameResult r = run_frame_on(data, 65536, 1, 1, kFatHooks, 1, "fat");
    ASSERT_EQ(r.rc, kRunComplete) << r.err;
    EXPECT_EQ(r.compressed.size(), 70000u * (4 + 2 + 16));
    EXPECT_EQ(r.restored, data);
    EXPECT_EQ(g_rooms_seen_over, 0u);
}

TEST(RecordFrame, ARefusedCutRunsNothingAndLeavesNoLog)
{
    const Bytes data = mixed_lines(2048);  // a line longer than the block
    for (const char* cut : {"lines", "nonsense", "0", "1025", "index:/nonexistent/index"}) {
        RecordsVariable records(cut);
        const FrameResult r = run_frame_on(data, 1024, 1, 1, kZstdHooks, 1, "zstd");
        EXPECT_EQ(r.rc, kRunFailed) << cut;
        EXPECT_EQ(r.err.find("read "), std::string::npos) << cut << ": " << r.err;
        EXPECT_EQ(r.err.rfind("zstd: BLOCKTALLY_RECORDS ", 0), 0u) << r.err;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
        EXPECT_EQ(r.log, "") << cut;
    }
}

}  // namespace
