// BT_ASSERT(cond): states what the hot code relies on and checks it where
// checks cost nothing that matters: alive when BLOCKTALLY_ASSERTS is defined
// (the sanitizer builds, and any build configured with -DBLOCKTALLY_ASSERTS=ON),
// compiled out elsewhere. A failed check prints the condition and its place,
// then aborts, so that a sanitizer build or a fuzz target stops right there.
//
// Compiled out, the condition is not evaluated (sizeof only), so it may name
// values that the optimised code keeps in registers only.
#pragma once

#ifdef BLOCKTALLY_ASSERTS
#include <cstdio>
#include <cstdlib>

[[noreturn]] inline void bt_assert_failed(const char* condition, const char* file, int line)
{
    std::fprintf(stderr, "%s:%d: BT_ASSERT(%s) failed\n", file, line, condition);
    std::abort();
}

#define BT_ASSERT(cond) ((cond) ? static_cast<void>(0) : bt_assert_failed(#cond, __FILE__, __LINE__))
constexpr bool kBtAssertsOn = true;
#else
#define BT_ASSERT(cond) static_cast<void>(sizeof(!(cond)))
constexpr bool kBtAssertsOn = false;
#endif
