// blocktally-peers as a person runs it.
#include <unistd.h>

#include <gtest/gtest.h>

#include "driver/descriptor.h"
#include "support/run_cli.h"

namespace {

TEST(PeersCommandLine, TooFewArgumentsPrintTheUsageWithEveryPeer)
{
    const std::string dir = scratch_dir();
    for (const auto& args : std::vector<std::vector<std::string>>{{}, {"f", "8", "lz4"}}) {
        const CliResult r = run_peers_cli(args, dir);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, "");
        EXPECT_NE(r.out.find("blocktally-peers <filename> <block_size_in_Kb> <peer> <level> [attempts]"),
                  std::string::npos);
        for (const Descriptor* p : kPeerList)
            EXPECT_NE(r.out.find(std::string("\n  ") + p->name + " -- "), std::string::npos) << p->name;
    }
    EXPECT_NE(access((dir + "/log.txt").c_str(), F_OK), 0);
}

// Three attempts still give one report and one log row, since the frame reports the best pass of
// each phase. The input makes 13 blocks: 12 * 8192 = 98304 bytes, and a last one of 1696.
TEST(PeersCommandLine, ARunPrintsTheReportAndOneLogRow)
{
    const std::string dir = scratch_dir();
    const Bytes input = sample_bytes(100000);
    write_file(dir + "/in", input);
    const CliResult r = run_peers_cli({"in", "8", "lz4", "1", "3"}, dir);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "File \"in\": size=100000; attempts=3;\n");
    const Report rep = parse_report(r.err);
    ASSERT_TRUE(rep.ok) << r.err;
    EXPECT_EQ(rep.block_size, 8192u);
    EXPECT_EQ(rep.restored_crc, rep.input_crc);
    EXPECT_EQ(rep.decompressed_to, 100000);
    EXPECT_NE(r.err.find("\"lz4\" level 1: time="), std::string::npos) << r.err;
    const std::string log = read_text(dir + "/log.txt");
    // Searching backwards from position 0 can match at the start only, so the row must open the
    // file.
    EXPECT_EQ(log.rfind("{  1, ", 0), 0u) << log;
    EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1);
}

// Two names that are not in the table (the match is case-sensitive) and two levels outside their
// peer's range. The file line is printed before the refusal, which then adds a single error line
// and no report.
TEST(PeersCommandLine, UnknownPeersAndLevelsAreRefusedWithStatusOne)
{
    const std::string dir = scratch_dir();
    write_file(dir + "/in", text_bytes(1000));
    // Levels are read as typed: 1000 is not turned into 1 as blocktally does.
    for (const std::vector<std::string>& args : {std::vector<std::string>{"in", "8", "zstd", "1"},
                                                 {"in", "8", "LZ4", "1"},
                                                 {"in", "8", "zstdframe", "1000"},
                                                 {"in", "8", "snappy", "2"}}) {
        const CliResult r = run_peers_cli(args, dir);
        EXPECT_EQ(r.status, 1) << args[2];
        EXPECT_EQ(r.out, "File \"in\": size=1000; attempts=1;\n");
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
        EXPECT_EQ(r.err.find("read "), std::string::npos) << r.err;
    }
    // Checked once after the loop: none of the four runs may have created the log.
    EXPECT_NE(access((dir + "/log.txt").c_str(), F_OK), 0);
}

// A level is a whole number: an optional sign and digits, within 32 bits.
// Anything else is refused with one line that shows what was given, before
// the input is opened.
TEST(PeersCommandLine, LevelsThatAreNotWholeNumbersAreRefused)
{
    const std::string dir = scratch_dir();
    write_file(dir + "/in", text_bytes(1000));
    for (const char* level : {"x", "1x", "", "+", "-", "--1", " 3", "3 ", "0x10", "1.0", "1e3", "2147483648",
                              "-2147483649", "99999999999999999999", "3\x1b[2J"}) {
        SCOPED_TRACE(level);
        const CliResult r = run_peers_cli({"in", "8", "zstdframe", level}, dir);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
        EXPECT_NE(r.err.find("the level must be a whole number"), std::string::npos) << r.err;
        EXPECT_EQ(r.err.find('\x1b'), std::string::npos) << r.err;
    }
    const CliResult shown = run_peers_cli({"in", "8", "zstdframe", "3\x1b[2J"}, dir);
    EXPECT_NE(shown.err.find("not \"3\\x1b[2J\""), std::string::npos) << shown.err;
    EXPECT_NE(access((dir + "/log.txt").c_str(), F_OK), 0);
    // A sign and leading zeros are a whole number's; the log row has its value.
    for (const char* level : {"+3", "-1", "003", "-0"}) {
        SCOPED_TRACE(level);
        const CliResult r = run_peers_cli({"in", "8", "zstdframe", level}, dir);
        EXPECT_EQ(r.status, 0) << r.err;
    }
    const std::string log = read_text(dir + "/log.txt");
    EXPECT_EQ(log.substr(0, 6), "{  3, ") << log;
    EXPECT_NE(log.find("\n{ -1, "), std::string::npos) << log;
    EXPECT_NE(log.find("\n{  0, "), std::string::npos) << log;
}

// Every peer at its highest level and the largest block size, on a file of
// 100 bytes: its state follows the file, not the 1 GiB block.
TEST(PeersCommandLine, TheLargestBlockSizeOnATinyFileNeedsLittleMemory)
{
    const std::string dir = scratch_dir();
    write_file(dir + "/in", text_bytes(100));
    // Every peer at its highest level, which needs the most.
    for (const Descriptor* d : kPeerList) {
        SCOPED_TRACE(d->name);
        const CliResult r = run_peers_cli({"in", "1048576", d->name, std::to_string(d->levels.max)}, dir);
        ASSERT_EQ(r.status, 0) << r.err;
        const Report rep = parse_report(r.err);
        ASSERT_TRUE(rep.ok) << r.err;
        EXPECT_EQ(rep.block_size, 1u << 30);
        EXPECT_EQ(rep.restored_crc, rep.input_crc);
        EXPECT_LT(r.max_rss_kib, 100 * 1024);
    }
}

}  // namespace
