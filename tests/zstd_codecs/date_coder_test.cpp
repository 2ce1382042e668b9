#include "zstd_codecs/date_coder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "support/test_data.h"

namespace {

DateCoder g_coder;  // large; one for the whole test program

Bytes str(const std::string& s)
{
    return Bytes(s.begin(), s.end());
}

Bytes cat(Bytes a, const Bytes& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Runs one body over the whole input (input_complete set) with an output
// window of `room` bytes; returns what it wrote and the code it stopped with.
struct CoderResult {
    Bytes out;
    uint32_t code;
};

CoderResult run_coder(CoroBody body, const Bytes& in, size_t room)
{
    Bytes input = in;  // the window wants a mutable pointer
    Bytes out(room + 16, 0xA5);
    coro_init(&g_coder.co, body);
    window_set(&g_coder.co.window[0], input.data(), input.size());
    window_set(&g_coder.co.window[1], out.data(), room);
    g_coder.co.input_complete = 1;
    const uint32_t code = coro_run(&g_coder.co);
    for (size_t i = room; i < out.size(); ++i)
        EXPECT_EQ(out[i], 0xA5) << "wrote past the output window at " << i;
    out.resize(window_fill(&g_coder.co.window[1]));
    return {out, code};
}

Bytes encode(const Bytes& in)
{
    CoderResult r = run_coder(date_encode, in, 2 * in.size() + 2);
    EXPECT_EQ(r.code, 0u);
    return r.out;
}

Bytes decode(const Bytes& in)
{
    CoderResult r = run_coder(date_decode, in, 11 * in.size() + 16);
    EXPECT_EQ(r.code, 0u);
    return r.out;
}

struct Case {
    const char* what;
    Bytes raw;
    Bytes coded;
};

Bytes lit(uint8_t escape, const char* text)
{
    return cat(Bytes{escape}, str(text));
}

TEST(DateCoder, EncodesTheTableOfCases)
{
    const Case cases[] = {
        {"empty block", {}, {0x00}},
        {"sentence with a date", str("on 2019-01-20."), {0x00, 'o', 'n', ' ', 0x00, 0xAD, 0xFF, '.'}},
        {"first date, code 256", str("1900-01-01"), {0x00, 0x00, 0x01, 0x00}},
        {"last date, code 65535", str("2075-06-25"), {0x00, 0x00, 0xFF, 0xFF}},
        {"code 65536 stays literal", str("2075-06-26"), lit(0, "2075-06-26")},
        {"year before 1900", str("1899-12-31"), lit(0, "1899-12-31")},
        {"year after 2075", str("2076-01-01"), lit(0, "2076-01-01")},
        {"month 0", str("2019-00-10"), lit(0, "2019-00-10")},
        {"month 13", str("2019-13-01"), lit(0, "2019-13-01")},
        {"day 0", str("2019-01-00"), lit(0, "2019-01-00")},
        {"day 32", str("2019-01-32"), lit(0, "2019-01-32")},
        {"slashes", str("2019/01/01"), lit(0, "2019/01/01")},
        {"one-digit month", str("2019-1-01x"), lit(0, "2019-1-01x")},
        {"one-digit day", str("2019-01-1x"), lit(0, "2019-01-1x")},
        {"no calendar check", str("2019-02-31"), {0x00, 0x00, 0xAE, 0x29}},
        {"greedy: date, then the rest literal", str("2019-01-2019-02-03"),
         cat({0x00, 0x00, 0xAD, 0xFF}, str("19-02-03"))},
        {"greedy: retried one byte on", str("12019-01-01"), {0x00, '1', 0x00, 0xAD, 0xEC}},
        {"date cut by the block end", str("x2019-01-0"), lit(0, "x2019-01-0")},
        {"date ending at the block end", str("x2019-01-01"), {0x00, 'x', 0x00, 0xAD, 0xEC}},
        {"two dates back to back", str("2019-01-012019-01-20"), {0x00, 0x00, 0xAD, 0xEC, 0x00, 0xAD, 0xFF}},
        {"short block, E the lowest absent value", {0x00, 0x01, 'a', 0x03}, {0x02, 0x00, 0x01, 'a', 0x03}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Bytes coded = encode(c.raw);
        EXPECT_EQ(coded, c.coded);
        EXPECT_EQ(decode(coded), c.raw);
    }
}

// E is the least frequent value; a literal E costs two bytes, a date saves 7.
void expect_escape_and_size(const Bytes& raw, uint8_t escape, size_t dates, size_t literal_escapes)
{
    const Bytes coded = encode(raw);
    ASSERT_FALSE(coded.empty());
    EXPECT_EQ(coded[0], escape);
    EXPECT_EQ(coded.size(), 1 + raw.size() + literal_escapes - 7 * dates);
    EXPECT_EQ(decode(coded), raw);
}

TEST(DateCoder, EscapeChoiceWhenEveryValueOccurs)
{
    // Each value once: ties go to the lowest value, 0x00, which is escaped.
    Bytes coded = encode(all_byte_values());
    ASSERT_EQ(coded.size(), 258u);
    EXPECT_EQ(Bytes(coded.begin(), coded.begin() + 3), (Bytes{0x00, 0x00, 0x00}));
    EXPECT_EQ(decode(coded), all_byte_values());

    // The least frequent value wins even when it is high.
    Bytes raw = all_byte_values(3);
    raw.erase(std::find(raw.begin(), raw.end(), 0xF0));
    expect_escape_and_size(raw, 0xF0, 0, 2);

    // E a digit or a hyphen: dates are still replaced, literal E doubled.
    const Bytes date = str("2019-01-20");
    expect_escape_and_size(cat(values_except('3', 4, 1), date), '3', 1, 1);
    expect_escape_and_size(cat(values_except('-', 8, 0), str("2019-01-20 -x-2000-10-10")), '-', 2, 2);
}

TEST(DateCoder, EveryCodeRoundTripsThroughItsText)
{
    uint8_t text[kDateTextLength];
    for (uint32_t code = kDateCodeMin; code <= kDateCodeMax; ++code) {
        date_text(code, text);
        ASSERT_EQ(date_code_at(text), code) << std::string(text, text + 10);
    }
    date_text(kDateCodeMin, text);
    EXPECT_EQ(std::string(text, text + 10), "1900-01-01");
    date_text(kDateCodeMax, text);
    EXPECT_EQ(std::string(text, text + 10), "2075-06-25");
    date_text(44585, text);
    EXPECT_EQ(std::string(text, text + 10), "2019-02-31");
}

// The rule written out plainly, one character at a time.
bool reference_shape(const uint8_t* p)
{
    for (int i = 0; i < 10; ++i)
        if (i == 4 || i == 7 ? p[i] != '-' : p[i] < '0' || p[i] > '9')
            return false;
    return true;
}

uint32_t reference_code(const uint8_t* p)
{
    if (!reference_shape(p))
        return 0;
    const auto num = [p](int at, int len) {
        int v = 0;
        for (int i = 0; i < len; ++i)
            v = v * 10 + (p[at + i] - '0');
        return v;
    };
    const int y = num(0, 4), m = num(5, 2), d = num(8, 2);
    if (y < 1900 || y > 2075 || m < 1 || m > 12 || d < 1 || d > 31)
        return 0;
    const int code = 256 + ((y - 1900) * 12 + (m - 1)) * 31 + (d - 1);
    return code <= 65535 ? static_cast<uint32_t>(code) : 0;
}

TEST(DateCoder, DateTestsAgreeWithThePlainRule)
{
    // Every single-byte change of some dates, high-bit look-alikes of digits
    // and hyphens (0xB0..0xB9, 0xAD) included.
    for (const char* date : {"2019-01-20", "1900-01-01", "2075-06-25", "1999-12-31", "2075-06-19"}) {
        for (int at = 0; at < 10; ++at) {
            for (int v = 0; v < 256; ++v) {
                uint8_t p[32];
                std::memset(p, 'x', sizeof p);
                std::memcpy(p, date, 10);
                p[at] = static_cast<uint8_t>(v);
                ASSERT_EQ(date_code_at(p), reference_code(p)) << date << " [" << at << "] = " << v;
            }
        }
    }
    // The 16-position shape mask over dense digit-and-hyphen noise.
    const uint8_t alphabet[] = {'0', '1', '2', '9', '-', '-', '-', '/', ':', 0xB0, 0xAD, ' '};
    Bytes noise = random_bytes(40000, 5);
    for (uint8_t& b : noise)
        b = alphabet[b % sizeof alphabet];
    for (size_t at = 0; at + 32 <= noise.size(); ++at) {
        const uint32_t mask = date_shape_mask16(noise.data() + at);
        for (uint32_t i = 0; i < 16; ++i)
            ASSERT_EQ((mask >> i) & 1, reference_shape(noise.data() + at + i) ? 1u : 0u) << at + i;
    }
}

TEST(DateCoder, DecodeStopsAtAnUnfinishedToken)
{
    const struct {
        Bytes coded;
        Bytes raw;
    } cases[] = {
        {{}, {}},
        {{0x00}, {}},
        {{'E'}, {}},
        {{'E', 'a', 'E'}, {'a'}},
        {{'E', 'a', 'E', 0x05}, {'a'}},
        {{'E', 'a', 'E', 0x00}, {'a', 'E'}},
        {{'E', 'E', 0xFF, 0xFF, 'E', 0x01}, str("2075-06-25")},
    };
    for (const auto& c : cases) {
        CoderResult r = run_coder(date_decode, c.coded, 64);
        EXPECT_EQ(r.code, 0u);
        EXPECT_EQ(r.out, c.raw);
    }
}

TEST(DateCoder, OutputWindowsFillAndResume)
{
    // A flush request after the write that fills the window; resumed with
    // fresh room, the body goes on where it stopped, even inside a date.
    // Long inputs take the bulk paths between the window ends; the escaped
    // one has literal E all through it.
    const Bytes inputs[] = {str("a 2019-01-20 b 1999-12-31 c"), dates_bytes(3000),
                            cat(cat(all_byte_values(4), dates_bytes(700)), text_bytes(500))};
    for (const Bytes& raw : inputs)
    for (CoroBody body : {date_encode, date_decode}) {
        const Bytes coded = encode(raw);
        const Bytes& in = body == date_encode ? raw : coded;
        const Bytes& want = body == date_encode ? coded : raw;
        for (size_t room : {size_t{1}, size_t{3}, size_t{7}, size_t{65}, size_t{100}, size_t{1000}}) {
            Bytes input = in, out(want.size() + room + 1, 0xA5);
            coro_init(&g_coder.co, body);
            window_set(&g_coder.co.window[0], input.data(), input.size());
            g_coder.co.input_complete = 1;
            size_t at = 0;
            uint32_t code;
            uint32_t flushes = 0;
            do {
                window_set(&g_coder.co.window[1], out.data() + at, room);
                code = coro_run(&g_coder.co);
                at += window_fill(&g_coder.co.window[1]);
                if (code == 2) {
                    EXPECT_EQ(window_fill(&g_coder.co.window[1]), room);
                    ++flushes;
                }
            } while (code == 2);
            EXPECT_EQ(code, 0u);
            EXPECT_EQ(flushes, want.size() / room);
            EXPECT_EQ(Bytes(out.begin(), out.begin() + at), want) << room;
        }
    }
}

TEST(DateCoder, InputArrivesInPieces)
{
    // Without input_complete an empty input window asks for more (code 1).
    const Bytes raw = dates_bytes(5000);
    const Bytes coded = encode(raw);
    for (CoroBody body : {date_encode, date_decode}) {
        const Bytes& in = body == date_encode ? raw : coded;
        const Bytes& want = body == date_encode ? coded : raw;
        Bytes input = in, out(want.size() + 1);
        coro_init(&g_coder.co, body);
        window_set(&g_coder.co.window[1], out.data(), out.size());
        size_t fed = 0, piece = 1, requests = 0;
        window_set(&g_coder.co.window[0], input.data(), 0);
        uint32_t code;
        while ((code = coro_call(&g_coder.co)) == 1) {
            ++requests;
            const size_t n = std::min(piece, input.size() - fed);
            window_set(&g_coder.co.window[0], input.data() + fed, n);
            fed += n;
            piece = piece * 3 + 1;
            if (fed == input.size())
                g_coder.co.input_complete = 1;
        }
        EXPECT_EQ(code, 0u);
        EXPECT_GT(requests, 3u);
        out.resize(window_fill(&g_coder.co.window[1]));
        EXPECT_EQ(out, want);
    }
}

TEST(DateCoder, TransformFitsOrSaysSo)
{
    // A full block of escaped bytes grows past a 64 KiB window: code 2 with
    // the window exactly full, nothing beyond it.
    Bytes zeros = all_byte_values(kDateBlockMax / 256);
    CoderResult r = run_coder(date_encode, zeros, kDateBlockMax);
    EXPECT_EQ(r.code, 2u);
    EXPECT_EQ(r.out.size(), kDateBlockMax);

    // A block longer than the block buffer is refused the same way, unwritten.
    Bytes big = text_bytes(kDateBlockMax + 1);
    r = run_coder(date_encode, big, 2 * big.size());
    EXPECT_EQ(r.code, 2u);
    EXPECT_TRUE(r.out.empty());

    // The largest block fits when it holds dates.
    Bytes full = dates_bytes(kDateBlockMax);
    r = run_coder(date_encode, full, kDateBlockMax);
    EXPECT_EQ(r.code, 0u);
    EXPECT_LT(r.out.size(), full.size());
    EXPECT_EQ(decode(r.out), full);
}

TEST(DateCoder, RoundTripsVariedBlocks)
{
    // Every block up to 64 KiB, cut from varied data at several sizes.
    for (const NamedInput& input : varied_inputs(3 * kDateBlockMax)) {
        for (size_t block : {size_t{1}, size_t{9}, size_t{10}, size_t{1000}, size_t{8192},
                             size_t{65535}, size_t{65536}}) {
            for (size_t at = 0; at < input.bytes.size() || at == 0; at += block) {
                const size_t n = std::min(block, input.bytes.size() - at);
                const Bytes raw(input.bytes.begin() + at, input.bytes.begin() + at + n);
                const Bytes coded = encode(raw);
                ASSERT_EQ(decode(coded), raw) << input.name << " block " << block << " at " << at;
                if (block < 20 && at > 4 * block)
                    break;  // small blocks: a few are enough
            }
        }
    }
}

}  // namespace
