// How the programs end on SIGINT, SIGTERM and SIGHUP: the line drawn in
// place on a terminal (the progress line, a slow step's) is erased, the
// temporary files of outputs not yet complete are removed, and the process
// then ends by the same signal, with the status its caller expects of it.
// A signal the process was started ignoring stays ignored.
#pragma once

void stop_signals_install();
