// The coded bytes are fixed: any change to the model, its order of changes
// or the coder shows here as a different hash, even one that encoder and
// decoder share and a round trip cannot see.
#include <gtest/gtest.h>

#include "ppmd_fixture.h"

namespace {

uint64_t fnv1a(const Bytes& b)
{
    uint64_t h = 14695981039346656037ull;
    for (uint8_t v : b) {
        h ^= v;
        h *= 1099511628211ull;
    }
    return h;
}

TEST(PpmGolden, CodedBytesAreUnchanged)
{
    struct Case {
        const char* input;
        size_t size;
        int32_t level;
        uint64_t hash;
    };
    // The megabyte of text at level 16 exhausts the model memory, so the
    // pruning is in its coded bytes too.
    const Case cases[] = {
        {"text", 8192, 2, 0x53aaf5f244fdcf1eull},     {"text", 8192, 5, 0x54826c7235ec89b2ull},
        {"text", 8192, 8, 0xf6bd3009d0f4f2ccull},     {"binary", 8192, 5, 0xd5114d94d96c90a3ull},
        {"binary", 65536, 8, 0x32570f88a9e008dfull},  {"text", 65536, 64, 0xa28c516b9d213ee6ull},
        {"text", 1048576, 16, 0x85a8aed15da7cb04ull}, {"all", 2560, 1, 0x046e8dd215fdc7f2ull},
    };
    for (const Case& c : cases) {
        const std::string name = c.input;
        const Bytes data = name == "text"     ? text_bytes(c.size)
                           : name == "binary" ? binary_bytes(c.size)
                                              : all_byte_values(c.size / 256);
        StagePtr st = make_stage(c.level);
        // The text area is emptied only when the model is pruned or rebuilt.
        uint32_t rebuilds = 0;
        const uint8_t* text_top = st->text_top;
        const Bytes coded = encode_direct(st.get(), data, [&](PpmStage* s, size_t) {
            rebuilds += s->text_top < text_top;
            text_top = s->text_top;
        });
        if (c.size == 1048576) {
            EXPECT_GT(rebuilds, 0u);
        }
        EXPECT_EQ(fnv1a(coded), c.hash) << c.input << " " << c.size << " bytes, level " << c.level;
    }
}

}  // namespace
