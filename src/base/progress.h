// A progress line for long phases, on a terminal only: one line on stderr,
// rewritten in place, erased before the phase's report line so that the
// screen ends up holding exactly the usual output.
//
// The frame calls progress_block between blocks, inside the timed passes;
// it costs a countdown per block. The clock is read every `stride` blocks,
// the stride adapting so that reads come about every 20 ms, and the line is
// drawn at most four times a second, once the phase has run for a second.
#pragma once
#include <cstdint>

struct PhaseProgress {
    const char* phase;     // "compress" or "decompress"
    uint64_t pass_bytes;   // input bytes of one pass
    uint32_t attempts;
    uint32_t attempt;      // the pass running, from 1
    uint64_t start_ns;     // when the phase's first pass began
    uint64_t check_ns;     // the last clock read
    uint64_t drawn_ns;     // when the line was last drawn (0: not shown)
    uint32_t stride;       // blocks between clock reads
    uint32_t countdown;
};

// The clock of the line (ns, monotonic) and how long a phase runs before
// the line is shown; replaceable, so that tests can script them.
extern uint64_t (*progress_clock)();
extern uint64_t progress_show_after_ns;  // 1 s

// True when standard error is a terminal.
bool progress_wanted();

void progress_begin(PhaseProgress* p, const char* phase, uint64_t pass_bytes, uint32_t attempts);
void progress_pass(PhaseProgress* p, uint32_t attempt);
void progress_check(PhaseProgress* p, uint64_t done);

// After a block; `done` is the bytes of this pass's input done so far.
inline void progress_block(PhaseProgress* p, uint64_t done)
{
    if (--p->countdown == 0)
        progress_check(p, done);
}

// Erases the line if it was drawn.
void progress_end(PhaseProgress* p);

// "attempt 2 of 3, 45% of the input, 0:12 elapsed, about 0:20 left", for a
// phase `elapsed_ns` into its run with fraction done of all its passes.
void progress_text(char* out, uint32_t size, const PhaseProgress& p, uint64_t done, uint64_t elapsed_ns);

// A step before the timed passes that may run long inside one library call
// (preparing a large dictionary), where no progress can be counted: on a
// terminal, once it has run for a second, one line says what runs and for
// how long, redrawn every second from a timer signal and erased when the
// step ends. Off a terminal nothing is armed or written. `what` is copied.
void slow_step_begin(const char* what);
void slow_step_end();

// The interval timer of the slow step's line (setitimer's signature);
// replaceable, so that tests can fire its ticks themselves.
struct itimerval;
extern int (*slow_step_timer)(int which, const itimerval* value, itimerval* old);

// Erases whichever line is drawn in place (the progress line, the slow
// step's); async-signal-safe, for a handler of a signal that ends the run.
void progress_erase_from_signal();
