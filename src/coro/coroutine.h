// Stack-copying coroutines and the byte windows codec stages read and write.
//
// A body runs on the caller's own thread stack, kCoroGap bytes below the
// stack pointer of the coro_call that started it. At every suspension its live
// segment [stack_low, stack_base) is copied into save_area and copied back to
// the same addresses on resumption, so a suspended Coroutine is held entirely
// by its own object; deep call chains that do not suspend (pruning, sorting)
// simply use the thread stack below. Each side of a switch keeps what a
// function call keeps: the callee-saved registers, MXCSR and the x87 control
// word (a body's rounding mode is its own). Rules for callers:
// - resume an object from no deeper than the frame that started it (in
//   practice: from the same loop), so the copy never lands on live frames;
// - the live segment at a suspension is at most kCoroSaveSize bytes (checked:
//   a deeper suspension aborts instead of corrupting memory);
// - a body ends with coro_yield(co, 0); state 0 makes the next coro_call start
//   it afresh. A body that returns is finished the same way.
#pragma once
#include <cstddef>
#include <cstdint>

struct Coroutine;

struct ByteWindow {
    uint8_t* cur;          // next byte to read, or next free byte to write
    uint8_t* begin;        // output: bytes written = cur - begin
    uint8_t* end;          // one past the last usable byte
    uint16_t back_offset;  // distance from the owning Coroutine to this window
    uint16_t code;         // yielded when this window runs out
};
static_assert(sizeof(ByteWindow) == 32, "ByteWindow layout");

using CoroBody = void (*)(Coroutine* co);

constexpr uint32_t kCoroSaveSize = 16384;
constexpr uint32_t kCoroGap = 65536;

struct Coroutine {
    ByteWindow window[4];     // 0 input (code 1), 1 output (2), 2 and 3 for pipelines (3, 4)
    uint32_t state;           // 0: not started or finished; else the code it suspended with
    uint32_t input_complete;  // 1: all input of this run is in window 0
    void* caller_sp;          // where coro_call continues when the body suspends
    void* coro_sp;            // where the body continues when resumed
    uint8_t* stack_base;      // upper end of the body's stack segment
    uint8_t* stack_low;       // lower end of the live segment at the last suspension
    CoroBody body;
    alignas(16) uint8_t save_area[kCoroSaveSize];
};
static_assert(offsetof(Coroutine, window) == 0, "windows lead the Coroutine");
static_assert(offsetof(Coroutine, save_area) == 176, "Coroutine layout");

// Sets windows empty with codes 1..4 and their back offsets, state 0,
// input_complete 0, and the body.
void coro_init(Coroutine* co, CoroBody body);

// Starts the body (state 0) or resumes it; returns the code it suspended
// with, 0 once it has finished.
uint32_t coro_call(Coroutine* co);

// Suspends the running body with code; returns when it is resumed.
void coro_yield(Coroutine* co, uint32_t code);

// Driver protocol for one run: calls until the code is not 1; returns it.
inline uint32_t coro_run(Coroutine* co)
{
    uint32_t code;
    do
        code = coro_call(co);
    while (code == 1);
    return code;
}

inline Coroutine* window_owner(ByteWindow* w)
{
    return reinterpret_cast<Coroutine*>(reinterpret_cast<uint8_t*>(w) - w->back_offset);
}

inline void window_set(ByteWindow* w, uint8_t* p, uint64_t n)
{
    w->cur = p;
    w->begin = p;
    w->end = p + n;
}

inline void window_clear(ByteWindow* w)
{
    w->cur = w->begin = w->end = nullptr;
}

// Bytes written through an output window so far.
inline uint32_t window_fill(const ByteWindow* w)
{
    return static_cast<uint32_t>(w->cur - w->begin);
}

// Driver protocol for one block: the stage reads src[0..n) (never writing
// it) and writes into dst[0..room); its input is complete. Runs the stage
// until its code is not 1; returns that code (0: finished, 2: output full)
// and the bytes written in *written.
inline uint32_t coro_run_block(Coroutine* co, const uint8_t* src, uint64_t n, uint8_t* dst, uint64_t room,
                               uint32_t* written)
{
    window_set(&co->window[0], const_cast<uint8_t*>(src), n);
    window_set(&co->window[1], dst, room);
    co->input_complete = 1;
    const uint32_t code = coro_run(co);
    *written = window_fill(&co->window[1]);
    return code;
}

// Slow paths of get_byte and put_byte.
int32_t get_byte_wait(ByteWindow* w);
void put_byte_flush(ByteWindow* w);

// Next byte of an input window (0..255), or -1 once the input has ended.
inline int32_t get_byte(ByteWindow* w)
{
    if (w->cur < w->end)
        return *w->cur++;
    return get_byte_wait(w);
}

// Stores b and, if that filled the window, suspends once with its code.
inline void put_byte(ByteWindow* w, uint8_t b)
{
    *w->cur++ = b;
    if (w->cur >= w->end)
        put_byte_flush(w);
}
