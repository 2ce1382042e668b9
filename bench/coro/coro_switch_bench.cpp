// Prints the cost of one coroutine switch pair (coro_call into a suspended
// body and its coro_yield back), for a small and a larger live segment: the
// copy of the segment in both directions is part of the cost.
#include <chrono>
#include <cstdio>
#include <cstring>

#include "coro/coroutine.h"

namespace {

struct Pinger {
    Coroutine co;
    uint64_t resumes;
};
static_assert(offsetof(Pinger, co) == 0, "Coroutine header first");

void ping_small(Coroutine* c)
{
    auto* p = reinterpret_cast<Pinger*>(c);
    for (;;) {
        coro_yield(c, 1);
        ++p->resumes;
    }
}

// Keeps about 1 KiB of live locals across every suspension.
void ping_1k(Coroutine* c)
{
    auto* p = reinterpret_cast<Pinger*>(c);
    volatile uint8_t locals[1024];
    std::memset(const_cast<uint8_t*>(locals), 1, sizeof locals);
    for (;;) {
        coro_yield(c, 1);
        p->resumes += locals[p->resumes & 1023];
    }
}

Pinger g_pinger;

double ns_per_switch(CoroBody body, uint64_t rounds)
{
    double best = 1e30;
    for (int pass = 0; pass < 5; ++pass) {
        coro_init(&g_pinger.co, body);
        g_pinger.resumes = 0;
        coro_call(&g_pinger.co);  // start: runs to the first yield
        const auto t0 = std::chrono::steady_clock::now();
        for (uint64_t i = 0; i < rounds; ++i)
            coro_call(&g_pinger.co);
        const auto t1 = std::chrono::steady_clock::now();
        const double ns = std::chrono::duration<double, std::nano>(t1 - t0).count() / static_cast<double>(rounds);
        best = ns < best ? ns : best;
        if (g_pinger.resumes != rounds)
            std::printf("lost resumes: %llu of %llu\n", static_cast<unsigned long long>(g_pinger.resumes),
                        static_cast<unsigned long long>(rounds));
    }
    return best;
}

}  // namespace

int main()
{
    const uint64_t rounds = 5000000;
    std::printf("coroutine switch (coro_call + coro_yield), best of 5 x %llu:\n",
                static_cast<unsigned long long>(rounds));
    std::printf("  small live segment: %6.1f ns\n", ns_per_switch(ping_small, rounds));
    std::printf("  1 KiB live segment: %6.1f ns\n", ns_per_switch(ping_1k, rounds));
    return 0;
}
