// blocktally-peers --train-dictionary: a dictionary trained on records,
// measured by zstddict on other records of the same kind.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "support/run_cli.h"

namespace {

// CSV rows of a price series: date, two prices, a volume.
Bytes price_rows(size_t rows, uint32_t seed)
{
    // The header is a line too, so a file of n rows holds n + 1 lines. Cut at lines, 6000 rows
    // therefore count as 6001 samples and 2 rows as 3.
    std::string out = "date,open,close,volume\n";
    uint32_t x = seed;
    int price = 2500;
    for (size_t i = 0; i < rows; ++i) {
        // Unsigned arithmetic wraps, so the seed alone fixes every row.
        x = x * 1103515245u + 12345u;
        price += static_cast<int>((x >> 16) % 41) - 20;
        char row[96];
        // Every month has 31 days and every year 372, which needs no calendar: row 400 is dated
        // 1991-01-29. Prices are kept in hundredths, so 2500 prints as 25.00 and its close as
        // 25.07.
        std::snprintf(row, sizeof row, "%04zu-%02zu-%02zu,%d.%02d,%d.%02d,%u\n", 1990 + i / 372, 1 + i / 31 % 12,
                      1 + i % 31, price / 100, price % 100, (price + 7) / 100, (price + 7) % 100,
                      (x >> 8) % 90000 + 1000);
        out += row;
    }
    return Bytes(out.begin(), out.end());
}

// setenv changes the whole test process. The destructor also runs when a failed ASSERT returns
// early, so neither setting reaches the next test.
struct Variables {
    ~Variables()
    {
        unsetenv("BLOCKTALLY_RECORDS");
        unsetenv("BLOCKTALLY_DICTIONARY");
    }
};

double compressed_of(const CliResult& r)
{
    return parse_report(r.err).compressed;
}

TEST(TrainDictionary, ADictionaryTrainedOnRecordsShrinksOtherRecords)
{
    Variables scope;
    const std::string dir = scratch_dir();
    write_file(dir + "/train.csv", price_rows(6000, 1));
    // Another seed gives other prices and volumes than the training rows; the header and the dates
    // are shared.
    write_file(dir + "/measure.csv", price_rows(3000, 2));
    setenv("BLOCKTALLY_RECORDS", "lines", 1);
    const CliResult t = run_peers_cli({"--train-dictionary", dir + "/rows.dict", "2K", dir + "/train.csv", "1"}, dir);
    ASSERT_EQ(t.status, 0) << t.err;
    EXPECT_NE(t.err.find("trained \"" + dir + "/rows.dict\": 2048 bytes, ID "), std::string::npos) << t.err;
    EXPECT_NE(t.err.find("from 6001 samples of "), std::string::npos) << t.err;
    struct stat st;
    ASSERT_EQ(stat((dir + "/rows.dict").c_str(), &st), 0);
    EXPECT_EQ(st.st_size, 2048);

    // The plain run comes before the dictionary is set, while the record cut stays the same for
    // both runs.
    const CliResult plain = run_cli({"measure.csv", "1", "zstd", "3"}, dir);
    setenv("BLOCKTALLY_DICTIONARY", (dir + "/rows.dict").c_str(), 1);
    const CliResult with = run_cli({"measure.csv", "1", "zstddict", "3"}, dir);
    ASSERT_EQ(plain.status, 0) << plain.err;
    ASSERT_EQ(with.status, 0) << with.err;
    // The saving must exceed a fifth at the same level: against 100000 plain bytes, 80000 would
    // still fail.
    EXPECT_LT(compressed_of(with), 0.8 * compressed_of(plain)) << with.err << plain.err;
    std::system(("rm -rf '" + dir + "'").c_str());
}

TEST(TrainDictionary, TheTrainersWordsReachTheUser)
{
    Variables scope;
    const std::string dir = scratch_dir();
    write_file(dir + "/few.csv", price_rows(300, 3));
    write_file(dir + "/tiny.csv", price_rows(2, 3));
    setenv("BLOCKTALLY_RECORDS", "lines", 1);

    // Far too few bytes for the size asked: trained, with zstd's warning.
    CliResult r = run_peers_cli({"--train-dictionary", dir + "/a.dict", "16K", dir + "/few.csv", "1"}, dir);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("WARNING: The maximum dictionary size 16384 is too large"), std::string::npos) << r.err;

    // Too few samples to train at all: zstd's reason, status 1, no file.
    r = run_peers_cli({"--train-dictionary", dir + "/b.dict", "1K", dir + "/tiny.csv", "1"}, dir);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("cannot train a dictionary from 3 samples of "), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("zstd says \"Src size is incorrect\""), std::string::npos) << r.err;
    EXPECT_NE(access((dir + "/b.dict").c_str(), F_OK), 0);
    std::system(("rm -rf '" + dir + "'").c_str());
}

TEST(TrainDictionary, RefusesWhatItCannotTrainOn)
{
    Variables scope;
    const std::string dir = scratch_dir();
    write_file(dir + "/rows.csv", price_rows(100, 4));
    // Opening a FIFO for reading normally waits for a writer, and none comes here, so the refusal
    // has to be made without such a wait.
    ASSERT_EQ(mkfifo((dir + "/fifo").c_str(), 0600), 0);
    // args follow the option and the output name; a null records means that the variable is unset
    // for that case.
    struct Case {
        std::vector<std::string> args;
        const char* records;
        const char* why;
    };
    const Case cases[] = {
        {{"0", "rows.csv"}, nullptr, "the size must be a whole number of bytes"},
        {{"1x", "rows.csv"}, nullptr, "the size must be a whole number of bytes"},
        {{"1K", "missing.csv"}, nullptr, "cannot open \"missing.csv\": No such file or directory"},
        {{"1K", "fifo"}, nullptr, "\"fifo\" is a FIFO, not a regular file"},
        {{"1K", "."}, nullptr, "\".\" is a directory, not a regular file"},
        {{"1K", "rows.csv"}, "lines?", "BLOCKTALLY_RECORDS \"lines?\" is not a record cut"},
        {{"1K", "rows.csv", "0"}, nullptr, "SAMPLE_KIB must be from 1 to 1048576"},
    };
    for (const Case& c : cases) {
        // The variable outlives an iteration, so each case sets or clears it. Otherwise the
        // "lines?" of one case would still be there for the SAMPLE_KIB case after it.
        if (c.records)
            setenv("BLOCKTALLY_RECORDS", c.records, 1);
        else
            unsetenv("BLOCKTALLY_RECORDS");
        std::vector<std::string> args = {"--train-dictionary", "out.dict"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const CliResult r = run_peers_cli(args, dir);
        EXPECT_EQ(r.status, 1) << c.why;
        // One newline means the user gets a single line of explanation.
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
        EXPECT_NE(r.err.find(c.why), std::string::npos) << r.err;
    }
    // All cases name the same output, so one check after the loop shows that no refusal left a
    // file behind.
    EXPECT_NE(access((dir + "/out.dict").c_str(), F_OK), 0);
    std::system(("rm -rf '" + dir + "'").c_str());
}

}  // namespace
