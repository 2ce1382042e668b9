#include "coro/coroutine.h"

#include <gtest/gtest.h>
#include <xmmintrin.h>

#include <cfenv>
#include <cstring>
#include <vector>

namespace {

struct Counter {
    Coroutine co;
    int starts;
    int seen[8];
    int nseen;
};
static_assert(offsetof(Counter, co) == 0, "Coroutine header first");

void counting_body(Coroutine* c)
{
    auto* s = reinterpret_cast<Counter*>(c);
    ++s->starts;
    volatile int local = 100;
    char buf[200];
    std::memset(buf, 'x', sizeof buf);
    coro_yield(c, 1);
    s->seen[s->nseen++] = local++;
    coro_yield(c, 1);
    s->seen[s->nseen++] = local++;
    coro_yield(c, 2);
    s->seen[s->nseen++] = local + (buf[0] == 'x' && buf[199] == 'x' ? 1000 : 0);
    coro_yield(c, 0);
}

TEST(Coroutine, YieldsInOrderKeepsLocalsAndRestartsAfterZero)
{
    static Counter s;
    coro_init(&s.co, counting_body);
    s.starts = s.nseen = 0;
    for (int round = 1; round <= 2; ++round) {
        EXPECT_EQ(coro_call(&s.co), 1u);
        EXPECT_EQ(coro_call(&s.co), 1u);
        EXPECT_EQ(coro_call(&s.co), 2u);
        EXPECT_EQ(coro_call(&s.co), 0u);
        EXPECT_EQ(s.starts, round);
        EXPECT_EQ(s.co.state, 0u);
    }
    const int want[] = {100, 101, 1102, 100, 101, 1102};
    ASSERT_EQ(s.nseen, 6);
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(s.seen[i], want[i]) << i;
}

TEST(Coroutine, TwoObjectsAlternateFromOneLoop)
{
    static Counter a, b;
    coro_init(&a.co, counting_body);
    coro_init(&b.co, counting_body);
    a.nseen = b.nseen = a.starts = b.starts = 0;
    const uint32_t want[] = {1, 1, 2, 0};
    for (uint32_t w : want) {
        EXPECT_EQ(coro_call(&a.co), w);
        EXPECT_EQ(coro_call(&b.co), w);
    }
    EXPECT_EQ(a.seen[2], 1102);
    EXPECT_EQ(b.seen[2], 1102);
}

// Outer body drives an inner coroutine and suspends while the inner one is suspended.
struct Outer {
    Coroutine co;
    Counter inner;
    int log[16];
    int nlog;
};

void outer_body(Coroutine* c)
{
    auto* o = reinterpret_cast<Outer*>(c);
    int mine = 7;
    uint32_t code;
    do {
        code = coro_call(&o->inner.co);
        o->log[o->nlog++] = static_cast<int>(code) * 10 + mine++;
        coro_yield(c, 3);
    } while (code != 0);
    coro_yield(c, 0);
}

TEST(Coroutine, NestedPairSuspendsAndResumesInTurn)
{
    static Outer o;
    coro_init(&o.co, outer_body);
    coro_init(&o.inner.co, counting_body);
    o.nlog = o.inner.nseen = o.inner.starts = 0;
    int calls = 0;
    while (coro_call(&o.co) == 3)
        ++calls;
    EXPECT_EQ(calls, 4);
    const int want[] = {17, 18, 29, 10};
    ASSERT_EQ(o.nlog, 4);
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(o.log[i], want[i]);
    EXPECT_EQ(o.inner.seen[2], 1102);
}

// A body may run deep call chains as long as it does not suspend inside them.
int deep(int n, volatile char* sink)
{
    char pad[512];
    pad[0] = static_cast<char>(n);
    asm volatile("" : : "r"(pad) : "memory");  // all of it stays on the stack
    sink[0] = pad[0];
    return n == 0 ? 0 : 1 + deep(n - 1, sink) + (pad[0] == static_cast<char>(n) ? 0 : 1000);
}

struct Deep {
    Coroutine co;
    int result;
};

void deep_body(Coroutine* c)
{
    volatile char sink[1];
    int r = deep(1000, sink);  // ~500 KiB of stack, far past the save area
    coro_yield(c, 1);
    reinterpret_cast<Deep*>(c)->result = r + deep(10, sink);
}

TEST(Coroutine, DeepCallChainsBetweenSuspensionsAndABodyThatReturns)
{
    static Deep d;
    coro_init(&d.co, deep_body);
    EXPECT_EQ(coro_call(&d.co), 1u);
    EXPECT_EQ(coro_call(&d.co), 0u);  // the body returned: finished all the same
    EXPECT_EQ(d.result, 1010);
    EXPECT_EQ(coro_call(&d.co), 1u);  // and starts afresh
}

// The body's stack starts below everything its caller keeps on the stack,
// however coro_call is compiled into the caller (inlined under LTO, say).
struct Digger {
    Coroutine co;
};

void digging_body(Coroutine* c)
{
    volatile uint8_t scratch[12000];  // deep, yet within the save area
    for (uint32_t round = 1; round <= 3; ++round) {
        for (volatile uint8_t& b : scratch)
            b = static_cast<uint8_t>(0xA0 + round);
        coro_yield(c, 1);
    }
    coro_yield(c, 0);
}

// Returns how many bytes of its 100 KB of locals the body overwrote.
__attribute__((noinline)) size_t call_with_large_locals(Coroutine* co)
{
    uint8_t big[100000];
    std::memset(big, 0x11, sizeof big);
    asm volatile("" : : "r"(big) : "memory");
    while (coro_call(co) != 0)
        asm volatile("" : : "r"(big) : "memory");
    size_t lost = 0;
    for (uint8_t b : big)
        lost += b != 0x11;
    return lost;
}

TEST(Coroutine, ACallerWithLargeLocalsKeepsThem)
{
    static Digger d;
    coro_init(&d.co, digging_body);
    EXPECT_EQ(call_with_large_locals(&d.co), 0u);
    EXPECT_EQ(call_with_large_locals(&d.co), 0u);  // restarted, from a fresh frame
}

// The floating-point controls are each side's own: MXCSR (the SSE rounding
// mode) and the x87 control word (rounding and precision).
struct FpControls {
    uint32_t mxcsr;
    uint16_t x87;
};

FpControls fp_controls()
{
    FpControls f;
    f.mxcsr = _mm_getcsr() & ~0x3Fu;  // control bits; the status flags may change
    asm volatile("fnstcw %0" : "=m"(f.x87));
    return f;
}

void set_x87(uint16_t cw) { asm volatile("fldcw %0" : : "m"(cw)); }

constexpr uint16_t kX87Precision = 0x0300;

struct Rounder {
    Coroutine co;
    FpControls seen[3];
};

void rounding_body(Coroutine* c)
{
    auto* r = reinterpret_cast<Rounder*>(c);
    std::fesetround(FE_UPWARD);
    set_x87(static_cast<uint16_t>(fp_controls().x87 & ~kX87Precision));  // single precision
    r->seen[0] = fp_controls();
    coro_yield(c, 1);
    r->seen[1] = fp_controls();
    coro_yield(c, 1);
    r->seen[2] = fp_controls();
    coro_yield(c, 0);
}

TEST(Coroutine, EachSideKeepsItsFloatingPointControls)
{
    const FpControls before = fp_controls();
    static Rounder r;
    coro_init(&r.co, rounding_body);
    ASSERT_EQ(coro_call(&r.co), 1u);
    const FpControls mine = fp_controls();
    EXPECT_EQ(mine.mxcsr, before.mxcsr);
    EXPECT_EQ(mine.x87, before.x87);
    EXPECT_EQ(std::fegetround(), FE_TONEAREST);

    // The caller changes its own mode too; the body's comes back on resumption.
    std::fesetround(FE_TOWARDZERO);
    const FpControls caller = fp_controls();
    ASSERT_EQ(coro_call(&r.co), 1u);
    EXPECT_EQ(fp_controls().mxcsr, caller.mxcsr);
    EXPECT_EQ(fp_controls().x87, caller.x87);
    ASSERT_EQ(coro_call(&r.co), 0u);
    EXPECT_EQ(fp_controls().mxcsr, caller.mxcsr);
    EXPECT_EQ(fp_controls().x87, caller.x87);
    std::fesetround(FE_TONEAREST);

    EXPECT_NE(r.seen[0].mxcsr, caller.mxcsr);
    EXPECT_EQ((r.seen[0].x87 & kX87Precision), 0);
    for (const FpControls& f : r.seen) {
        EXPECT_EQ(f.mxcsr, r.seen[0].mxcsr);
        EXPECT_EQ(f.x87, r.seen[0].x87);
    }
    EXPECT_EQ(fp_controls().mxcsr, before.mxcsr);
}

// The two misuses the design cannot survive stop the process instead.
struct Greedy {
    Coroutine co;
};

// The arrays' addresses escape: a compiler may otherwise keep only the
// elements that are used (clang does).
void greedy_body(Coroutine* c)
{
    volatile char big[20000];
    big[0] = 1;
    asm volatile("" : : "r"(big) : "memory");
    coro_yield(c, 1 + big[0]);  // live stack beyond the save area
    coro_yield(c, 0);
}

uint32_t call_from_deep(Coroutine* c, int depth)
{
    volatile char pad[1024];
    pad[0] = 0;
    asm volatile("" : : "r"(pad) : "memory");
    return depth == 0 ? coro_call(c) : call_from_deep(c, depth - 1) + pad[0];
}

TEST(CoroutineDeathTest, DeepSuspensionAndDeepResumptionAbort)
{
    static Greedy g;
    coro_init(&g.co, greedy_body);
    EXPECT_DEATH(coro_call(&g.co), "exceeds the save area");
    static Counter s;
    coro_init(&s.co, counting_body);
    ASSERT_EQ(coro_call(&s.co), 1u);
    EXPECT_DEATH(call_from_deep(&s.co, 70), "resumed from deeper");
}

// Byte windows.
struct Echo {
    Coroutine co;
    int got[16];
    int ngot;
};

void read_all_body(Coroutine* c)
{
    auto* e = reinterpret_cast<Echo*>(c);
    for (;;) {
        const int32_t b = get_byte(&c->window[0]);
        e->got[e->ngot++] = b;
        if (b < 0)
            break;
    }
    coro_yield(c, 0);
}

TEST(ByteWindow, EmptyCompleteInputEndsAtOnce)
{
    static Echo e;
    coro_init(&e.co, read_all_body);
    e.ngot = 0;
    window_set(&e.co.window[0], nullptr, 0);
    e.co.input_complete = 1;
    EXPECT_EQ(coro_call(&e.co), 0u);
    ASSERT_EQ(e.ngot, 1);
    EXPECT_EQ(e.got[0], -1);
}

TEST(ByteWindow, InputWithoutCompleteSuspendsWithCodeOne)
{
    static Echo e;
    coro_init(&e.co, read_all_body);
    e.ngot = 0;
    uint8_t first[3] = {10, 20, 30}, second[2] = {40, 50};
    window_set(&e.co.window[0], first, 3);
    EXPECT_EQ(coro_call(&e.co), 1u);
    EXPECT_EQ(e.ngot, 3);
    EXPECT_EQ(coro_call(&e.co), 1u);  // resumed without new bytes: asks again
    window_set(&e.co.window[0], second, 2);
    EXPECT_EQ(coro_call(&e.co), 1u);
    e.co.input_complete = 1;
    EXPECT_EQ(coro_call(&e.co), 0u);
    const int want[] = {10, 20, 30, 40, 50, -1};
    ASSERT_EQ(e.ngot, 6);
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(e.got[i], want[i]);
    EXPECT_EQ(e.co.window[0].back_offset, 0);
    EXPECT_EQ(e.co.window[1].back_offset, 32);
    EXPECT_EQ(e.co.window[3].code, 4);
}

struct Writer {
    Coroutine co;
    int written;
};

void write_five_body(Coroutine* c)
{
    auto* w = reinterpret_cast<Writer*>(c);
    for (int i = 0; i < 5; ++i) {
        put_byte(&c->window[1], static_cast<uint8_t>('a' + i));
        w->written = i + 1;
    }
    coro_yield(c, 0);
}

TEST(ByteWindow, OutputWindowOfExactlyNBytesSuspendsAfterTheNthByte)
{
    static Writer w;
    coro_init(&w.co, write_five_body);
    w.written = 0;
    uint8_t out[8] = {};
    window_set(&w.co.window[1], out, 3);
    EXPECT_EQ(coro_call(&w.co), 2u);
    EXPECT_EQ(w.written, 2);  // suspended inside the third put_byte, its byte stored
    EXPECT_EQ(window_fill(&w.co.window[1]), 3u);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(out), 3), "abc");
    window_set(&w.co.window[1], out + 3, 5);
    EXPECT_EQ(coro_call(&w.co), 0u);
    EXPECT_EQ(window_fill(&w.co.window[1]), 2u);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(out), 5), "abcde");
}

}  // namespace
