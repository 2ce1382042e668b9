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
    EXPECT_EQ(log.rfind("{  1, ", 0), 0u) << log;
    EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1);
}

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
    EXPECT_NE(access((dir + "/log.txt").c_str(), F_OK), 0);
}

}  // namespace
