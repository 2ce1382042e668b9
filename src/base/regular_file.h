// Opening a file that a run reads whole (the input, a dictionary) or writes
// (a file of results): without blocking, so that a FIFO or a device cannot
// hang the run in its open; only a regular file, checked on the open
// descriptor, so that the file checked is the file then read; and with its
// size known before a byte is read, so that the caller can refuse a file too
// large for it without reading it.
#pragma once
#include <cstdint>
#include <cstdio>

enum class FileCheck : uint32_t {
    kRegular,     // open, `fd` and `size` set
    kCannotOpen,  // the open failed; `why` is the system's reason (strerror)
    kNotRegular,  // opened, but it is no regular file; `why` says what it is ("a FIFO", "a directory", ...)
};

struct RegularFile {
    int fd = -1;
    uint64_t size = 0;        // bytes, from the descriptor
    const char* why = nullptr;  // set unless kRegular; valid until the next call
};

enum class FileUse : uint32_t {
    kRead,
    kAppend,  // O_APPEND, created when missing (mode 0666 before the umask), never emptied
};

// Opens path; on anything but kRegular nothing is left open. The descriptor
// is blocking again once open, and is not inherited across exec. A path that
// cannot be opened for appending because of what it is (a FIFO nobody reads,
// a directory) is kNotRegular too.
FileCheck open_regular_file(const char* path, FileUse use, RegularFile* file);

// What a file that is no regular one is, from its st_mode: "a directory",
// "a FIFO", "a character device", ...
const char* file_kind(uint32_t mode);

// Length of an open file (position kept), or -1 when it cannot be sought.
int64_t file_length(FILE* f);

// Reads exactly n bytes from fd into out: null, or why not (the system's
// reason, or "it ended early" for a file shorter than it said).
const char* read_exactly(int fd, void* out, uint64_t n);
