/*
 * Checks how text becomes a list of record lengths, and what each refusal says. A cut goes through
 * two steps: the parse judges the text against the block size and picks a form, then the make
 * works out the lengths for an input of a given size, and either step returns null or the
 * refusal's text. The first tests drive these calls directly on small inputs whose lengths can be
 * added up by hand. The index tests go through a fixture that writes an index file to a scratch
 * folder and runs both steps on it with a block size of 16.
 */
#include "driver/record_cut.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/run_cli.h"

namespace {

// Copies the lengths out, so they can still be compared after record_cut_free.
std::vector<uint32_t> lengths_of(const RecordCut& cut)
{
    return std::vector<uint32_t>(cut.lengths, cut.lengths + cut.records);
}

Bytes bytes_of(const std::string& s)
{
    return Bytes(s.begin(), s.end());
}

TEST(RecordCut, FormsAndTheirRefusals)
{
    struct Case {
        const char* text;
        CutForm form;      // when accepted
        const char* why;   // a piece of the refusal, or null
    };
    // Both ends of the range, 1 and 1024, are accepted, and their neighbours 0 and 1025 get the
    // range message. 99999999999 does not fit 32 bits and is refused as no cut at all. The form in
    // a refused row is not checked.
    const Case cases[] = {
        {nullptr, CutForm::kBlocks, nullptr},
        {"", CutForm::kBlocks, nullptr},
        {"lines", CutForm::kLines, nullptr},
        {"1", CutForm::kFixed, nullptr},
        {"1024", CutForm::kFixed, nullptr},
        {"index:some/file", CutForm::kIndex, nullptr},
        {"0", CutForm::kBlocks, "from 1 to the block size (1024 bytes)"},
        {"1025", CutForm::kBlocks, "from 1 to the block size (1024 bytes)"},
        {"99999999999", CutForm::kBlocks, "is not a record cut"},
        {"+5", CutForm::kBlocks, "is not a record cut"},
        {" 5", CutForm::kBlocks, "is not a record cut"},
        {"5k", CutForm::kBlocks, "is not a record cut"},
        {"Lines", CutForm::kBlocks, "is not a record cut"},
        {"files", CutForm::kBlocks, "is not a record cut"},
        {"index:", CutForm::kBlocks, "names no index file"},
    };
    for (const Case& c : cases) {
        RecordCut cut;
        const char* why = record_cut_parse(&cut, c.text, 1024);
        const std::string shown = c.text ? c.text : "(unset)";
        if (c.why == nullptr) {
            EXPECT_EQ(why, nullptr) << shown << ": " << why;
            EXPECT_EQ(cut.form, c.form) << shown;
        }
        else {
            // Has to stop the test here, as building a std::string from null is undefined.
            ASSERT_NE(why, nullptr) << shown;
            EXPECT_NE(std::string(why).find(c.why), std::string::npos) << shown << ": " << why;
            // rfind from position 0 can match only at the start, so this is a prefix check.
            EXPECT_EQ(std::string(why).rfind("BLOCKTALLY_RECORDS \"", 0), 0u) << why;
        }
    }
}

TEST(RecordCut, LinesKeepTheirNewlinesAndTheLastMayLackOne)
{
    // Empty lines, a line of exactly the block size, and no final newline.
    const std::string exact(15, 'x');
    // The newline counts towards a line's length: 15 x's and their newline make exactly 16, which
    // still fits. The lengths 3 + 1 + 1 + 16 + 3 add up to all 24 bytes.
    const Bytes input = bytes_of("ab\n\n\n" + exact + "\nend");
    RecordCut cut;
    ASSERT_EQ(record_cut_parse(&cut, "lines", 16), nullptr);
    ASSERT_EQ(record_cut_make(&cut, input.data(), static_cast<uint32_t>(input.size()), 16), nullptr);
    EXPECT_EQ(lengths_of(cut), (std::vector<uint32_t>{3, 1, 1, 16, 3}));
    EXPECT_EQ(cut.shortest, 1u);
    EXPECT_EQ(cut.longest, 16u);
    char line[200];
    record_cut_describe(cut, line, sizeof line);
    EXPECT_STREQ(line, "records \"lines\": 5 records, 1 to 16 bytes each");
    record_cut_free(&cut);

    // One byte over the block size names the line and where it starts.
    const Bytes over = bytes_of("ok\n" + exact + "x\n");
    // The first line takes bytes 0 to 2, so the second starts at byte 3, and 15 + 1 + 1 makes it
    // 17 bytes long.
    ASSERT_EQ(record_cut_parse(&cut, "lines", 16), nullptr);
    const char* why = record_cut_make(&cut, over.data(), static_cast<uint32_t>(over.size()), 16);
    ASSERT_NE(why, nullptr);
    EXPECT_STREQ(why, "BLOCKTALLY_RECORDS lines: line 2 (from byte 3) is 17 bytes, longer than the block size "
                      "(16 bytes)");
    record_cut_free(&cut);

    ASSERT_EQ(record_cut_parse(&cut, "lines", 16), nullptr);
    // With a count of 0 there is no record at all, rather than one empty record.
    ASSERT_EQ(record_cut_make(&cut, input.data(), 0, 16), nullptr);
    EXPECT_EQ(cut.records, 0u);
    record_cut_free(&cut);
}

TEST(RecordCut, FixedRecordsEndWithAShorterOne)
{
    struct Case {
        uint32_t count, n;
        uint64_t records;
        uint32_t shortest, longest;
    };
    // 10 bytes by 3 give 3, 3, 3 and 1. With 2 bytes by 3 the only record is the short one, so the
    // longest is 2 and not 3.
    for (const Case& c : {Case{10, 3, 4, 1, 3}, Case{9, 3, 3, 3, 3}, Case{2, 3, 1, 2, 2}, Case{0, 3, 0, 0, 0}}) {
        RecordCut cut;
        const std::string text = std::to_string(c.n);
        ASSERT_EQ(record_cut_parse(&cut, text.c_str(), 8), nullptr);
        // Null input will do, because fixed lengths follow from the count alone.
        ASSERT_EQ(record_cut_make(&cut, nullptr, c.count, 8), nullptr);
        EXPECT_EQ(cut.records, c.records) << c.count;
        EXPECT_EQ(cut.shortest, c.shortest) << c.count;
        EXPECT_EQ(cut.longest, c.longest) << c.count;
    }
}

// A new fixture object is built for each test, so tests share neither folder nor cut.
class RecordIndex : public testing::Test {
protected:
    std::string dir = scratch_dir();
    void TearDown() override { std::system(("rm -rf '" + dir + "'").c_str()); }

    // Null when the index is taken (its lengths in `got`), else the refusal
    // (kept in the fixture's cut, as long as the cut it belongs to).
    const char* cut_with(const std::string& path, uint32_t count, std::vector<uint32_t>* got = nullptr)
    {
        const std::string text = "index:" + path;
        kept_ = text;
        // A refused parse returns before anything is made and leaves `got` as it was.
        if (const char* why = record_cut_parse(&cut_, kept_.c_str(), 16))
            return why;
        const char* why = record_cut_make(&cut_, nullptr, count, 16);
        if (got != nullptr)
            *got = lengths_of(cut_);
        // The lengths are copied before this, while callers read the refusal after it, so its text
        // must outlast the free.
        record_cut_free(&cut_);
        return why;
    }
    const char* cut_text(const std::string& index, uint32_t count, std::vector<uint32_t>* got = nullptr)
    {
        write_file(dir + "/index", bytes_of(index));
        return cut_with(dir + "/index", count, got);
    }

private:
    // A member, so that the text given to the parse lives as long as cut_ does.
    std::string kept_;
    RecordCut cut_{};
};

TEST_F(RecordIndex, LinesEndedEitherWayAndTheLastNeedNone)
{
    // `got` still holds two lengths when the empty index is cut, so finding it empty shows that it
    // was replaced.
    std::vector<uint32_t> got;
    EXPECT_EQ(cut_text("3\n16\r\n1", 20, &got), nullptr);
    EXPECT_EQ(got, (std::vector<uint32_t>{3, 16, 1}));
    EXPECT_EQ(cut_text("16\n4\n", 20, &got), nullptr);
    EXPECT_EQ(got, (std::vector<uint32_t>{16, 4}));
    EXPECT_EQ(cut_text("", 0, &got), nullptr);
    EXPECT_TRUE(got.empty());
}

TEST_F(RecordIndex, RefusesWhatIsNotAnIndexOfTheInput)
{
    struct Case {
        const char* index;
        uint32_t count;
        const char* why;
    };
    // Several rows add up correctly apart from their one fault: 3 + 17 is the 20 given, and 3 + 5
    // is 8 around the empty line and the 0. The sum check alone would let those pass.
    const Case cases[] = {
        {"3\n4\n", 8, "the records add up to 7 bytes, the input has 8"},
        {"3\n4\n5\n", 8, "the records up to line 3 add up to 12 bytes, more than the input's 8"},
        {"3\nx4\n1\n", 8, "line 2 is not a length in bytes: \"x4\""},
        {"3\n\n5\n", 8, "line 2 is not a length in bytes: \"\""},
        {"3\n -5\n", 8, "line 2 is not a length in bytes: \" -5\""},
        {"3\n0\n5\n", 8, "line 2 is a record of 0 bytes"},
        {"3\n17\n", 20, "line 2 is a record of 17 bytes, longer than the block size (16 bytes)"},
        {"3\n123456789012345678901234567890\n", 8, "line 2 is not a length in bytes: \"12345678901234"},
    };
    for (const Case& c : cases) {
        const char* why = cut_text(c.index, c.count);
        ASSERT_NE(why, nullptr) << c.index;
        EXPECT_NE(std::string(why).find(c.why), std::string::npos) << why;
    }
}

TEST_F(RecordIndex, OpensOnlyRegularFilesWithoutBlocking)
{
    const char* why = cut_with(dir + "/missing", 8);
    ASSERT_NE(why, nullptr);
    EXPECT_NE(std::string(why).find("cannot be opened: No such file or directory"), std::string::npos) << why;
    // A name is printed with its control bytes escaped.
    why = cut_with(dir + "/\x1b]0;title\x07\n", 8);
    ASSERT_NE(why, nullptr);
    // Printed raw, these bytes would set a terminal's title and break the refusal over two lines.
    EXPECT_NE(std::string(why).find("/\\x1b]0;title\\x07\\x0a\" cannot be opened"), std::string::npos) << why;

    // A directory can be opened for reading, so a successful open does not prove a regular file.
    why = cut_with(dir, 8);
    ASSERT_NE(why, nullptr);
    EXPECT_NE(std::string(why).find("is a directory, not a regular file"), std::string::npos) << why;

    // A FIFO with no writer: an open that blocked would hang here.
    ASSERT_EQ(mkfifo((dir + "/fifo").c_str(), 0600), 0);
    why = cut_with(dir + "/fifo", 8);
    ASSERT_NE(why, nullptr);
    EXPECT_NE(std::string(why).find("is a FIFO, not a regular file"), std::string::npos) << why;

    // Larger than an index of the input can be: refused before it is read.
    why = cut_text(std::string(100, '1'), 3);
    ASSERT_NE(why, nullptr);
    // The 100 digits are no valid length either, so getting this message shows that the size is
    // checked first. Three records of 1 byte need at most 9 bytes, even with "\r\n" after each.
    EXPECT_NE(std::string(why).find("is 100 bytes, more than an index of a 3-byte input can hold"),
              std::string::npos)
        << why;
}

}  // namespace
