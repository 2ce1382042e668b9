/*
 * Opens files without waiting on them, accepts only regular ones, and reads or measures them.
 * open_regular_file opens first and then judges the descriptor with fstat, closing it on every
 * refusal, and hands a blocking descriptor to the caller. read_exactly can then fill a buffer from
 * it, while file_length works on a stdio stream instead.
 */
#include "base/regular_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

const char* file_kind(uint32_t mode)
{
    if (S_ISDIR(mode))
        return "a directory";
    if (S_ISFIFO(mode))
        return "a FIFO";
    if (S_ISCHR(mode))
        return "a character device";
    if (S_ISBLK(mode))
        return "a block device";
    if (S_ISSOCK(mode))
        return "a socket";
    return "not a regular file";
}

FileCheck open_regular_file(const char* path, FileUse use, RegularFile* file)
{
    *file = RegularFile{};
    // O_NONBLOCK: opening a FIFO would otherwise wait for its other end.
    const int flags = (use == FileUse::kRead ? O_RDONLY : O_WRONLY | O_CREAT | O_APPEND) | O_NONBLOCK | O_CLOEXEC |
                      O_NOCTTY;
    const int fd = open(path, flags, 0666);
    if (fd < 0) {
        // What a write open refuses for what the file is (a FIFO nobody
        // reads: ENXIO; a directory: EISDIR) says what it is.
        const int err = errno;
        // This stat only words the refusal; nothing was opened, so its answer decides no access.
        struct stat st;
        if (use == FileUse::kAppend && stat(path, &st) == 0 && !S_ISREG(st.st_mode)) {
            file->why = file_kind(st.st_mode);
            return FileCheck::kNotRegular;
        }
        file->why = std::strerror(err);
        return FileCheck::kCannotOpen;
    }
    struct stat st;
    if (fstat(fd, &st) != 0) {
        // The reason is taken before close, which may itself change errno.
        file->why = std::strerror(errno);
        close(fd);
        return FileCheck::kCannotOpen;
    }
    if (!S_ISREG(st.st_mode)) {
        file->why = file_kind(st.st_mode);
        close(fd);
        return FileCheck::kNotRegular;
    }
    // O_NONBLOCK was wanted for the open alone; the other status flags, such as O_APPEND, are
    // kept.
    const int status = fcntl(fd, F_GETFL);
    if (status < 0 || fcntl(fd, F_SETFL, status & ~O_NONBLOCK) != 0) {
        file->why = std::strerror(errno);
        close(fd);
        return FileCheck::kCannotOpen;
    }
    file->fd = fd;
    // For appending the size stays 0, even when the file already holds data.
    file->size = use == FileUse::kRead ? static_cast<uint64_t>(st.st_size) : 0;
    return FileCheck::kRegular;
}

const char* read_exactly(int fd, void* out, uint64_t n)
{
    auto* p = static_cast<uint8_t*>(out);
    while (n > 0) {
        // One read asks for at most 1 GiB, and may return less, so 2.5 GiB takes at least three
        // rounds.
        const size_t want = n < (size_t{1} << 30) ? static_cast<size_t>(n) : size_t{1} << 30;
        const ssize_t got = read(fd, p, want);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return std::strerror(errno);
        // A read of 0 is the end of the file; without this return the loop would never finish.
        if (got == 0)
            return "it ended early";
        p += got;
        n -= static_cast<uint64_t>(got);
    }
    return nullptr;
}

int64_t file_length(FILE* f)
{
    // The position is noted before seeking to the end and restored afterwards; a stream that
    // cannot tell its position is refused unmoved.
    const int64_t here = ftello(f);
    if (here < 0 || fseeko(f, 0, SEEK_END) != 0)
        return -1;
    const int64_t len = ftello(f);
    fseeko(f, here, SEEK_SET);
    return len;
}
