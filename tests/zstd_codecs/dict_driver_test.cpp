#include "zstd_codecs/dict_driver.h"
#include "zstd_codecs/dictionary.h"

#include <sys/time.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#define ZDICT_STATIC_LINKING_ONLY
#include <zdict.h>

#include "base/progress.h"
#include "support/dictionaries.h"
#include "support/run_cli.h"
#include "support/test_data.h"
#include "zstd_codecs/dictionary.h"
#include "zstd_codecs/zstd_driver.h"
#include "zstd_reference.h"

namespace {

constexpr uint32_t kKiB = 1024;

uint32_t le32(const unsigned char* p)
{
    return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

// Runs the codec as the entry function does (restore before every block).
FrameResult run_dict(const Bytes& data, uint32_t block_size, int32_t level, uint32_t rebuild = 0)
{
    return run_frame_on(data, block_size, level, rebuild, kZstdDictHooks);
}

TEST(BuiltinDictionary, HasTheExpectedSizeMagicIdAndTables)
{
    ASSERT_EQ(builtin_dictionary_size, kBuiltinDictionarySize);
    EXPECT_EQ(le32(builtin_dictionary), kDictionaryMagic);
    EXPECT_EQ(le32(builtin_dictionary + 4), kBuiltinDictionaryId);
    EXPECT_EQ(ZDICT_getDictID(builtin_dictionary, builtin_dictionary_size), kBuiltinDictionaryId);
#if ZSTD_VERSION_NUMBER >= 10500
    // The entropy tables parse, and end with the repeat offsets 1, 4, 8.
    const size_t header = ZDICT_getDictHeaderSize(builtin_dictionary, builtin_dictionary_size);
    ASSERT_FALSE(ZSTD_isError(header));
    ASSERT_LT(header, builtin_dictionary_size);
    EXPECT_EQ(le32(builtin_dictionary + header - 12), 1u);
    EXPECT_EQ(le32(builtin_dictionary + header - 8), 4u);
    EXPECT_EQ(le32(builtin_dictionary + header - 4), 8u);
#endif
}

TEST(ZstdDictDriver, RoundTripsEverySupportedBlockSizeAtLevels1_3_19_22)
{
    // At least two full blocks and a shorter last one at every size.
    const Bytes whole = sample_bytes(2 * 128 * kKiB + 777);
    const std::vector<NamedInput> mix = varied_inputs(10 * kKiB);
    for (uint32_t bs = kKiB; bs <= 128 * kKiB; bs *= 2)
        for (const int32_t level : {1, 3, 19, 22}) {
            SCOPED_TRACE("block " + std::to_string(bs) + ", level " + std::to_string(level));
            const size_t n = std::max(80 * kKiB, 2 * bs) + 777;
            const Bytes sample(whole.begin(), whole.begin() + static_cast<long>(n));
            const FrameResult s = run_dict(sample, bs, level);
            ASSERT_EQ(s.rc, kRunComplete) << s.err;
            EXPECT_TRUE(s.restored == sample) << "sample";
            for (const NamedInput& in : mix) {
                const FrameResult r = run_dict(in.bytes, bs, level);
                ASSERT_EQ(r.rc, kRunComplete) << r.err;
                EXPECT_TRUE(r.restored == in.bytes) << in.name;
            }
        }
}

// Records are what the library writes from a context freshly begun with the
// dictionary and the logs set from the block size, in every build: the
// restore brings back exactly that state, for full and shorter blocks.
TEST(ZstdDictDriver, RecordsMatchAContextFreshlyBegunWithTheDictionary)
{
    const Bytes sample = sample_bytes(300 * kKiB);
    for (const uint32_t bs : {kKiB, 8 * kKiB, 128 * kKiB})
        for (const int32_t level : {1, 3, 19}) {
            SCOPED_TRACE("block " + std::to_string(bs) + ", level " + std::to_string(level));
            const Bytes data(sample.begin(), sample.begin() + static_cast<long>(2 * bs + bs / 2 + 3));
            const FrameResult r = run_dict(data, bs, level);
            ASSERT_EQ(r.rc, kRunComplete) << r.err;
            const std::vector<Bytes> records = split_records(r.compressed);
            ASSERT_EQ(records.size(), 3u);
            for (size_t i = 0; i < 3; ++i) {
                const size_t end = std::min(data.size(), (i + 1) * bs);
                const Bytes block(data.begin() + static_cast<long>(i * bs), data.begin() + static_cast<long>(end));
                EXPECT_TRUE(records[i] ==
                            reference_body(block, bs, level, true, builtin_dictionary, builtin_dictionary_size))
                    << "record " << i;
            }
            EXPECT_TRUE(r.restored == data);
            // Rebuilding before every block (dictionary loaded each time) agrees.
            const FrameResult rebuilt = run_dict(data, bs, level, 1);
            ASSERT_EQ(rebuilt.rc, kRunComplete);
            EXPECT_TRUE(rebuilt.compressed == r.compressed);
        }
}

// No block sees another: the same block anywhere in the input gives the
// same record, and each decodes on its own.
TEST(ZstdDictDriver, SameBlockAnywhereGivesTheSameRecord)
{
    const uint32_t bs = 4 * kKiB;
    const Bytes a = sample_bytes(bs);
    const Bytes other = text_bytes(bs, 3);
    Bytes data;
    for (const Bytes* part : {&a, &other, &a, &a, &other, &a})
        data.insert(data.end(), part->begin(), part->end());
    const FrameResult r = run_dict(data, bs, 3);
    ASSERT_EQ(r.rc, kRunComplete) << r.err;
    const std::vector<Bytes> records = split_records(r.compressed);
    ASSERT_EQ(records.size(), 6u);
    EXPECT_EQ(records[0][0], kZstdMethodBlock);
    for (const size_t i : {2, 3, 5})
        EXPECT_TRUE(records[i] == records[0]) << "record " << i;
    EXPECT_TRUE(records[4] == records[1]);
    EXPECT_TRUE(r.restored == data);
}

// A block that the dictionary does not help is stored and copied back, and
// blocks after it still decode from the restored dictionary state.
TEST(ZstdDictDriver, StoresWhatDoesNotShrink)
{
    const uint32_t bs = 8 * kKiB;
    Bytes data = random_bytes(bs, 21);
    const Bytes text = sample_bytes(bs + 100);
    data.insert(data.end(), text.begin(), text.end());
    const FrameResult r = run_dict(data, bs, 3);
    ASSERT_EQ(r.rc, kRunComplete) << r.err;
    const std::vector<Bytes> records = split_records(r.compressed);
    ASSERT_EQ(records.size(), 3u);
    EXPECT_EQ(records[0][0], kMethodStored);
    EXPECT_EQ(records[0].size(), bs + 1);
    EXPECT_EQ(records[1][0], kZstdMethodBlock);
    EXPECT_TRUE(r.restored == data);
}

TEST(ZstdDictDriver, ADictionaryFromTheEnvironmentReplacesTheBuiltInOne)
{
    const std::string dir = scratch_dir();
    const Bytes dict = trained_dictionary(8 * kKiB);
    ASSERT_GT(dict.size(), 1000u);
    write_file(dir + "/dict", dict);
    const Bytes data = text_bytes(40 * kKiB, 5);

    const FrameResult builtin = run_dict(data, 4 * kKiB, 3);
    ASSERT_EQ(builtin.rc, kRunComplete) << builtin.err;
    EXPECT_EQ(builtin.err.find("dictionary"), std::string::npos) << builtin.err;
    {
        DictionaryVariable var(dir + "/dict");
        const FrameResult own = run_dict(data, 4 * kKiB, 3);
        ASSERT_EQ(own.rc, kRunComplete) << own.err;
        EXPECT_TRUE(own.restored == data);
        // Named before the report lines, with its size and ID.
        const std::string line = "dictionary \"" + dir + "/dict\": " + std::to_string(dict.size()) + " bytes, ID " +
                                 std::to_string(ZDICT_getDictID(dict.data(), dict.size())) + "\n";
        EXPECT_EQ(own.err.rfind(line, 0), 0u) << own.err;
        // Trained on text like this, it codes it in fewer bytes than the built-in one.
        EXPECT_NE(own.compressed, builtin.compressed);
        EXPECT_LT(own.compressed.size(), builtin.compressed.size());
    }
    // Without the variable, the built-in dictionary's records again.
    const FrameResult again = run_dict(data, 4 * kKiB, 3);
    ASSERT_EQ(again.rc, kRunComplete) << again.err;
    EXPECT_TRUE(again.compressed == builtin.compressed);
}

TEST(ZstdDictDriver, AFileThatIsNotADictionaryIsRefused)
{
    const std::string dir = scratch_dir();
    write_file(dir + "/in", text_bytes(5000));
    const Bytes dict = trained_dictionary(8 * kKiB);
    write_file(dir + "/text", text_bytes(9000));                                    // raw content
    write_file(dir + "/cut", Bytes(dict.begin(), dict.begin() + 40));              // tables cut short
    write_file(dir + "/empty", {});
    for (const char* name : {"text", "cut", "empty", "missing"}) {
        SCOPED_TRACE(name);
        DictionaryVariable var(dir + "/" + name);
        const CliResult r = run_cli({"in", "4", "zstddict", "3"}, dir);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
        EXPECT_EQ(r.err.rfind(std::string("zstddict: BLOCKTALLY_DICTIONARY \"") + dir + "/" + name + "\" ", 0), 0u)
            << r.err;
        EXPECT_EQ(r.err.find("read "), std::string::npos) << r.err;
        EXPECT_EQ(read_text(dir + "/log.txt"), "");
    }
}

// Reading and loading a dictionary of the user's, which can take long, say
// so on a terminal, in a line redrawn in place and gone from the final
// screen. (Off a terminal the timer is never armed, as for the progress line.)
TEST(ZstdDictDriver, ALongDictionaryLoadSaysSoOnATerminal)
{
    std::string why;
    if (!pseudo_terminal_available(&why))
        GTEST_SKIP() << why;
    const std::string dir = scratch_dir();
    const Bytes dict(builtin_dictionary, builtin_dictionary + builtin_dictionary_size);
    // A path of its own, so that the dictionary is read anew.
    write_file(dir + "/slow.dict", dict);
    DictionaryVariable var(dir + "/slow.dict");
    slow_step_timer = ticking_timer;
    const FrameResult tty = run_frame_on_terminal(text_bytes(20000), 4 * kKiB, 19, 0, kZstdDictHooks, 1, "zstddict");
    slow_step_timer = setitimer;
    ASSERT_EQ(tty.rc, kRunComplete) << tty.err;
    // Each line erased as its step ends (the first cut to the terminal's width).
    const size_t reading = tty.err.find("\r\033[Kreading the dictionary \"" + dir);
    ASSERT_NE(reading, std::string::npos) << tty.err;
    EXPECT_EQ(tty.err.find(", 0:01 elapsed\r\033[K", reading), tty.err.find(", ", reading)) << tty.err;
    const std::string loading =
        "\r\033[Kzstddict: loading the dictionary (" + std::to_string(dict.size()) + " bytes), 0:01 elapsed\r\033[K";
    EXPECT_NE(tty.err.find(loading), std::string::npos) << tty.err;
    for (const std::string& shown : terminal_screen(tty.err))
        EXPECT_EQ(shown.find("elapsed"), std::string::npos) << shown;
}

}  // namespace
