/*
 * Tests the command line from both ends: whole runs through run_cli, judged by exit status,
 * stdout, stderr and whether log.txt appears, and direct calls to the argument parsers, the codec
 * list and the regular-file helpers. Each test that touches files works in a directory from
 * scratch_dir and names its inputs relative to it when it runs the command. The refusal tests also
 * fix the order of the checks, since what is already on stdout shows how far a run got.
 */
#include "blocktally/entry.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>

#include "base/regular_file.h"
#include "driver/descriptor.h"
#include "support/run_cli.h"

namespace {

// Compared whole, so a change of wording, spacing or codec order fails the test. The codec lines
// have to agree with the descriptors: "supports level 1-22" is the summary in zstd's.
const char kExpectedUsage[] =
    "Blockwise compression benchmark version 0 [03.01.2020 16:09]. Written by Orrelwick.\n\n"
    "Usage:\n\n"
    "  blocktally <filename> <block_size_in_Kb> <codec_name> <level> [attempts]\n"
    "  blocktally corpus 8 zstd 22 -- run zstd -22 test using file named \"corpus\" and 8kb blocks\n\n"
    "  \"attempts\" is the number of interations for each test, smallest time among iterations is taken.\n"
    "  Its better to use >1 value to get stable speed estimations. Default is 1.\n\n"
    "  codec_name:\n"
    "  zstd -- supports level 1-22\n"
    "  zstddict -- same, but uses a prebuilt zstd --train dictionary\n"
    "  zstddate -- zstd with YYYY-MM-DD date preprocessor\n"
    "  ppmd -- ppmd_ox9, order=level+1\n"
    "  qlfc -- divsufsort+QLFC (BWT), level1=normal init, level2=memcpy init\n\n";

TEST(CommandLine, TooFewArgumentsPrintBannerAndUsage)
{
    const std::string dir = scratch_dir();
    // Three arguments are one short of the four required; only attempts may be left out.
    for (const auto& args : std::vector<std::vector<std::string>>{{}, {"f"}, {"f", "8", "zstd"}}) {
        const CliResult r = run_cli(args, dir);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, kExpectedUsage);
        EXPECT_EQ(r.err, "");
    }
    // A nonzero result from access means the file is not there: a run that stops at the usage text
    // leaves no log.
    EXPECT_NE(access((dir + "/log.txt").c_str(), F_OK), 0);
}

TEST(CommandLine, Conversions)
{
    struct Case {
        const char* arg;
        uint32_t block_bytes;
        int32_t level;
    };
    // Each string goes through both parsers, which treat bad input differently. A block size
    // outside 1 to 1048576 KiB, or one that is no number, becomes 8192 bytes; the largest, 1048576
    // KiB, is 2^30 bytes. For levels, text without a number gives 0, while a negative number or
    // one above 999 gives 1. Leading digits count, so "12x" is 12 in both.
    const Case cases[] = {
        {"0", 8192, 0},          {"-1", 8192, 1},   {"1048577", 8192, 1},
        {"1048576", 1u << 30, 1}, {"1", 1024, 1},   {"8", 8192, 8},
        {"abc", 8192, 0},        {"999", 999 * 1024, 999}, {"1000", 1000 * 1024, 1},
        {"-5", 8192, 1},         {"12x", 12 * 1024, 12},   {"", 8192, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(parse_block_size(c.arg), c.block_bytes) << c.arg;
        EXPECT_EQ(parse_level(c.arg), c.level) << c.arg;
    }
    // The descriptors' bound on a codec's levels is the command line's.
    EXPECT_EQ(parse_level(std::to_string(kCommandLineLevelMax).c_str()), kCommandLineLevelMax);
    // One past the bound falls to 1 and is not clamped to the bound.
    EXPECT_EQ(parse_level(std::to_string(kCommandLineLevelMax + 1).c_str()), 1);
    char prog[] = "bt", f[] = "f", b[] = "8", n[] = "zstd", l[] = "1";
    char three[] = "3", zero[] = "0", neg[] = "-1", junk[] = "x";
    char* four_args[] = {prog, f, b, n, l};
    // With argc 5 there is no attempts argument, so the default of 1 applies.
    EXPECT_EQ(parse_attempts(5, four_args), 1u);
    // Zero and text become 1, but -1 is kept as an unsigned value, 4294967295 attempts.
    for (auto [arg, want] : {std::pair<char*, uint32_t>{three, 3}, {zero, 1}, {neg, 0xFFFFFFFFu}, {junk, 1}}) {
        char* argv[] = {prog, f, b, n, l, arg};
        EXPECT_EQ(parse_attempts(6, argv), want) << arg;
    }
}

// The codecs and their reset rule are fixed: rebuild_each_block is 1 for
// ppmd, zstd and zstddate, 0 for zstddict, and the level's lowest bit for qlfc.
TEST(CommandLine, RebuildFlagPerCodec)
{
    const struct {
        const char* name;
        uint32_t at_level[4];  // levels 0 to 3
    } want[] = {
        {"zstd", {1, 1, 1, 1}}, {"zstddict", {0, 0, 0, 0}}, {"zstddate", {1, 1, 1, 1}},
        {"ppmd", {1, 1, 1, 1}}, {"qlfc", {0, 1, 0, 1}},
    };
    // Must stop the test on a mismatch, because the loop below indexes both lists with the same i.
    // The order of the codecs is checked too.
    ASSERT_EQ(kCodecList.count, std::size(want));
    for (size_t i = 0; i < std::size(want); ++i) {
        const Descriptor& d = *kCodecList.entries[i];
        EXPECT_STREQ(d.name, want[i].name);
        for (int32_t level = 0; level < 4; ++level)
            EXPECT_EQ(descriptor_rebuild_each_block(d, level), want[i].at_level[level]) << d.name << " " << level;
    }
    // 999 is odd, so its lowest bit asks for a rebuild.
    EXPECT_EQ(descriptor_rebuild_each_block(*find_descriptor(kCodecList, "qlfc"), 999), 1u);
}

TEST(CommandLine, MissingFileGivesStatusOneAndTheReason)
{
    const std::string dir = scratch_dir();
    const CliResult r = run_cli({"no-such-file", "8", "zstd", "1"}, dir);
    EXPECT_EQ(r.status, 1);
    // The file is opened before anything is printed, so stdout stays empty even though the codec
    // name is valid.
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "cannot open \"no-such-file\": No such file or directory\n");
    EXPECT_NE(access((dir + "/log.txt").c_str(), F_OK), 0);
}

TEST(CommandLine, UnknownOrWrongCaseCodecIsRefusedAfterTheFileLine)
{
    const std::string dir = scratch_dir();
    write_file(dir + "/in", text_bytes(1000));
    // A wrong case, a prefix, a name with a letter too many and an empty name: only an exact match
    // of the whole name selects a codec.
    for (const char* name : {"ZSTD", "zst", "zstddatex", ""}) {
        const CliResult r = run_cli({"in", "8", name, "1", "2"}, dir);
        EXPECT_EQ(r.status, 1) << name;
        // The file line is already out when the codec is looked up, and shows that the size and
        // the attempts were taken in.
        EXPECT_EQ(r.out, "File \"in\": size=1000; attempts=2;\n") << name;
        EXPECT_NE(r.err.find("unknown codec"), std::string::npos) << name;
    }
    EXPECT_NE(access((dir + "/log.txt").c_str(), F_OK), 0);
}

TEST(CommandLine, InputsThatCannotBeMeasuredAreRefused)
{
    const std::string dir = scratch_dir();
    ASSERT_EQ(mkdir((dir + "/adir").c_str(), 0755), 0);
    ASSERT_EQ(mkfifo((dir + "/fifo").c_str(), 0644), 0);
    for (const char* in : {"adir", "fifo"}) {
        // No writer to the FIFO: the open must not wait for one (a hang is
        // killed after a minute).
        const CliResult r = run_cli({in, "8", "zstd", "1"}, dir, false, "", 60);
        EXPECT_EQ(r.status, 1) << in;
        // The refusal comes before the file line, unlike that of an unknown codec.
        EXPECT_EQ(r.out, "") << in;
        EXPECT_NE(r.err.find("regular file"), std::string::npos) << in << ": " << r.err;
    }
    EXPECT_NE(access((dir + "/log.txt").c_str(), F_OK), 0);
}

// Both uses: a regular file opens (an append keeps what it holds, or
// creates it); a FIFO, a device or a directory is refused at once with what
// it is; nothing is left open.
TEST(RegularFile, OpensRegularFilesOnlyAndNeverWaits)
{
    const std::string dir = scratch_dir();
    write_file(dir + "/data", text_bytes(1234));
    ASSERT_EQ(mkfifo((dir + "/fifo").c_str(), 0644), 0);
    ASSERT_EQ(mkdir((dir + "/adir").c_str(), 0755), 0);

    RegularFile f;
    ASSERT_EQ(open_regular_file((dir + "/data").c_str(), FileUse::kRead, &f), FileCheck::kRegular);
    EXPECT_EQ(f.size, 1234u);
    char bytes[2000];
    EXPECT_EQ(read_exactly(f.fd, bytes, 4), nullptr);
    // Four bytes are already consumed, so 1230 remain of the 2000 asked for, and the read reports
    // the early end instead of a short count.
    EXPECT_STREQ(read_exactly(f.fd, bytes, sizeof bytes), "it ended early");
    close(f.fd);

    write_file(dir + "/log", Bytes{'o', 'l', 'd'});
    ASSERT_EQ(open_regular_file((dir + "/log").c_str(), FileUse::kAppend, &f), FileCheck::kRegular);
    // Moving to the start must not matter: in append mode each write goes to the end. Without it
    // "ab" would overwrite the first two bytes and leave "abd".
    EXPECT_EQ(lseek(f.fd, 0, SEEK_SET), 0);
    EXPECT_EQ(write(f.fd, "ab", 2), 2);
    close(f.fd);
    EXPECT_EQ(read_text(dir + "/log"), "oldab");
    // The file does not exist yet; appending creates it, whereas reading a missing one fails in
    // the table below.
    ASSERT_EQ(open_regular_file((dir + "/new").c_str(), FileUse::kAppend, &f), FileCheck::kRegular);
    close(f.fd);
    EXPECT_EQ(access((dir + "/new").c_str(), F_OK), 0);

    // The FIFO and the directory are tried for both uses, as reading and appending open them with
    // different flags. Only the missing file is kCannotOpen, with the system's reason; the others
    // exist and are named by their kind.
    const struct {
        std::string path;
        FileUse use;
        FileCheck check;
        const char* why;
    } refused[] = {
        {dir + "/fifo", FileUse::kRead, FileCheck::kNotRegular, "a FIFO"},
        {dir + "/fifo", FileUse::kAppend, FileCheck::kNotRegular, "a FIFO"},
        {"/dev/zero", FileUse::kRead, FileCheck::kNotRegular, "a character device"},
        {dir + "/adir", FileUse::kRead, FileCheck::kNotRegular, "a directory"},
        {dir + "/adir", FileUse::kAppend, FileCheck::kNotRegular, "a directory"},
        {"/dev/null", FileUse::kAppend, FileCheck::kNotRegular, "a character device"},
        {dir + "/missing", FileUse::kRead, FileCheck::kCannotOpen, "No such file or directory"},
    };
    for (const auto& r : refused) {
        SCOPED_TRACE(r.path);
        EXPECT_EQ(open_regular_file(r.path.c_str(), r.use, &f), r.check);
        EXPECT_STREQ(f.why, r.why);
        // On the first row f still holds the number of the descriptor closed above, so -1 shows
        // that a refusal overwrites it and leaves the caller nothing to close.
        EXPECT_EQ(f.fd, -1);
    }
}

}  // namespace
