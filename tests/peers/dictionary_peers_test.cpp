// The peers that take a raw-content dictionary (lz4dict, deflatedict): the
// content they take from each kind of file, records that decode only with
// their own dictionary, and the files they refuse.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "driver/descriptor.h"
#include "driver/state_arena.h"
#include "peers/peer_arena.h"
#include "support/dictionaries.h"
#include "support/run_cli.h"
#include "zstd_codecs/dictionary.h"

#include <zdict.h>

namespace {

const Descriptor& peer_named(const char* name)
{
    const Descriptor* d = find_descriptor(kPeerList, name);
    EXPECT_NE(d, nullptr) << name;
    return d != nullptr ? *d : **kPeerList.begin();
}

class DictionaryPeer : public testing::TestWithParam<const char*> {
protected:
    const Descriptor& d() const { return peer_named(GetParam()); }
    int32_t level() const { return d().levels.usual; }
    FrameResult run(const Bytes& data, const std::string& dictionary) const
    {
        DictionaryVariable v(dictionary);
        return run_descriptor_on(data, 1024, level(), d());
    }
};

// A zstd dictionary's content section.
Bytes content_of(const Bytes& zstd_dictionary)
{
    const size_t header = ZDICT_getDictHeaderSize(zstd_dictionary.data(), zstd_dictionary.size());
    EXPECT_FALSE(ZDICT_isError(header));
    return Bytes(zstd_dictionary.begin() + static_cast<long>(header), zstd_dictionary.end());
}

// A zstd dictionary's content section, the same bytes as a raw file, and
// (without the variable) the built-in's last bytes up to the peer's limit
// as a raw file: the same records, and better than another dictionary.
TEST_P(DictionaryPeer, TakesTheContentOfEachKindOfFile)
{
    const std::string dir = scratch_dir();
    const Bytes zstd = trained_dictionary(8192), content = content_of(zstd);
    write_file(dir + "/zstd.dict", zstd);
    write_file(dir + "/content", content);
    const Bytes builtin(builtin_dictionary, builtin_dictionary + builtin_dictionary_size);
    const Bytes builtin_content = content_of(builtin);
    ASSERT_GE(builtin_content.size(), d().dictionary_bytes);
    write_file(dir + "/builtin-tail",
               Bytes(builtin_content.end() - static_cast<long>(d().dictionary_bytes), builtin_content.end()));
    const Bytes data = text_bytes(12 * 1024, 3);

    const FrameResult from_zstd = run(data, dir + "/zstd.dict"), from_raw = run(data, dir + "/content");
    ASSERT_EQ(from_zstd.rc, kRunComplete) << from_zstd.err;
    ASSERT_EQ(from_raw.rc, kRunComplete) << from_raw.err;
    EXPECT_TRUE(from_zstd.restored == data);
    EXPECT_TRUE(from_zstd.compressed == from_raw.compressed);
    EXPECT_EQ(from_zstd.err.rfind("dictionary \"" + dir + "/zstd.dict\": " + std::to_string(content.size()) +
                                      " bytes of content, from a zstd dictionary of " + std::to_string(zstd.size()) +
                                      " bytes, ID ",
                                  0),
              0u)
        << from_zstd.err;
    EXPECT_EQ(from_raw.err.rfind("dictionary \"" + dir + "/content\": " + std::to_string(content.size()) +
                                     " bytes of raw content\nread ",
                                 0),
              0u)
        << from_raw.err;

    const FrameResult unset = run(data, ""), tail = run(data, dir + "/builtin-tail");
    ASSERT_EQ(unset.rc, kRunComplete) << unset.err;
    EXPECT_EQ(unset.err.rfind("read ", 0), 0u) << unset.err;  // nothing said of the built-in
    EXPECT_TRUE(unset.compressed == tail.compressed);
    // Trained on text like the data, against one trained on the sample.
    EXPECT_LT(from_zstd.compressed.size(), unset.compressed.size());
}

// Blocks of text that the dictionary holds near its end (where LZ4's small
// hash table keeps it), so that every record refers into it: with the same
// dictionary they come back, with another none does.
TEST_P(DictionaryPeer, RecordsDecodeOnlyWithTheirOwnDictionary)
{
    const std::string dir = scratch_dir();
    const Bytes dictionary = text_bytes(d().dictionary_max_bytes / 2, 77);
    write_file(dir + "/text", dictionary);
    Bytes data;
    for (size_t at = dictionary.size() - 8 * 1024; at < dictionary.size(); at += 1024)
        data.insert(data.end(), dictionary.begin() + static_cast<long>(at),
                    dictionary.begin() + static_cast<long>(at + 1024));
    const CodecHooks& h = *d().hooks;
    const std::string text = dir + "/text";
    CodecRun r{1024, level()};
    uint8_t* state = alloc_aligned(h.state_size(r));
    std::vector<Bytes> bodies;
    {
        r.dictionary = text.c_str();
        ASSERT_EQ(h.refuse(r), nullptr);
        ASSERT_TRUE(h.build_encoder(state, r));
        for (size_t at = 0; at < data.size(); at += 1024) {
            Bytes body(2048);
            const uint32_t len = h.encode(state, r, data.data() + at, 1024, body.data(), 2048);
            ASSERT_GT(len, 1u);
            ASSERT_LT(len, 512u) << "the dictionary holds the block at " << at;
            body.resize(len);
            bodies.push_back(body);
        }
    }
    for (const std::string& other : {text, std::string()}) {
        r.dictionary = other.empty() ? nullptr : other.c_str();
        ASSERT_EQ(h.refuse(r), nullptr);
        ASSERT_TRUE(h.build_decoder(state, r));
        for (size_t i = 0; i < bodies.size(); ++i) {
            Bytes out(1024);
            const uint32_t produced =
                h.decode(state, r, bodies[i].data(), static_cast<uint32_t>(bodies[i].size()), out.data(), 1024);
            const bool back = produced == 1024 &&
                              std::equal(out.begin(), out.end(), data.begin() + static_cast<long>(i * 1024));
            EXPECT_EQ(back, !other.empty()) << (other.empty() ? "the built-in" : other) << ", record " << i;
        }
    }
    free_aligned(state);
}

// Files it cannot use: one line naming the file and why, status 1, before
// any pass and with nothing logged.
TEST_P(DictionaryPeer, RefusesWhatItCannotUse)
{
    const std::string dir = scratch_dir();
    const uint32_t limit = d().dictionary_max_bytes;
    write_file(dir + "/at-limit", text_bytes(limit, 1));
    write_file(dir + "/over-limit", text_bytes(limit + 1, 1));
    write_file(dir + "/empty", {});
    const Bytes builtin(builtin_dictionary, builtin_dictionary + builtin_dictionary_size);
    write_file(dir + "/large-zstd", builtin);
    write_file(dir + "/header-alone", Bytes(builtin.begin(), builtin.begin() + static_cast<long>(
                                                                 ZDICT_getDictHeaderSize(builtin.data(), builtin.size()))));
    Bytes broken = {0x37, 0xA4, 0x30, 0xEC, 1, 2, 3, 4};
    broken.resize(600, 0xFF);
    write_file(dir + "/broken", broken);
    const std::string window = std::to_string(limit) + " bytes of " + (limit == 65536 ? "LZ4's" : "deflate's") + " window";
    struct Case {
        const char* file;
        std::string why;  // empty: accepted
    };
    const Case cases[] = {
        {"at-limit", ""},
        {"over-limit", "it holds " + std::to_string(limit + 1) + " bytes of content, more than the " + window},
        {"empty", "it is empty"},
        {"large-zstd", "it holds " + std::to_string(content_of(builtin).size()) + " bytes of content, more than the " +
                           window},
        // Its repeat offsets reach into content it does not have.
        {"header-alone", "it has zstd's dictionary magic number, but a header zstd cannot read ("},
        {"broken", "it has zstd's dictionary magic number, but a header zstd cannot read ("},
        {"missing", ""},
    };
    const Bytes data = text_bytes(3000);
    for (const Case& c : cases) {
        const FrameResult r = run(data, dir + "/" + c.file);
        const std::string file = dir + "/" + c.file;
        if (std::string(c.file) == "missing") {
            EXPECT_EQ(r.err.rfind(std::string(d().name) + ": BLOCKTALLY_DICTIONARY \"" + file + "\" cannot be opened: ", 0),
                      0u)
                << r.err;
            continue;
        }
        if (c.why.empty()) {
            EXPECT_EQ(r.rc, kRunComplete) << c.file << ": " << r.err;
            EXPECT_TRUE(r.restored == data) << c.file;
            continue;
        }
        EXPECT_EQ(r.rc, kRunFailed) << c.file;
        EXPECT_EQ(r.err.rfind(std::string(d().name) + ": BLOCKTALLY_DICTIONARY \"" + file + "\" cannot be a dictionary: " +
                                  c.why,
                              0),
                  0u)
            << r.err;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
        EXPECT_EQ(r.log, "") << c.file;
    }
}

INSTANTIATE_TEST_SUITE_P(RawDictionaries, DictionaryPeer, testing::Values("lz4dict", "deflatedict"),
                         [](const testing::TestParamInfo<const char*>& p) { return std::string(p.param); });

}  // namespace
