/*
 * Opens the run's log through the regular-file check and later appends one result row, the
 * descriptor passing to the stdio stream that closes it.
 */
#include "driver/frame_log.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "base/output_file.h"
#include "base/regular_file.h"

const char kLogName[] = "log.txt";

FILE* open_log()
{
    RegularFile file;
    const FileCheck check = open_regular_file(kLogName, FileUse::kAppend, &file);
    FILE* log = check == FileCheck::kRegular ? fdopen(file.fd, "ab") : nullptr;
    if (log != nullptr)
        return log;
    // The reason is taken before close, which may overwrite errno; with no stream made, the
    // descriptor is still ours to close.
    if (check == FileCheck::kRegular) {
        file.why = std::strerror(errno);
        close(file.fd);
    }
    if (check == FileCheck::kNotRegular)
        std::fprintf(stderr, "cannot open \"%s\" for appending: it is %s, not a regular file\n", kLogName, file.why);
    else
        std::fprintf(stderr, "cannot open \"%s\" for appending: %s\n", kLogName, file.why);
    return nullptr;
}

const char* append_row_and_close(FILE* log, int32_t level, uint64_t compressed, double c_speed, double d_speed)
{
    char row[1024];
    const int row_length = std::snprintf(row, sizeof row, "{ %2i, %.0lf, %5.1lf, %5.1lf },\n", level,
                                         static_cast<double>(compressed), c_speed, d_speed);
    // Goes straight to the descriptor, so fclose has nothing buffered to flush; its error is
    // reported only when the append succeeded.
    const char* why = append_whole(fileno(log), row, static_cast<uint32_t>(row_length));
    if (std::fclose(log) != 0 && why == nullptr)
        why = std::strerror(errno);
    return why;
}
