// The forward BWT by induced suffix sorting (SA-IS), without divbwt's fixed
// cost per call (its two bucket arrays, 65792 entries in all, allocated,
// cleared and walked on every call), which is most of its time on small
// blocks. The result is the library's for every input: the transform is
// fixed by the order of the suffixes, and any correct sort gives it.
//
// Memory: the n entries of the suffix array, about 7 KB of stack (the byte
// level's counts and bucket pointers) and a scratch array carried by the
// caller: the byte level's type bits (2 entries per 64 bytes), and bucket
// space for the recursion. A reduced string of k names needs k entries of
// it (2 k run faster), taken from the suffix array's free middle when that
// is larger.
#pragma once
#include <cstdint>

// Index and transformed bytes of t[0..n), 1 <= n < 2^31, as divbwt gives them;
// u may be t (it is written only at the end). sa holds n entries; scratch
// holds scratch_entries. Returns false, with t untouched and u unwritten,
// when a reduced string has more names than any bucket space can hold
// (never while n <= 2 * scratch_entries).
bool induced_bwt(const uint8_t* t, uint8_t* u, int32_t* sa, uint32_t n, int32_t* scratch,
                 uint32_t scratch_entries, uint32_t* index);
