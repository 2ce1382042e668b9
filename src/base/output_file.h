// Files of results (the details file, a trained dictionary) and the log row,
// written so that they never destroy a file of the user's:
// - a target is checked before anything is measured: not a symbolic link
//   (its last component), a regular file when it exists, which can be opened
//   for writing as it is (not emptied), and not the same file (device and
//   inode) as anything the run reads or appends to, nor the running program;
// - what is written goes to a new temporary file beside the target (the same
//   folder, so that the rename cannot cross filesystems), made with O_EXCL
//   and O_NOFOLLOW, and replaces the target only once complete and synced;
//   a failed write removes it and leaves the target as it was;
// - a temporary file not yet renamed is removed when the process ends on
//   SIGINT, SIGTERM or SIGHUP (output_remove_all_from_signal);
// - a log row is one write on a descriptor opened with O_APPEND: whole, or
//   cut back to the length the file had before it.
#pragma once
#include <cstdint>
#include <cstdio>

// A file the run reads or appends to, which no output may be: given by an
// open descriptor (fd >= 0) or by a path (null: none). A path that does not
// exist yet (a "log.txt" still to be made) is the same file as an output of
// the same name in the same folder.
struct GuardedFile {
    const char* what;  // as a refusal names it: "the input", "the record index"
    int fd;
    const char* path;
};

constexpr uint32_t kOutputPathMax = 4096;
constexpr uint32_t kNewFileMode = 0xFFFFFFFFu;

struct OutputFile {
    FILE* stream = nullptr;  // on the temporary file while it is written
    int32_t slot = -1;       // its entry in the list removed on a signal
    uint32_t mode = kNewFileMode;  // an existing target's permissions, kept by the new file
    char path[kOutputPathMax] = "";  // the target as given
    char temp[kOutputPathMax] = "";  // the temporary file beside it
};

// Checks `path` as the target of an output and makes the temporary file,
// open for writing in out->stream. Null when ready; else why not, as a
// phrase ("it is the input", "it is a FIFO, not a regular file", the
// system's reason), valid until the next call, and nothing is left behind.
// The running program is always guarded; `guarded` lists the rest.
const char* output_begin(OutputFile* out, const char* path, const GuardedFile* guarded, uint32_t count);

// Flushes the stream, syncs the file to its disk and closes it: null, or the
// system's reason (a full disk), the temporary file then removed.
const char* output_finish(OutputFile* out);

// Renames the finished file over the target: null, or the system's reason
// (the temporary file then removed, the target as it was).
const char* output_commit(OutputFile* out);

// Closes and removes the temporary file, if any; the target stays as it was.
void output_discard(OutputFile* out);

// Removes every temporary file not yet renamed; async-signal-safe.
void output_remove_all_from_signal();

// Appends n bytes to fd (opened with O_APPEND) in one write: null when all
// were written; else why not, and the file is cut back to the length it had
// just before, unless something else was appended since (then what was
// written stays, and the reason says so). Valid until the next call.
const char* append_whole(int fd, const char* bytes, uint32_t n);
