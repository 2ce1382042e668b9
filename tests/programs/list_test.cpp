// blocktally-peers --list and blocktally's BLOCKTALLY_LIST, as tools/sweep
// reads them: a header of column names, a row per codec and peer, the
// commit of the build in every row.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "driver/descriptor.h"
#include "support/run_cli.h"

namespace {

using Row = std::vector<std::string>;

// Splits tab-separated text into rows. Every line must end in a newline; one that does not is
// reported as a failure and still taken, so the caller sees its cells. Empty text gives no rows.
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
        // A tab beyond this line's end, or none at all (npos), ends the loop. Empty cells are
        // kept: "a", two tabs and "b" give three cells, so later columns do not shift.
        for (size_t tab; (tab = text.find('\t', cell)) < end; cell = tab + 1)
            row.push_back(text.substr(cell, tab - cell));
        row.push_back(text.substr(cell, end - cell));
        rows.push_back(row);
        start = end + 1;
    }
    return rows;
}

// Both the expected first line of the lists and the index by which cell() finds a column, so the
// order here must be that of the programs.
const Row kHeader = {"kind",          "name",          "level_min",   "level_max",      "level_usual",
                     "block_kib_min", "block_kib_max", "block_kib_powers_of_two", "dictionary_bytes",
                     "reset_odd",     "reset_even",    "library",     "library_version", "version_source",
                     "commit",        "framing",       "partner",     "sweep_levels",   "train_levels",
                     "dictionary_max_bytes",           "levels"};

// Gives "?" for an unknown column or a row too short to hold it, so a comparison fails with a
// readable value instead of reading past the row.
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
    // blocktally is asked through the environment and runs without arguments. The variable is
    // unset right after, or later runs from this process would print the list too.
    setenv("BLOCKTALLY_LIST", "1", 1);
    const CliResult codecs = run_cli({}, dir);
    unsetenv("BLOCKTALLY_LIST");
    ASSERT_EQ(peers.status, 0) << peers.err;
    ASSERT_EQ(codecs.status, 0) << codecs.err;
    EXPECT_EQ(peers.err + codecs.err, "");

    const std::vector<Row> all = table(peers.out), own = table(codecs.out);
    // Asserted, not expected, because the rows are indexed without checks below. The peers program
    // lists the codecs first and then the peers, under one header.
    ASSERT_EQ(all.size(), 1 + kCodecList.count + kPeerList.count);
    ASSERT_EQ(own.size(), 1 + kCodecList.count);
    EXPECT_EQ(all[0], kHeader);
    EXPECT_EQ(own[0], kHeader);
    // blocktally's rows are the codec rows of blocktally-peers.
    for (size_t i = 1; i < own.size(); ++i)
        EXPECT_EQ(own[i], all[i]);

    const std::string commit = cell(all[1], "commit");
    // The part before a dash, or the whole text if there is none: "0123456789ab-dirty" gives the
    // 12 digits "0123456789ab". Only the suffix "-dirty" is accepted after them.
    const std::string hash = commit.substr(0, commit.find('-'));
    EXPECT_TRUE(commit == "unknown" || (hash.size() == 12 && hash.find_first_not_of("0123456789abcdef") ==
                                        std::string::npos && (commit == hash || commit == hash + "-dirty")))
        << commit;
    // Starts past the header and runs on through both lists, so rows must come in the order of the
    // descriptors, codecs before peers.
    size_t i = 1;
    for (const auto& [kind, list] : {std::pair{"codec", &kCodecList}, {"peer", &kPeerList}})
        for (const Descriptor* d : *list) {
            const Row& row = all[i++];
            ASSERT_EQ(row.size(), kHeader.size()) << d->name;
            EXPECT_EQ(cell(row, "kind"), kind);
            EXPECT_EQ(cell(row, "name"), d->name);
            EXPECT_EQ(cell(row, "level_min"), std::to_string(d->levels.min)) << d->name;
            EXPECT_EQ(cell(row, "level_max"), std::to_string(d->levels.max)) << d->name;
            // Levels 1 and 2 stand for all odd and all even ones, since a reset may depend on the
            // level's parity.
            EXPECT_EQ(cell(row, "reset_odd"), descriptor_reset_form(*d, 1)) << d->name;
            EXPECT_EQ(cell(row, "reset_even"), descriptor_reset_form(*d, 2)) << d->name;
            EXPECT_EQ(cell(row, "commit"), commit) << d->name;
        }
    // What the sweep takes from here and the codecs fix.
    const Row& zstd = all[1];
    // These rows are taken by position: the first, second and fifth codec. A codec put before them
    // in the list moves them.
    EXPECT_EQ(cell(zstd, "name"), "zstd");
    EXPECT_EQ(cell(zstd, "block_kib_max"), "128");
    EXPECT_EQ(cell(zstd, "block_kib_powers_of_two"), "yes");
    EXPECT_EQ(cell(all[2], "dictionary_bytes"), "112640");
    EXPECT_EQ(cell(all[5], "reset_odd") + " " + cell(all[5], "reset_even"), "inside-coding restore");
}

// Reads a comma-separated cell: "1,3,9,19" gives four levels, and "-", which stands for none,
// gives an empty list. An empty cell or a trailing comma makes std::stol throw, which fails the
// test.
std::vector<long> numbers(const std::string& cell)
{
    std::vector<long> v;
    if (cell == "-")
        return v;
    for (size_t at = 0; at <= cell.size();) {
        size_t end = cell.find(',', at);
        if (end == std::string::npos)
            end = cell.size();
        v.push_back(std::stol(cell.substr(at, end - at)));
        at = end + 1;
    }
    return v;
}

// The pointer leads into the caller's vector, so it holds only while that vector is unchanged;
// nullptr if no row has the name.
const Row* row_named(const std::vector<Row>& rows, const std::string& name)
{
    for (const Row& r : rows)
        if (cell(r, "name") == name)
            return &r;
    return nullptr;
}

// The facts a sweep plans with: the record framing, the partner without a
// dictionary, the levels of a default sweep and of a trained one, the
// largest dictionary.
TEST(ProgramLists, WhatASweepPlansWith)
{
    const CliResult peers = run_peers_cli({"--list"}, scratch_dir());
    ASSERT_EQ(peers.status, 0) << peers.err;
    std::vector<Row> rows = table(peers.out);
    ASSERT_FALSE(rows.empty());
    // The header goes first: its cells are names, which std::stol below would throw on, and
    // erasing later would invalidate pointers from row_named.
    rows.erase(rows.begin());
    struct Facts {
        const char *name, *framing, *partner, *sweep, *train, *dictionary_max;
    };
    // Values are kept as the text of the cells, with "-" for none. An entry missing from this
    // table is not noticed here; it meets only the general rules of the loop further down.
    const Facts expected[] = {
        {"zstd", "5", "-", "1,3,9,19", "1,3,9,19", "0"},
        {"zstddict", "5", "zstd", "1,3,9,19", "1,3,9,19", "2147483647"},
        {"zstddate", "5", "-", "1,3,9,19", "-", "0"},
        {"ppmd", "5", "-", "2,5,8", "-", "0"},
        {"qlfc", "4", "-", "1,2", "-", "0"},
        {"deflate", "5", "-", "6", "6", "0"},
        {"libdeflate", "5", "-", "-", "-", "0"},
        {"bzip2", "5", "-", "9", "-", "0"},
        {"xz", "5", "-", "1,6", "-", "0"},
        {"lz4", "5", "-", "1", "1", "0"},
        {"lz4hc", "5", "-", "-", "-", "0"},
        {"brotli", "5", "-", "1,5,11", "-", "0"},
        {"snappy", "5", "-", "-", "-", "0"},
        {"zstdframe", "5", "-", "1,3,19", "1,3,9,19", "0"},
        {"zstdframedict", "5", "zstdframe", "-", "1,3,9,19", "2147483647"},
        {"lzo", "5", "-", "1", "-", "0"},
        {"isal", "5", "-", "1", "-", "0"},
        {"lzf", "5", "-", "-", "-", "0"},
        {"zopfli", "5", "-", "-", "-", "0"},
        {"lz4frame", "5", "-", "1", "-", "0"},
        {"zstdmin", "5", "-", "3", "3", "0"},
        {"zstdmindict", "5", "zstdmin", "-", "3", "2147483647"},
        {"lz4dict", "5", "lz4", "-", "1", "65536"},
        {"deflatedict", "5", "deflate", "-", "6", "32768"},
    };
    for (const Facts& f : expected) {
        const Row* r = row_named(rows, f.name);
        ASSERT_NE(r, nullptr) << f.name;
        // The five cells are joined into one comparison, so a failure shows all the facts of the
        // entry at once.
        EXPECT_EQ(cell(*r, "framing") + " " + cell(*r, "partner") + " " + cell(*r, "sweep_levels") + " " +
                      cell(*r, "train_levels") + " " + cell(*r, "dictionary_max_bytes"),
                  std::string(f.framing) + " " + f.partner + " " + f.sweep + " " + f.train + " " +
                      f.dictionary_max)
            << f.name;
    }
    // Every entry: its levels within its range; a partner is an entry
    // without a dictionary, run at every level its dictionary entry trains.
    for (const Row& r : rows) {
        const std::string name = cell(r, "name");
        const long lo = std::stol(cell(r, "level_min")), hi = std::stol(cell(r, "level_max"));
        for (const char* column : {"sweep_levels", "train_levels"})
            for (long level : numbers(cell(r, column))) {
                EXPECT_TRUE(lo <= level && level <= hi) << name << " " << column << " " << level;
            }
        // The largest dictionary an entry takes and the size it is given must both be zero or both
        // be nonzero.
        const bool takes_one = cell(r, "dictionary_max_bytes") != "0";
        EXPECT_EQ(takes_one, cell(r, "dictionary_bytes") != "0") << name;
        if (cell(r, "partner") == "-")
            continue;
        EXPECT_TRUE(takes_one) << name;
        const Row* partner = row_named(rows, cell(r, "partner"));
        ASSERT_NE(partner, nullptr) << name;
        // A partner takes no dictionary, and an entry with a partner must take one, so no partner
        // can have a partner of its own.
        EXPECT_EQ(cell(*partner, "dictionary_max_bytes"), "0") << name;
        for (long level : numbers(cell(r, "train_levels"))) {
            // The partner's trained levels are searched, not its default sweep: zstdframedict
            // trains at 9, which zstdframe has among its trained levels but not among its swept
            // ones.
            const std::vector<long> beside = numbers(cell(*partner, "train_levels"));
            EXPECT_NE(std::find(beside.begin(), beside.end(), level), beside.end()) << name << " " << level;
        }
    }
}

}  // namespace
