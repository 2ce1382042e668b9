/*
 * Catches the stop signals, tidies the terminal and unfinished outputs, then lets the signal's
 * default action end the process.
 */
#include "base/stop_signals.h"

#include <csignal>

#include "base/output_file.h"
#include "base/progress.h"

namespace {

constexpr int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP};

void on_stop(int sig)
{
    progress_erase_from_signal();
    output_remove_all_from_signal();
    // The default action, taken as soon as the signal is unblocked.
    struct sigaction fallback {};
    fallback.sa_handler = SIG_DFL;
    sigemptyset(&fallback.sa_mask);
    sigaction(sig, &fallback, nullptr);
    // The signal is blocked while its handler runs, so this one stays pending until the unblock
    // below delivers it.
    raise(sig);
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, sig);
    sigprocmask(SIG_UNBLOCK, &only, nullptr);
}

}  // namespace

void stop_signals_install()
{
    struct sigaction action {};
    action.sa_handler = on_stop;
    sigemptyset(&action.sa_mask);
    // Blocks all three during the handler, so that another stop signal cannot interrupt the
    // cleanup.
    for (int sig : kStopSignals)
        sigaddset(&action.sa_mask, sig);
    for (int sig : kStopSignals) {
        struct sigaction old {};
        if (sigaction(sig, nullptr, &old) == 0 && old.sa_handler != SIG_IGN)
            sigaction(sig, &action, nullptr);
    }
}
