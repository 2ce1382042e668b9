// BLOCKTALLY_DETAILS through the real programs: the same lines and log row
// as without it (times aside), a file naming what ran and with what, and
// refusals that leave the log alone.
#include <sys/stat.h>
#include <unistd.h>

#include <brotli/encode.h>
#include <bzlib.h>
#include <libdeflate.h>
#include <lz4.h>
#include <lzma.h>
#include <isa-l.h>
#include <lzo1x.h>
#include <snappy-stubs-public.h>
#include <zlib.h>
#include <zstd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <algorithm>
#include <cctype>
#include <string>

#include "common/build_info.h"
#include "driver/descriptor.h"
#include "support/run_cli.h"

namespace {

// Sets the variable for the object's lifetime, so only runs started in its scope see it, and a
// failed ASSERT that leaves the scope still unsets it. The destructor removes the variable instead
// of putting back an earlier value, so two of these must not overlap.
struct DetailsVariable {
    explicit DetailsVariable(const std::string& path) { setenv("BLOCKTALLY_DETAILS", path.c_str(), 1); }
    ~DetailsVariable() { unsetenv("BLOCKTALLY_DETAILS"); }
};

// The report lines with their times and speeds as "#": every number that
// ends in "s" ("time=0.012s", "455.8MB/s").
std::string untimed(const std::string& text)
{
    std::string out;
    // Each turn takes either a whole run of digits and dots or one other character. In
    // "time=0.012s" the run "0.012" is followed by "s" and becomes "#", giving "time=#s";
    // "455.8MB/s" gives "#MB/s"; in "300000 bytes" the number stays, so counts are still compared.
    for (size_t i = 0; i < text.size();) {
        size_t j = i;
        while (j < text.size() && (std::isdigit(static_cast<unsigned char>(text[j])) || text[j] == '.'))
            ++j;
        const bool timed = j > i && (text.compare(j, 1, "s") == 0 || text.compare(j, 4, "MB/s") == 0);
        out += timed ? std::string("#") : text.substr(i, j > i ? j - i : 1);
        i = j > i ? j : i + 1;
    }
    return out;
}

// A log row's level and compressed size: "{ 30, 882105,".
std::string untimed_row(const std::string& row)
{
    // Cuts before the second comma: "{ 30, 882105, ..." leaves "{ 30, 882105". With fewer than two
    // commas find gives npos and the whole row is kept.
    const size_t second = row.find(',', row.find(',') + 1);
    return row.substr(0, second);
}

bool has_passes(const std::string& json, const std::string& key, int passes)
{
    // The quote before the key matters: without it "compress_ns" would also be found inside
    // "decompress_ns".
    const size_t at = json.find("\"" + key + "\": [");
    if (at == std::string::npos)
        return false;
    const size_t end = json.find(']', at);
    const std::string list = json.substr(at, end - at);
    // A flat list of n numbers holds n - 1 commas: "[812, 790]" has one, so two passes. An empty
    // list would count as one pass.
    return std::count(list.begin(), list.end(), ',') == passes - 1;
}

// "key": value as the details file writes it.
std::string field(const std::string& key, const std::string& value)
{
    return "\"" + key + "\": " + value;
}

std::string quoted(const std::string& s)
{
    // Nothing is escaped, so this fits only text without quotes or backslashes.
    return "\"" + s + "\"";
}

// The tests look for this text as a substring, so the order of the three fields and the single
// spaces must be those of the details file.
std::string library(const std::string& name, const std::string& version, const char* source)
{
    return "{" + field("name", quoted(name)) + ", " + field("version", quoted(version)) + ", " +
           field("source", quoted(source)) + "}";
}

TEST(RunDetailsFile, ChangesNoLineAndNamesWhatRanWithWhat)
{
    const std::string dir = scratch_dir();
    write_file(dir + "/in", sample_bytes(300000));
    // 4 KiB blocks, level 30, two attempts. 300000 bytes are 73 blocks of 4096 (299008) and one of
    // 992, hence the 74 blocks expected below; level 30 is expected to run as 22.
    const std::vector<std::string> args = {"in", "4", "zstd", "30", "2"};
    const CliResult plain = run_cli(args, dir);
    CliResult detailed;
    {
        // Same arguments and same directory as the plain run, so the variable is the one
        // difference and both rows land in one log.
        DetailsVariable details(dir + "/details.json");
        detailed = run_cli(args, dir);
    }
    ASSERT_EQ(plain.status, 0) << plain.err;
    ASSERT_EQ(detailed.status, 0) << detailed.err;
    EXPECT_EQ(detailed.out, plain.out);
    EXPECT_EQ(untimed(detailed.err), untimed(plain.err));
    const std::string log = read_text(dir + "/log.txt");
    // The first newline ends the plain run's row, and what follows is the detailed run's. If the
    // second run logged nothing, the text after the newline would be empty and the comparison
    // would fail.
    const size_t row = log.find('\n');
    ASSERT_NE(row, std::string::npos);
    EXPECT_EQ(untimed_row(log.substr(row + 1)), untimed_row(log.substr(0, row + 1)));

    const std::string json = read_text(dir + "/details.json");
    // Each field is searched for on its own, so the order of fields in the file is free, but their
    // spelling is not. A build without a known commit must write null, not the string "unknown".
    for (const std::string& want :
         {field("program", "\"blocktally\""), field("level_given", "\"30\""), field("level", "30"),
          field("level_used", "22"), field("block_size", "4096"), field("attempts", "2"),
          field("input_bytes", "300000"), field("blocks", "74"), field("reset", "\"rebuild\""),
          field("cut", "{\"form\": \"blocks\"}"), field("commit", std::string(kBuildCommit) == "unknown" ? "null" : quoted(kBuildCommit)),
          library("zstd", ZSTD_versionString(), "run-time"), field("warm_cache", "true")})
        EXPECT_NE(json.find(want), std::string::npos) << want << "\n" << json;
    // Two timed passes a phase, each kept.
    EXPECT_TRUE(has_passes(json, "compress_ns", 2)) << json;
    EXPECT_TRUE(has_passes(json, "decompress_ns", 2)) << json;
    std::system(("rm -rf '" + dir + "'").c_str());
}

TEST(RunDetailsFile, ThePeersLibrariesAreThoseTheLibrariesReport)
{
    char brotli[32];
    const uint32_t v = BrotliEncoderVersion();
    // Brotli packs its version as 8 bits of major and 12 each of minor and patch: 0x01001000
    // prints as 1.1.0.
    std::snprintf(brotli, sizeof brotli, "%u.%u.%u", v >> 24, (v >> 12) & 0xFFF, v & 0xFFF);
    // These are macros from the header, fixed when the test is built, which is why the source
    // expected for snappy is "compiled-against" and not "run-time".
    const std::string snappy = std::to_string(SNAPPY_MAJOR) + "." + std::to_string(SNAPPY_MINOR) + "." +
                               std::to_string(SNAPPY_PATCHLEVEL);
    const std::string dir = scratch_dir();
    write_file(dir + "/in", text_bytes(5000));
    DetailsVariable details(dir + "/details.json");
    const CliResult r = run_peers_cli({"in", "1", "snappy", "1"}, dir);
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string json = read_text(dir + "/details.json");
    // Only snappy runs, yet the file must name the libraries of the other peers too. The expected
    // note has no closing quote, so it matches any note that begins with these words.
    for (const std::string& want :
         {library("zlib", zlibVersion(), "run-time"), library("libdeflate", LIBDEFLATE_VERSION_STRING, "compiled-against"),
          library("bzip2", BZ2_bzlibVersion(), "run-time"), library("liblzma", lzma_version_string(), "run-time"),
          library("lz4", LZ4_versionString(), "run-time"), library("brotli", brotli, "run-time"),
          library("snappy", snappy, "compiled-against"), library("zstd", ZSTD_versionString(), "run-time"),
          library("lzo", lzo_version_string(), "run-time"),
          library("liblzf", find_descriptor(kPeerList, "lzf")->library.version(), "package"),
          library("zopfli", find_descriptor(kPeerList, "zopfli")->library.version(), "package"),
          library("isa-l", std::to_string(ISAL_MAJOR_VERSION) + "." + std::to_string(ISAL_MINOR_VERSION) + "." +
                               std::to_string(ISAL_PATCH_VERSION), "compiled-against"),
          field("program", "\"blocktally-peers\""), field("kind", "\"peer\""), field("reset", "\"inside-coding\""),
          field("reset_p50_ns", "null"), field("note", "\"snappy takes no allocator")})
        EXPECT_NE(json.find(want), std::string::npos) << want << "\n" << json;
    std::system(("rm -rf '" + dir + "'").c_str());
}

TEST(RunDetailsFile, APathThatCannotBeWrittenRefusesTheRunBeforeAnythingIsMeasured)
{
    const std::string dir = scratch_dir();
    write_file(dir + "/in", text_bytes(5000));
    // Four ways to fail: the path is a directory, its parent does not exist, its parent is a
    // regular file, and a device that opens but fails each write with no space left. The last is
    // caught only by a program that writes before it measures.
    const std::string paths[] = {dir, dir + "/missing/details.json", dir + "/in/details.json", "/dev/full"};
    for (const std::string& path : paths) {
        DetailsVariable details(path);
        const CliResult r = run_cli({"in", "1", "zstd", "3"}, dir);
        EXPECT_EQ(r.status, 1) << path;
        // rfind with position 0 matches only at the start, so the line must begin with this text;
        // the system's reason after it is left open. The single newline checked next rules out any
        // report line.
        EXPECT_EQ(r.err.rfind("zstd: BLOCKTALLY_DETAILS \"" + path + "\" cannot be written: ", 0), 0u) << r.err;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
        EXPECT_NE(access((dir + "/log.txt").c_str(), F_OK), 0) << path;
    }
    // The device must still be a character device after the refusal: a program that removed the
    // path or renamed a file over it would have replaced it.
    struct stat st;
    EXPECT_EQ(stat("/dev/full", &st), 0);
    EXPECT_TRUE(S_ISCHR(st.st_mode));
    std::system(("rm -rf '" + dir + "'").c_str());
}

}  // namespace
