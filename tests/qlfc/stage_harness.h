// Runs one codec stage body over a byte string, the way a driver would:
// the whole input at once with input_complete set, an output window of
// `room` bytes that is drained and renewed whenever the stage reports it
// full (or, with stop_when_full, ends the run there as the drivers do).
// Keeps every code the stage suspended with.
#pragma once
#include <cstdint>
#include <memory>
#include <vector>

#include "coro/coroutine.h"
#include "support/test_data.h"

struct StageRun {
    Bytes out;
    std::vector<uint32_t> codes;
    bool inside = true;  // the output window never went past its end
};

inline StageRun run_stage(Coroutine* co, CoroBody body, const Bytes& in, size_t room = 1 << 20,
                          bool stop_when_full = false)
{
    StageRun r;
    std::vector<uint8_t> buf(room + 1);
    co->body = body;
    co->state = 0;
    co->input_complete = 1;
    window_set(&co->window[0], const_cast<uint8_t*>(in.data()), in.size());
    window_set(&co->window[1], buf.data(), room);
    for (int guard = 0; guard < 1000000; ++guard) {
        const uint32_t code = coro_call(co);
        r.codes.push_back(code);
        if (code == 1)
            continue;
        ByteWindow* w = &co->window[1];
        r.inside = r.inside && w->cur <= w->end;
        r.out.insert(r.out.end(), w->begin, w->cur);
        if (code == 0 || stop_when_full)
            break;
        window_set(w, buf.data(), room);
    }
    return r;
}

// Stage objects are large; tests keep them on the heap.
template <class Stage>
std::unique_ptr<Stage> make_stage()
{
    return std::unique_ptr<Stage>(new Stage());
}
