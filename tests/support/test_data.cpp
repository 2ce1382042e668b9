/*
 * Makes the tests' input bytes, from the sample on disk or from a seeded generator. Each seeded
 * function starts its own SplitMix, so its output depends on its arguments alone, and a shorter n
 * yields a prefix of a longer one with the same seed. Most append whole pieces until n is reached,
 * then cut the last piece to length. Adding, dropping or reordering a draw changes all bytes after
 * it, and with them any hash taken over them. varied_inputs gathers these kinds into one named
 * list.
 */
#include "support/test_data.h"

#include <cstdio>
#include <cstring>

#include <gtest/gtest.h>

#include "support/split_mix.h"

namespace {

// text_bytes draws indices below 30, the number of words here; order matters too, as early words
// are picked more often.
const char* const kWords[] = {"the", "of", "and", "record", "block", "value", "page", "index",
                              "stream", "order", "table", "entry", "field", "north", "river",
                              "market", "price", "daily", "closing", "volume", "report", "is",
                              "was", "with", "from", "compression", "a", "an", "by", "under"};

}  // namespace

Bytes sample_bytes(size_t limit)
{
    Bytes out;
    FILE* f = std::fopen(BLOCKTALLY_SAMPLE, "rb");
    // ADD_FAILURE marks the test failed but does not stop it, so the caller goes on with an empty
    // input.
    if (f == nullptr) {
        ADD_FAILURE() << "the sample " << BLOCKTALLY_SAMPLE << " is missing (build the `sample` target)";
        return out;
    }
    uint8_t buf[65536];
    size_t n;
    while (out.size() < limit && (n = std::fread(buf, 1, sizeof buf, f)) > 0)
        out.insert(out.end(), buf, buf + n);
    std::fclose(f);
    // Whole chunks are appended, so the last may overshoot the limit.
    if (out.size() > limit)
        out.resize(limit);
    return out;
}

Bytes text_bytes(size_t n, uint64_t seed)
{
    SplitMix r{seed};
    Bytes out;
    bool cap = true;
    while (out.size() < n) {
        // One draw per statement: the order of draws must not depend on the compiler.
        const uint32_t a = r.below(30);
        const uint32_t b = r.below(30);
        // The remainder is at most b, which favours low indices: a = 17, b = 4 gives 17 % 5 = 2,
        // "and".
        std::string w = kWords[a % (1 + b)];
        if (cap)
            w[0] = static_cast<char>(w[0] - 'a' + 'A');
        cap = false;
        out.insert(out.end(), w.begin(), w.end());
        const uint32_t p = r.below(20);
        if (p == 0) {
            out.push_back('.');
            cap = true;
        } else if (p == 1) {
            out.push_back(',');
        }
        out.push_back(r.below(12) == 0 ? '\n' : ' ');
    }
    out.resize(n);
    return out;
}

Bytes binary_bytes(size_t n, uint64_t seed)
{
    SplitMix r{seed};
    Bytes out;
    while (out.size() < n) {
        const uint32_t kind = r.below(4);
        if (kind == 0) {
            const uint32_t v = r.below(1000);
            // Low byte first: 999 becomes E7 03 00 00.
            for (int k = 0; k < 4; ++k)
                out.push_back(static_cast<uint8_t>(v >> (8 * k)));
        } else if (kind == 1) {
            // Adds 0 to 23 zeros, so a pass may add nothing.
            out.insert(out.end(), r.below(24), 0);
        } else if (kind == 2) {
            const uint64_t v = r.next();
            for (int k = 0; k < 8; ++k)
                out.push_back(static_cast<uint8_t>(v >> (8 * k)));
        } else {
            out.push_back(0xFF);
            out.push_back(static_cast<uint8_t>(r.below(16)));
        }
    }
    out.resize(n);
    return out;
}

Bytes random_bytes(size_t n, uint64_t seed)
{
    SplitMix r{seed};
    Bytes out(n);
    for (auto& b : out)
        b = static_cast<uint8_t>(r.next() >> 56);
    return out;
}

Bytes runs_bytes(size_t n, uint64_t seed)
{
    SplitMix r{seed};
    Bytes out;
    while (out.size() < n) {
        const uint32_t longest = r.below(8) == 0 ? 5000 : 300;
        const uint32_t len = 1 + r.below(longest);
        // Six values, the leading NUL included; the space also ends the \x01 escape, which would
        // otherwise take in the 'a'. Neighbouring runs may draw the same value and merge.
        out.insert(out.end(), len, static_cast<uint8_t>("\0\x01 aZ\xFF"[r.below(6)]));
    }
    out.resize(n);
    return out;
}

Bytes all_byte_values(size_t repeats)
{
    Bytes out;
    for (size_t k = 0; k < repeats; ++k)
        for (int v = 0; v < 256; ++v)
            out.push_back(static_cast<uint8_t>(v));
    return out;
}

Bytes dates_bytes(size_t n, uint64_t seed)
{
    SplitMix r{seed};
    Bytes out;
    char buf[64];
    while (out.size() < n) {
        const uint32_t year = 1990 + r.below(40);
        const uint32_t month = 1 + r.below(12);
        // Day 31 can fall in any month, so texts such as 2019-02-31 occur.
        const uint32_t day = 1 + r.below(31);
        const uint32_t value = r.below(100000);
        const int len = std::snprintf(buf, sizeof buf, "%04u-%02u-%02u;%u;", year, month, day, value);
        out.insert(out.end(), buf, buf + len);
        if (r.below(5) == 0)
            out.push_back('\n');
    }
    out.resize(n);
    return out;
}

std::vector<NamedInput> varied_inputs(size_t size)
{
    std::vector<NamedInput> v;
    v.push_back({"empty", {}});
    v.push_back({"one byte", {0x41}});
    v.push_back({"all 256 values", all_byte_values(3)});
    v.push_back({"text", text_bytes(size + 123)});
    v.push_back({"sample", sample_bytes(size + 4097)});
    v.push_back({"binary", binary_bytes(size - size / 3 + 7)});
    v.push_back({"random", random_bytes(size / 2 + 1001)});
    v.push_back({"runs", runs_bytes(size + 555)});
    v.push_back({"dates", dates_bytes(size / 2 + 77)});
    Bytes zeros(size / 4 + 3, 0);
    v.push_back({"zeros", zeros});
    return v;
}

Bytes values_except(uint8_t v, int per, int v_times)
{
    Bytes out;
    for (int k = 0; k < per; ++k)
        for (int b = 0; b < 256; ++b)
            if (b != v || k < v_times)
                out.push_back(static_cast<uint8_t>(b));
    return out;
}

uint64_t fnv1a(const Bytes& b, uint64_t h)
{
    // The product wraps modulo 2^64. Empty input returns h unchanged, and passing one result as
    // the next h equals hashing the joined bytes.
    for (uint8_t x : b)
        h = (h ^ x) * 0x100000001B3ull;
    return h;
}
