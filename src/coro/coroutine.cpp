#include "coro/coroutine.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#if defined(__SANITIZE_ADDRESS__)
#define BT_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define BT_ASAN 1
#endif
#endif
#ifdef BT_ASAN
#include <sanitizer/asan_interface.h>
#endif

extern "C" {
void coro_enter(Coroutine* co, void** caller_sp, uint8_t** stack_base, uint64_t gap, CoroBody trampoline);
void coro_suspend(Coroutine* co, void** coro_sp, void** caller_sp, void (*save)(Coroutine*));
void coro_resume(void** caller_sp, void* coro_sp);
void* coro_stack_pointer();
}

// Least distance between a resuming coro_call's frame and the segment it
// copies back; the gap leaves kCoroGap bytes for it when resumed from the
// loop that started the body.
constexpr uintptr_t kResumeMargin = 16384;

// Stack slots of a segment keep the shadow state of whichever frames last
// used those addresses; a copied segment carries none, so it is made
// addressable before it is read or written. (So redzones inside a body's
// frames go unchecked once it has suspended.)
static inline void segment_unpoison(const void* p, size_t n)
{
#ifdef BT_ASAN
    __asan_unpoison_memory_region(p, n);
#else
    (void)p;
    (void)n;
#endif
}

[[noreturn]] static void coro_fatal(const char* what)
{
    std::fprintf(stderr, "coroutine: %s\n", what);
    std::abort();
}

static void save_segment(Coroutine* co)
{
    uint8_t* low = static_cast<uint8_t*>(co->coro_sp);
    const size_t n = static_cast<size_t>(co->stack_base - low);
    if (n > kCoroSaveSize)
        coro_fatal("live stack at a suspension exceeds the save area");
    co->stack_low = low;
    segment_unpoison(low, n);
    std::memcpy(co->save_area, low, n);
}

static void trampoline(Coroutine* co)
{
    co->body(co);
    // A body that returns instead of yielding 0 is finished all the same.
    for (;;)
        coro_yield(co, 0);
}

void coro_init(Coroutine* co, CoroBody body)
{
    for (uint16_t i = 0; i < 4; ++i) {
        window_clear(&co->window[i]);
        co->window[i].back_offset = static_cast<uint16_t>(i * sizeof(ByteWindow));
        co->window[i].code = static_cast<uint16_t>(i + 1);
    }
    co->state = 0;
    co->input_complete = 0;
    co->caller_sp = nullptr;
    co->coro_sp = nullptr;
    co->stack_base = nullptr;
    co->stack_low = nullptr;
    co->body = body;
}

// Out of line, and every distance measured from a real stack pointer (the
// gap from coro_enter's, the margin from this frame's): a frame address
// would be the caller's once inlined, with the caller's locals below it.
__attribute__((noinline)) uint32_t coro_call(Coroutine* co)
{
    if (co->state == 0) {
        coro_enter(co, &co->caller_sp, &co->stack_base, kCoroGap, trampoline);
    } else {
        // This frame and the copy below (and anything the system pushes
        // meanwhile, such as a signal frame) must stay clear of the segment.
        const uint8_t* here = static_cast<const uint8_t*>(coro_stack_pointer());
        if (here < co->stack_base + kResumeMargin)
            coro_fatal("resumed from deeper than the call that started it");
        const size_t n = static_cast<size_t>(co->stack_base - co->stack_low);
        segment_unpoison(co->stack_low, n);
        std::memcpy(co->stack_low, co->save_area, n);
        coro_resume(&co->caller_sp, co->coro_sp);
    }
    return co->state;
}

void coro_yield(Coroutine* co, uint32_t code)
{
    co->state = code;
    coro_suspend(co, &co->coro_sp, &co->caller_sp, save_segment);
}

int32_t get_byte_wait(ByteWindow* w)
{
    Coroutine* owner = window_owner(w);
    while (w->cur >= w->end) {
        if (owner->input_complete)
            return -1;
        coro_yield(owner, w->code);
    }
    return *w->cur++;
}

void put_byte_flush(ByteWindow* w)
{
    coro_yield(window_owner(w), w->code);
}
