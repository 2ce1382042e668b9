#include "qlfc/suffix_sort.h"

#include <emmintrin.h>

#include <cstring>

// Suffix i is S-type when it is smaller than suffix i + 1, else L-type; the
// last suffix is L-type (the empty suffix after it sorts first). An S-type
// suffix after an L-type one is an LMS suffix. Sorting the LMS suffixes
// sorts all of them: one pass left to right over the array places every
// L-type suffix from its successor, one pass right to left every S-type
// one. The LMS suffixes are sorted by the same two passes seeded in any
// order, which sorts them by their first LMS substring (up to the next LMS
// position), then by the suffixes of the string of those substrings' names
// when two names are the same.
//
// Entries carry what the next pass needs in their sign: an entry of the
// left-to-right pass is positive when the suffix before it is L-type (so
// that pass places it), an entry of the right-to-left pass is positive
// when the suffix before it is S-type. 0 is an empty slot, or suffix 0,
// which places nothing.
//
// A reduced string (of names) carries the type of each suffix in the sign
// bit of its symbol, set when S-type.

namespace {

struct Space {
    int32_t* at;
    uint32_t entries;
};

// Bucket space of one level: the end of every symbol's bucket, and the
// bucket pointers of the pass at hand. With room for one array only, both
// are the same array and the ends are counted from the text again before
// each pass.
struct Buckets {
    int32_t* ends;
    int32_t* ptr;
    uint32_t k;
};

constexpr uint32_t kSymbol = 0x7FFFFFFF;

// The byte text, with its type bits (bit i % 64 of word i / 64 set when
// suffix i is S-type) kept in scratch space.
struct ByteText {
    const uint8_t* t;
    uint8_t* bits;  // (n + 63) / 64 words, unaligned

    uint32_t sym(uint32_t i) const { return t[i]; }
    // Suffix j is L-type with symbol c: is suffix j - 1 S-type? (For j = 0
    // the symbol compared is c itself: no.)
    bool before_s(uint32_t j, uint32_t c) const { return t[j - (j != 0)] < c; }
    // Suffix j is S-type with symbol c: is suffix j - 1 L-type? (j = 0: no.)
    bool before_l(uint32_t j, uint32_t c) const { return t[j - (j != 0)] > c; }
    uint64_t word(uint32_t, uint32_t w) const
    {
        uint64_t v;
        std::memcpy(&v, bits + 8 * size_t{w}, 8);
        return v;
    }
};

// A reduced string: names, each with its suffix's type in the sign bit.
struct NameText {
    const int32_t* t;

    uint32_t sym(uint32_t i) const { return static_cast<uint32_t>(t[i]) & kSymbol; }
    // As ByteText's; for j = 0 the type read is suffix 0's own.
    bool before_s(uint32_t j, uint32_t) const { return t[j - (j != 0)] < 0; }
    bool before_l(uint32_t j, uint32_t) const { return t[j - (j != 0)] >= 0; }
    uint64_t word(uint32_t n, uint32_t w) const;
};

void count_symbols(const ByteText& x, uint32_t n, int32_t* count, uint32_t)
{
    // Four tables, so that a run does not wait on one counter.
    int32_t c[4][256] = {};
    const uint8_t* t = x.t;
    uint32_t i = 0;
    for (; i + 4 <= n; i += 4) {
        ++c[0][t[i]];
        ++c[1][t[i + 1]];
        ++c[2][t[i + 2]];
        ++c[3][t[i + 3]];
    }
    for (; i < n; ++i)
        ++c[0][t[i]];
    for (uint32_t v = 0; v < 256; ++v)
        count[v] = c[0][v] + c[1][v] + c[2][v] + c[3][v];
}

void count_symbols(const NameText& x, uint32_t n, int32_t* count, uint32_t k)
{
    std::memset(count, 0, k * sizeof(int32_t));
    for (uint32_t i = 0; i < n; ++i)
        ++count[x.sym(i)];
}

// Counts of every symbol turned into bucket ends, in place.
void count_to_ends(int32_t* ends, uint32_t k)
{
    int32_t sum = 0;
    for (uint32_t c = 0; c < k; ++c) {
        sum += ends[c];
        ends[c] = sum;
    }
}

template <typename Text>
void make_ends(const Text& x, uint32_t n, int32_t* ends, uint32_t k)
{
    count_symbols(x, n, ends, k);
    count_to_ends(ends, k);
}

template <typename Text>
void bucket_starts(const Text& x, uint32_t n, const Buckets& b)
{
    if (b.ends == b.ptr) {
        count_symbols(x, n, b.ptr, b.k);
        int32_t sum = 0;
        for (uint32_t c = 0; c < b.k; ++c) {
            const int32_t m = b.ptr[c];
            b.ptr[c] = sum;
            sum += m;
        }
        return;
    }
    b.ptr[0] = 0;
    std::memcpy(b.ptr + 1, b.ends, (b.k - 1) * sizeof(int32_t));
}

template <typename Text>
void bucket_ends(const Text& x, uint32_t n, const Buckets& b)
{
    if (b.ends == b.ptr)
        make_ends(x, n, b.ptr, b.k);
    else
        std::memcpy(b.ptr, b.ends, b.k * sizeof(int32_t));
}

// Type bits of the byte text. Sixty-four suffixes at a time: whether each
// byte is below, equal to or above the next, then the type of the first
// unequal successor carried down through every run of equal bytes.
void byte_types(const uint8_t* t, uint32_t n, uint8_t* bits)
{
    // The last word (the one holding suffix n - 1, which is L-type) one
    // suffix at a time; below it every word's 65 bytes lie inside t.
    const uint32_t full = (n - 1) / 64;
    const uint32_t base = 64 * full;
    uint64_t v = 0;
    uint32_t s = 0;
    for (uint32_t i = n - 1; i-- > base;) {
        s = t[i] < t[i + 1] + s;
        v |= uint64_t{s} << (i - base);
    }
    std::memcpy(bits + 8 * size_t{full}, &v, 8);
    uint64_t carry = v & 1;  // the type of the suffix just above the word
    for (uint32_t w = full; w-- > 0;) {
        const uint8_t* p = t + 64 * size_t{w};
        uint64_t ge = 0, eq = 0;
        for (uint32_t k = 0; k < 4; ++k) {
            const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * k));
            const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * k + 1));
            ge |= uint64_t{uint32_t(_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_max_epu8(a, b), a)))} << (16 * k);
            eq |= uint64_t{uint32_t(_mm_movemask_epi8(_mm_cmpeq_epi8(a, b)))} << (16 * k);
        }
        // Doubling: after the step of width d, every bit whose first
        // unequal successor lies less than 2 d above has its type.
        uint64_t st = ~ge, run = eq;
        for (uint32_t d = 1; d < 64; d *= 2) {
            st |= run & (st >> d);
            run &= run >> d;
        }
        // The run at the top of the word takes the carried type.
        const uint64_t unequal = ~eq;
        uint64_t top = ~uint64_t{0};
        if (unequal != 0) {
            const uint32_t h = 63 - static_cast<uint32_t>(__builtin_clzll(unequal));
            top = h == 63 ? 0 : ~uint64_t{0} << (h + 1);
        }
        st |= top & (0 - carry);
        std::memcpy(bits + 8 * size_t{w}, &st, 8);
        carry = st & 1;
    }
}

// Type bits of 64 suffixes of a reduced string from their sign bits
// (positions past n clear).
uint64_t name_type_word(const int32_t* t, uint32_t n, uint32_t w)
{
    const uint32_t base = 64 * w;
    uint64_t v = 0;
    if (base + 64 <= n) {
        for (uint32_t k = 0; k < 16; ++k) {
            const __m128 q = _mm_castsi128_ps(_mm_loadu_si128(reinterpret_cast<const __m128i*>(t + base + 4 * k)));
            v |= uint64_t{uint32_t(_mm_movemask_ps(q))} << (4 * k);
        }
    } else {
        for (uint32_t i = base; i < n; ++i)
            v |= uint64_t{static_cast<uint32_t>(t[i]) >> 31} << (i - base);
    }
    return v;
}

uint64_t NameText::word(uint32_t n, uint32_t w) const { return name_type_word(t, n, w); }

// Calls f(p) for every LMS position p, in ascending order.
template <typename Text, typename F>
void for_each_lms(const Text& x, uint32_t n, F f)
{
    const uint32_t words = (n + 63) / 64;
    uint64_t below = 1;  // position -1 counts as S-type: position 0 is no LMS
    for (uint32_t w = 0; w < words; ++w) {
        const uint64_t s = x.word(n, w);
        uint64_t m = s & ~((s << 1) | below);
        below = s >> 63;
        while (m != 0) {
            f(64 * w + static_cast<uint32_t>(__builtin_ctzll(m)));
            m &= m - 1;
        }
    }
}

// Seeds: the LMS suffixes at the ends of their buckets; the rest of sa
// cleared. Returns their number.
template <typename Text>
uint32_t seed_lms(const Text& x, int32_t* sa, uint32_t n, const Buckets& b)
{
    std::memset(sa, 0, n * sizeof(int32_t));
    bucket_ends(x, n, b);
    uint32_t n1 = 0;
    for_each_lms(x, n, [&](uint32_t p) {
        sa[--b.ptr[x.sym(p)]] = static_cast<int32_t>(p);
        ++n1;
    });
    return n1;
}

// An entry for suffix j: itself, or ~j when flag is set.
inline int32_t entry(uint32_t j, bool flag) { return static_cast<int32_t>(j) ^ -static_cast<int32_t>(flag); }

// The bucket pointers as a pass takes them. On text of long runs of one
// symbol (few LMS suffixes, or few names) the pointer of the bucket at hand
// is held in a register: counting in memory would make each step of a run
// wait for the store of the step before.
template <bool kHeld>
struct Cursor {
    int32_t* bp;
    uint32_t c = 0;
    int32_t held = 0;

    int32_t up(uint32_t s)
    {
        if (!kHeld)
            return bp[s]++;
        take(s);
        return held++;
    }
    int32_t down(uint32_t s)
    {
        if (!kHeld)
            return --bp[s];
        take(s);
        return --held;
    }
    void take(uint32_t s)
    {
        if (s != c) {
            bp[c] = held;
            c = s;
            held = bp[s];
        }
    }
    void done()
    {
        if (kHeld)
            bp[c] = held;
    }
};

// The two passes from the seeds, keeping only the LMS suffixes: they end in
// sa[n - n1..n) in the order of their LMS substrings, and the rest of sa is
// cleared.
template <typename Text>
void sort_lms_substrings(const Text& x, int32_t* sa, uint32_t n, const Buckets& b)
{
    int32_t* bp = b.ptr;
    bucket_starts(x, n, b);
    const uint32_t last = x.sym(n - 1);
    sa[bp[last]++] = entry(n - 1, x.before_s(n - 1, last));
    for (uint32_t i = 0; i < n; ++i) {
        const int32_t p = sa[i];
        sa[i] = ~p & (p >> 31);
        if (p > 0) {
            const uint32_t j = static_cast<uint32_t>(p - 1);
            const uint32_t c = x.sym(j);
            sa[bp[c]++] = entry(j, x.before_s(j, c));
        }
    }
    // Right to left an entry is negative when it is an LMS suffix; they are
    // met in descending order and gathered at the top, in slots the pass
    // has left behind (every entry is written at top - 1, which only an
    // LMS suffix claims).
    bucket_ends(x, n, b);
    uint32_t top = n;
    for (uint32_t i = n; i-- > 0;) {
        const int32_t p = sa[i];
        sa[i] = 0;
        sa[top - 1] = ~p;
        top -= p < 0;
        if (p > 0) {
            const uint32_t j = static_cast<uint32_t>(p - 1);
            const uint32_t c = x.sym(j);
            sa[--bp[c]] = entry(j, x.before_l(j, c));
        }
    }
    if (top > 0)
        sa[top - 1] = 0;
}

// Whether the LMS substrings of len symbols at a and b (len counts the
// next LMS symbol; both lie inside the text) differ; len 0 (the one that
// reaches the end) differs from every other.
bool substrings_differ(const ByteText& x, uint32_t n, uint32_t a, uint32_t b, uint32_t len)
{
    const uint8_t* t = x.t;
    if (a + 8 <= n && b + 8 <= n) {
        uint64_t u, v;
        std::memcpy(&u, t + a, 8);
        std::memcpy(&v, t + b, 8);
        const uint32_t m = len < 8 ? (len > 0 ? len : 1) : 8;
        const bool differ = len == 0 || ((u ^ v) << (64 - 8 * m)) != 0;
        if (differ || len <= 8)
            return differ;
    }
    return len == 0 || std::memcmp(t + a, t + b, len) != 0;
}

bool substrings_differ(const NameText& x, uint32_t n, uint32_t a, uint32_t b, uint32_t len)
{
    // The sign bits are the types: equal words are equal symbols of equal
    // types. Most substrings are four names or shorter.
    const int32_t* t = x.t;
    if (len - 1 < 4 && a + 4 <= n && b + 4 <= n) {
        const __m128i u = _mm_loadu_si128(reinterpret_cast<const __m128i*>(t + a));
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(t + b));
        const uint32_t same = static_cast<uint32_t>(_mm_movemask_ps(_mm_castsi128_ps(_mm_cmpeq_epi32(u, v))));
        const uint32_t want = (1u << len) - 1;
        return (same & want) != want;
    }
    return len == 0 || std::memcmp(t + a, t + b, len * sizeof(int32_t)) != 0;
}

// Names the LMS substrings, sorted in sa[n - n1..n), by rank (equal
// substrings, equal names): ~name at p / 2 for each LMS position p (they
// lie two apart or more, and p / 2 < n - n1). Returns the number of names.
template <typename Text>
uint32_t name_lms_substrings(const Text& x, int32_t* sa, uint32_t n, uint32_t n1)
{
    // Lengths first, including the next LMS symbol. The last substring
    // reaches the end of the text and is like no other: length 0.
    uint32_t last = 0;
    for_each_lms(x, n, [&](uint32_t p) {
        if (last != 0)
            sa[last >> 1] = static_cast<int32_t>(p - last + 1);
        last = p;
    });
    sa[last >> 1] = 0;
    uint32_t names = 0;
    uint32_t prev = 0;
    int32_t prev_len = 0;
    for (uint32_t k = n - n1; k < n; ++k) {
        const uint32_t p = static_cast<uint32_t>(sa[k]);
        const int32_t len = sa[p >> 1];
        names += len != prev_len || substrings_differ(x, n, p, prev, static_cast<uint32_t>(len));
        prev = p;
        prev_len = len;
        sa[p >> 1] = ~static_cast<int32_t>(names - 1);
    }
    return names;
}

// The names into text order, s1 = sa[n - n1..n), each with its type in the
// sign bit.
void gather_names(int32_t* sa, uint32_t n, uint32_t n1)
{
    // Every value is written at top - 1, which only a name claims; top - 1
    // stays above every slot still to be read.
    uint32_t top = n;
    for (uint32_t i = (n + 1) >> 1; i-- > 0;) {
        const int32_t v = sa[i];
        sa[top - 1] = ~v;
        top -= v < 0;
    }
    // The types, from the right: the last is L-type, and a name is S-type
    // when it is below the next, or equal to it and that one is S-type.
    int32_t* s1 = sa + (n - n1);
    int32_t next = s1[n1 - 1];
    uint32_t s = 0;
    for (uint32_t i = n1 - 1; i-- > 0;) {
        const int32_t name = s1[i];
        s = name < next + static_cast<int32_t>(s);
        s1[i] = name | static_cast<int32_t>(s << 31);
        next = name;
    }
}

// Compares suffixes a and b symbol by symbol (a suffix that runs out is
// the smaller); returns < 0, > 0, or 0 when *budget symbols ran out first.
int compare_suffixes(const ByteText& x, uint32_t n, uint32_t a, uint32_t b, uint32_t* budget)
{
    // Eight bytes at a time while both have them.
    const uint8_t* t = x.t;
    while (a + 8 <= n && b + 8 <= n) {
        if (*budget < 8)
            return 0;
        *budget -= 8;
        uint64_t u, v;
        std::memcpy(&u, t + a, 8);
        std::memcpy(&v, t + b, 8);
        if (u != v) {
            const uint32_t at = static_cast<uint32_t>(__builtin_ctzll(u ^ v)) / 8;
            return t[a + at] < t[b + at] ? -1 : 1;
        }
        a += 8;
        b += 8;
    }
    for (;; ++a, ++b) {
        if (*budget == 0)
            return 0;
        --*budget;
        if (a == n || b == n)
            return a == n ? -1 : 1;
        if (t[a] != t[b])
            return t[a] < t[b] ? -1 : 1;
    }
}

int compare_suffixes(const NameText& x, uint32_t n, uint32_t a, uint32_t b, uint32_t* budget)
{
    for (;; ++a, ++b) {
        if (*budget == 0)
            return 0;
        --*budget;
        if (a == n || b == n)
            return a == n ? -1 : 1;
        const uint32_t u = x.sym(a), v = x.sym(b);
        if (u != v)
            return u < v ? -1 : 1;
    }
}

// When few LMS substrings are alike, the suffixes that share a name are
// put in order by comparing them, in place of the reduced string's sort:
// the list sa[n - n1..n) becomes the LMS suffixes in order. Returns false,
// the list still in the order of the substrings, when that takes more
// than budget symbols.
template <typename Text>
bool order_alike_substrings(const Text& x, int32_t* sa, uint32_t n, uint32_t n1, uint32_t budget)
{
    int32_t* list = sa + (n - n1);
    for (uint32_t k = 0; k < n1;) {
        const int32_t name = sa[static_cast<uint32_t>(list[k]) >> 1];
        uint32_t e = k + 1;
        while (e < n1 && sa[static_cast<uint32_t>(list[e]) >> 1] == name)
            ++e;
        for (uint32_t i = k + 1; i < e; ++i) {
            const int32_t p = list[i];
            uint32_t j = i;
            for (; j > k; --j) {
                const int c = compare_suffixes(x, n, static_cast<uint32_t>(list[j - 1]), static_cast<uint32_t>(p),
                                               &budget);
                if (c == 0)
                    return false;
                if (c < 0)
                    break;
                list[j] = list[j - 1];
            }
            list[j] = p;
        }
        k = e;
    }
    return true;
}

// Sorts the suffixes list[0..m) by comparing them (heapsort: its indices
// never depend on the answers, so giving up midway is safe). Returns
// false when that takes more than budget symbols.
template <typename Text>
bool sort_by_comparing(const Text& x, uint32_t n, int32_t* list, uint32_t m, uint32_t budget)
{
    bool ok = true;
    const auto less = [&](int32_t a, int32_t b) {
        const int c = compare_suffixes(x, n, static_cast<uint32_t>(a), static_cast<uint32_t>(b), &budget);
        ok = ok && c != 0;
        return c < 0;
    };
    const auto sift = [&](uint32_t i, uint32_t end) {
        const int32_t v = list[i];
        for (uint32_t child; (child = 2 * i + 1) < end && ok; i = child) {
            if (child + 1 < end && less(list[child], list[child + 1]))
                ++child;
            if (!less(v, list[child]))
                break;
            list[i] = list[child];
        }
        list[i] = v;
    };
    for (uint32_t i = m / 2; i-- > 0 && ok;)
        sift(i, m);
    for (uint32_t end = m; end-- > 1 && ok;) {
        const int32_t top = list[0];
        list[0] = list[end];
        list[end] = top;
        sift(0, end);
    }
    return ok;
}

bool sort_names(const int32_t* t, int32_t* sa, uint32_t n, uint32_t k, Space spare, Space scratch);

// The LMS suffixes in order in sa[0..n1) placed at the ends of their
// buckets, the rest of sa cleared.
template <typename Text>
void place_lms_order(const Text& x, int32_t* sa, uint32_t n, uint32_t n1, const Buckets& b)
{
    // The k-th smallest lands at k or above, so from the top down every
    // entry moves before its slot is taken.
    std::memset(sa + n1, 0, (n - n1) * sizeof(int32_t));
    bucket_ends(x, n, b);
    for (uint32_t i = n1; i-- > 0;) {
        const int32_t p = sa[i];
        sa[i] = 0;
        sa[--b.ptr[x.sym(static_cast<uint32_t>(p))]] = p;
    }
}

// The ways place_sorted_lms chooses between. Each gives the same order;
// the numbers only say which is cheaper.
// At most n / 64 LMS suffixes (long runs): sorting them by comparing, under
// a budget of 4 n character steps (a few passes' worth), beats the passes.
constexpr uint32_t kFewLmsPerByte = 64;
constexpr uint32_t kCompareBudgetPerByte = 4;
// At most n1 / 8 substrings alike: ordering those directly beats a
// recursion into the reduced string.
constexpr uint32_t kFewAlikePerLms = 8;
// At most n1 / 16 names: the text repeats itself, so the final passes meet
// long runs of one bucket and hold its pointer in a register.
constexpr uint32_t kRunsPerName = 16;

// From the seeds to the sorted LMS suffixes at the ends of their buckets,
// the rest of sa cleared: the start of the final two passes. restore()
// brings back what the reduced sort may have overwritten in the scratch
// space; *runs tells whether the final passes meet long runs of one
// bucket. Returns false when a reduced string finds no bucket space.
template <typename Text, typename Restore>
bool place_sorted_lms(const Text& x, int32_t* sa, uint32_t n, const Buckets& b, Space scratch, Restore restore,
                      bool* runs)
{
    const uint32_t n1 = seed_lms(x, sa, n, b);
    *runs = n1 <= n / kFewLmsPerByte;
    if (n1 <= 1)
        return true;  // the seed is already where it belongs
    if (n1 <= n / kFewLmsPerByte) {
        // Few LMS suffixes (long runs): sorting them by comparing, under a
        // budget of a few passes' worth, takes the place of the passes.
        uint32_t at = 0;
        for_each_lms(x, n, [&](uint32_t p) { sa[at++] = static_cast<int32_t>(p); });
        if (sort_by_comparing(x, n, sa, n1, kCompareBudgetPerByte * n)) {
            place_lms_order(x, sa, n, n1, b);
            return true;
        }
        seed_lms(x, sa, n, b);
    }
    sort_lms_substrings(x, sa, n, b);
    const uint32_t names = name_lms_substrings(x, sa, n, n1);
    *runs = names <= n1 / kRunsPerName;
    int32_t* s1 = sa + (n - n1);
    // All names different, or few alike: the list of LMS suffixes in the
    // order of their substrings is (or is made) their order.
    if (names == n1 ||
        (n1 - names <= n1 / kFewAlikePerLms && order_alike_substrings(x, sa, n, n1, n))) {
        std::memcpy(sa, s1, n1 * sizeof(int32_t));
    } else {
        gather_names(sa, n, n1);
        if (!sort_names(s1, sa, n1, names, Space{sa + n1, n - 2 * n1}, scratch))
            return false;
        restore();
        // The reduced string's order back to text positions.
        uint32_t at = 0;
        for_each_lms(x, n, [&](uint32_t p) { s1[at++] = static_cast<int32_t>(p); });
        for (uint32_t i = 0; i < n1; ++i)
            sa[i] = s1[sa[i]];
    }
    place_lms_order(x, sa, n, n1, b);
    return true;
}

// The final two passes of a reduced string: sa becomes its suffix array.
template <bool kHeld>
void induce_suffix_array(const NameText& x, int32_t* sa, uint32_t n, const Buckets& b)
{
    bucket_starts(x, n, b);
    const uint32_t last = x.sym(n - 1);
    sa[b.ptr[last]++] = entry(n - 1, x.before_s(n - 1, last));
    // Left to right: a placed entry turns negative (done), an entry whose
    // predecessor is S-type positive, for the second pass.
    Cursor<kHeld> up{b.ptr, last, b.ptr[last]};
    for (uint32_t i = 0; i < n; ++i) {
        const int32_t p = sa[i];
        sa[i] = ~p;
        if (p > 0) {
            const uint32_t j = static_cast<uint32_t>(p - 1);
            const uint32_t c = x.sym(j);
            sa[up.up(c)] = entry(j, x.before_s(j, c));
        }
    }
    up.done();
    // Right to left every slot is final once passed.
    bucket_ends(x, n, b);
    Cursor<kHeld> down{b.ptr, last, b.ptr[last]};
    for (uint32_t i = n; i-- > 0;) {
        const int32_t p = sa[i];
        sa[i] = p ^ (p >> 31);
        if (p > 0) {
            const uint32_t j = static_cast<uint32_t>(p - 1);
            const uint32_t c = x.sym(j);
            sa[down.down(c)] = entry(j, x.before_l(j, c));
        }
    }
    down.done();
}

// Suffix array of the reduced string t[0..n) over names 0..k-1 (types in
// the sign bits). Bucket space: spare or scratch, whichever holds it.
bool sort_names(const int32_t* t, int32_t* sa, uint32_t n, uint32_t k, Space spare, Space scratch)
{
    const NameText x{t};
    const Space& big = spare.entries >= scratch.entries ? spare : scratch;
    Buckets b;
    if (spare.entries >= 2 * k)
        b = {spare.at, spare.at + k, k};
    else if (scratch.entries >= 2 * k)
        b = {scratch.at, scratch.at + k, k};
    else if (big.entries >= k)
        b = {big.at, big.at, k};
    else
        return false;
    if (b.ends != b.ptr)
        make_ends(x, n, b.ends, k);
    const auto recount = [&] {
        if (b.ends != b.ptr)
            make_ends(x, n, b.ends, k);
    };
    bool runs;
    if (!place_sorted_lms(x, sa, n, b, scratch, recount, &runs))
        return false;
    if (runs)
        induce_suffix_array<true>(x, sa, n, b);
    else
        induce_suffix_array<false>(x, sa, n, b);
    return true;
}

// The final passes of the byte level, writing the transform: a slot that
// is done holds its byte (the symbol before its suffix) as byte - 256,
// negative. Suffix 0 has none; its slot is the marker's, and stays 0.
// Returns the marker's slot.
template <bool kHeld>
uint32_t induce_transform(const ByteText& x, int32_t* sa, uint32_t n, const Buckets& b)
{
    const uint8_t* t = x.t;
    uint32_t marker = 0;
    bucket_starts(x, n, b);
    const uint32_t last = t[n - 1];
    sa[b.ptr[last]++] = entry(n - 1, x.before_s(n - 1, last));  // n = 1: the marker, at 0
    Cursor<kHeld> up{b.ptr, last, b.ptr[last]};
    for (uint32_t i = 0; i < n; ++i) {
        const int32_t p = sa[i];
        if (p > 0) {
            const uint32_t j = static_cast<uint32_t>(p - 1);
            const uint32_t c = t[j];
            const uint32_t at = static_cast<uint32_t>(up.up(c));
            sa[at] = entry(j, x.before_s(j, c));
            marker = j == 0 ? at : marker;
            sa[i] = static_cast<int32_t>(c) - 256;
        } else {
            sa[i] = ~p & (p >> 31);
        }
    }
    up.done();
    bucket_ends(x, n, b);
    Cursor<kHeld> down{b.ptr, last, b.ptr[last]};
    for (uint32_t i = n; i-- > 0;) {
        const int32_t p = sa[i];
        if (p > 0) {
            const uint32_t j = static_cast<uint32_t>(p - 1);
            const uint32_t c = t[j];
            const uint32_t d = t[j - (j != 0)];
            const uint32_t at = static_cast<uint32_t>(down.down(c));
            sa[at] = d <= c ? static_cast<int32_t>(j) : static_cast<int32_t>(d) - 256;
            marker = j == 0 ? at : marker;
            sa[i] = static_cast<int32_t>(c) - 256;
        }
    }
    down.done();
    return marker;
}

}  // namespace

bool induced_bwt(const uint8_t* t, uint8_t* u, int32_t* sa, uint32_t n, int32_t* scratch,
                 uint32_t scratch_entries, uint32_t* index)
{
    // The type bits in the scratch space, 8-byte words from its start; the
    // reduced sort may take all of it, and the bits are made again after it.
    uint8_t* bits = reinterpret_cast<uint8_t*>(scratch);
    const uint32_t bit_entries = 2 * ((n + 63) / 64);
    if (bit_entries > scratch_entries)
        return false;
    byte_types(t, n, bits);
    const ByteText x{t, bits};
    int32_t ends[256], ptr[256];
    const Buckets b = {ends, ptr, 256};
    make_ends(x, n, ends, 256);
    bool runs;
    if (!place_sorted_lms(x, sa, n, b, Space{scratch, scratch_entries}, [&] { byte_types(t, n, bits); }, &runs))
        return false;

    const uint32_t marker = runs ? induce_transform<true>(x, sa, n, b) : induce_transform<false>(x, sa, n, b);
    // U[0] is the byte before the empty suffix, then the slots without the marker's.
    u[0] = t[n - 1];
    for (uint32_t i = 0; i < marker; ++i)
        u[i + 1] = static_cast<uint8_t>(sa[i]);
    for (uint32_t i = marker + 1; i < n; ++i)
        u[i] = static_cast<uint8_t>(sa[i]);
    *index = marker + 1;
    return true;
}
