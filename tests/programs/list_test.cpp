// blocktally-peers --list and blocktally's BLOCKTALLY_LIST, as tools/sweep
// reads them: a header of column names, a row per codec and peer, the
// commit of the build in every row.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "driver/descriptor.h"
#include "support/run_cli.h"

namespace {

using Row = std::vector<std::string>;

std::vector<Row> table(const std::string& text)
{
    std::vector<Row> rows;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        EXPECT_NE(end, std::string::npos) << "a line without its end";
        if (end == std::string::npos)
            end = text.size();
        Row row;
        size_t cell = start;
        for (size_t tab; (tab = text.find('\t', cell)) < end; cell = tab + 1)
            row.push_back(text.substr(cell, tab - cell));
        row.push_back(text.substr(cell, end - cell));
        rows.push_back(row);
        start = end + 1;
    }
    return rows;
}

const Row kHeader = {"kind",          "name",          "level_min",   "level_max",      "level_usual",
                     "block_kib_min", "block_kib_max", "block_kib_powers_of_two", "dictionary_bytes",
                     "reset_odd",     "reset_even",    "library",     "library_version", "version_source",
                     "commit",        "levels"};

std::string cell(const Row& row, const char* column)
{
    for (size_t i = 0; i < kHeader.size() && i < row.size(); ++i)
        if (kHeader[i] == column)
            return row[i];
    return "?";
}

TEST(ProgramLists, EveryCodecAndPeerWithTheCommitOfTheBuild)
{
    const std::string dir = scratch_dir();
    const CliResult peers = run_peers_cli({"--list"}, dir);
    setenv("BLOCKTALLY_LIST", "1", 1);
    const CliResult codecs = run_cli({}, dir);
    unsetenv("BLOCKTALLY_LIST");
    ASSERT_EQ(peers.status, 0) << peers.err;
    ASSERT_EQ(codecs.status, 0) << codecs.err;
    EXPECT_EQ(peers.err + codecs.err, "");

    const std::vector<Row> all = table(peers.out), own = table(codecs.out);
    ASSERT_EQ(all.size(), 1 + kCodecList.count + kPeerList.count);
    ASSERT_EQ(own.size(), 1 + kCodecList.count);
    EXPECT_EQ(all[0], kHeader);
    EXPECT_EQ(own[0], kHeader);
    // blocktally's rows are the codec rows of blocktally-peers.
    for (size_t i = 1; i < own.size(); ++i)
        EXPECT_EQ(own[i], all[i]);

    const std::string commit = cell(all[1], "commit");
    const std::string hash = commit.substr(0, commit.find('-'));
    EXPECT_TRUE(commit == "unknown" || (hash.size() == 12 && hash.find_first_not_of("0123456789abcdef") ==
                                        std::string::npos && (commit == hash || commit == hash + "-dirty")))
        << commit;
    size_t i = 1;
    for (const auto& [kind, list] : {std::pair{"codec", &kCodecList}, {"peer", &kPeerList}})
        for (const Descriptor* d : *list) {
            const Row& row = all[i++];
            ASSERT_EQ(row.size(), kHeader.size()) << d->name;
            EXPECT_EQ(cell(row, "kind"), kind);
            EXPECT_EQ(cell(row, "name"), d->name);
            EXPECT_EQ(cell(row, "level_min"), std::to_string(d->levels.min)) << d->name;
            EXPECT_EQ(cell(row, "level_max"), std::to_string(d->levels.max)) << d->name;
            EXPECT_EQ(cell(row, "reset_odd"), descriptor_reset_form(*d, 1)) << d->name;
            EXPECT_EQ(cell(row, "reset_even"), descriptor_reset_form(*d, 2)) << d->name;
            EXPECT_EQ(cell(row, "commit"), commit) << d->name;
        }
    // What the sweep takes from here and the codecs fix.
    const Row& zstd = all[1];
    EXPECT_EQ(cell(zstd, "name"), "zstd");
    EXPECT_EQ(cell(zstd, "block_kib_max"), "128");
    EXPECT_EQ(cell(zstd, "block_kib_powers_of_two"), "yes");
    EXPECT_EQ(cell(all[2], "dictionary_bytes"), "112640");
    EXPECT_EQ(cell(all[5], "reset_odd") + " " + cell(all[5], "reset_even"), "inside-coding restore");
}

}  // namespace
