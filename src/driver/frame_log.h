// "log.txt": opened for appending before the run's buffers are allocated,
// and its row appended once the run is complete.
#pragma once
#include <cstdint>
#include <cstdio>

extern const char kLogName[];  // "log.txt"

// "log.txt" in the working directory, opened for appending through the same
// door as the input (a FIFO or a device refused at once); null after the
// line that says why.
FILE* open_log();

// "{ %2i, %.0lf, %5.1lf, %5.1lf },\n" appended in one write and the log
// closed: null, or why the row could not be written whole.
const char* append_row_and_close(FILE* log, int32_t level, uint64_t compressed, double c_speed, double d_speed);
