// Dictionaries for the tests of the codecs and peers that take one: a zstd
// dictionary trained here on text like the tests', and BLOCKTALLY_DICTIONARY
// set for one scope.
#pragma once
#include <zdict.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "support/test_data.h"
#include "zstd_codecs/dictionary.h"

// Trained on 200 texts of 1 KiB; at most `capacity` bytes.
inline Bytes trained_dictionary(size_t capacity)
{
    Bytes samples;
    std::vector<size_t> sizes;
    for (uint64_t seed = 100; seed < 300; ++seed) {
        const Bytes t = text_bytes(1024, seed);
        samples.insert(samples.end(), t.begin(), t.end());
        sizes.push_back(t.size());
    }
    Bytes dict(capacity);
    const size_t n = ZDICT_trainFromBuffer(dict.data(), dict.size(), samples.data(), sizes.data(),
                                           static_cast<unsigned>(sizes.size()));
    EXPECT_FALSE(ZDICT_isError(n)) << ZDICT_getErrorName(n);
    dict.resize(ZDICT_isError(n) ? 0 : n);
    return dict;
}

// Sets BLOCKTALLY_DICTIONARY for one scope; an empty path unsets it.
struct DictionaryVariable {
    explicit DictionaryVariable(const std::string& path)
    {
        if (path.empty())
            unsetenv(kDictionaryVariable);
        else
            setenv(kDictionaryVariable, path.c_str(), 1);
    }
    ~DictionaryVariable() { unsetenv(kDictionaryVariable); }
};
