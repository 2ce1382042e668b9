#include "base/output_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <ctime>

#include "base/regular_file.h"

namespace {

// Which file a path is: the file itself, or, for a name not made yet, its
// folder and the name in it.
struct Identity {
    bool exists;
    uint64_t dev, ino;
    const char* name;  // !exists: the last component (not terminated at name_length)
    size_t name_length;
};

bool same_file(const Identity& a, const Identity& b)
{
    if (a.exists != b.exists || a.dev != b.dev || a.ino != b.ino)
        return false;
    return a.exists || (a.name_length == b.name_length && std::memcmp(a.name, b.name, a.name_length) == 0);
}

Identity of_stat(const struct stat& st)
{
    return Identity{true, static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino), nullptr, 0};
}

// The last component of path, and its folder written into dir ("." for a
// bare name); false when the folder's name does not fit.
bool split_path(const char* path, char* dir, size_t dir_size, const char** name)
{
    const char* slash = std::strrchr(path, '/');
    *name = slash != nullptr ? slash + 1 : path;
    if (slash == nullptr) {
        std::strcpy(dir, ".");
        return true;
    }
    const size_t n = slash == path ? 1 : static_cast<size_t>(slash - path);
    if (n >= dir_size)
        return false;
    std::memcpy(dir, path, n);
    dir[n] = '\0';
    return true;
}

// The identity of a path that need not exist; errno when it cannot be had.
int identify(const char* path, char* dir, size_t dir_size, Identity* id)
{
    struct stat st;
    if (stat(path, &st) == 0) {
        *id = of_stat(st);
        return 0;
    }
    if (errno != ENOENT)
        return errno;
    const char* name = nullptr;
    if (!split_path(path, dir, dir_size, &name))
        return ENAMETOOLONG;
    if (stat(dir, &st) != 0)
        return errno;
    *id = Identity{false, static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino), name, std::strlen(name)};
    return 0;
}

// Temporary files not yet renamed, for the signal handler to remove.
constexpr int32_t kSlots = 4;
OutputFile* volatile g_live[kSlots];

// Signals that end the process are held while a temporary file comes into
// being or goes, so that it is in the list exactly while it exists.
struct HeldSignals {
    sigset_t old;
    HeldSignals()
    {
        sigset_t held;
        sigemptyset(&held);
        sigaddset(&held, SIGINT);
        sigaddset(&held, SIGTERM);
        sigaddset(&held, SIGHUP);
        sigprocmask(SIG_BLOCK, &held, &old);
    }
    ~HeldSignals() { sigprocmask(SIG_SETMASK, &old, nullptr); }
};

void forget(OutputFile* out)
{
    if (out->slot >= 0)
        g_live[out->slot] = nullptr;
    out->slot = -1;
}

void remove_temporary(OutputFile* out)
{
    HeldSignals held;
    if (out->stream != nullptr)
        std::fclose(out->stream);
    out->stream = nullptr;
    if (out->slot >= 0)
        unlink(out->temp);
    forget(out);
}

char g_reason[200];

const char* reason(const char* format, const char* what)
{
    std::snprintf(g_reason, sizeof g_reason, format, what);
    return g_reason;
}

// Checks the target; *target is its identity, out->mode its permissions.
const char* check_target(OutputFile* out, const char* path, Identity* target, char* dir, size_t dir_size)
{
    struct stat link;
    if (lstat(path, &link) != 0) {
        if (errno != ENOENT)
            return std::strerror(errno);
        const size_t n = std::strlen(path);
        if (n == 0 || path[n - 1] == '/')
            return n == 0 ? std::strerror(ENOENT) : "it names a folder, not a file";
        const int err = identify(path, dir, dir_size, target);
        if (err != 0)
            return std::strerror(err);
        return target->exists ? "it changed while it was checked" : nullptr;
    }
    if (S_ISLNK(link.st_mode))
        return "it is a symbolic link; give the file it leads to";
    if (!S_ISREG(link.st_mode))
        return reason("it is %s, not a regular file", file_kind(link.st_mode));
    // Opened as it is, never emptied: what cannot be written (a program that
    // runs, a file of someone else's) is refused here.
    const int fd = open(path, O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0)
        return std::strerror(errno);
    struct stat st;
    const bool same = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_dev == link.st_dev &&
                      st.st_ino == link.st_ino;
    close(fd);
    if (!same)
        return "it changed while it was checked";
    *target = of_stat(st);
    out->mode = static_cast<uint32_t>(st.st_mode) & 0777;
    return nullptr;
}

// Makes the temporary file beside the target: ".<name>.<8 hex digits>".
const char* make_temporary(OutputFile* out)
{
    const char* name = std::strrchr(out->path, '/');
    const size_t folder = name != nullptr ? static_cast<size_t>(name + 1 - out->path) : 0;
    name = out->path + folder;
    // A long name is cut so that the temporary one stays within NAME_MAX.
    const int kept = static_cast<int>(std::strlen(name) < 200 ? std::strlen(name) : 200);
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    uint32_t x = static_cast<uint32_t>(getpid()) * 2654435761u ^ static_cast<uint32_t>(now.tv_nsec);
    for (int attempt = 0; attempt < 64; ++attempt) {
        x = x * 1103515245u + 12345u;
        const int n = std::snprintf(out->temp, sizeof out->temp, "%.*s.%.*s.%08x", static_cast<int>(folder),
                                    out->path, kept, name, x);
        if (n < 0 || static_cast<size_t>(n) >= sizeof out->temp)
            return std::strerror(ENAMETOOLONG);
        int32_t slot = 0;
        while (slot < kSlots && g_live[slot] != nullptr)
            ++slot;
        if (slot == kSlots)
            return "too many files are being written";
        HeldSignals held;
        const int fd = open(out->temp, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, 0666);
        if (fd < 0 && errno == EEXIST)
            continue;
        if (fd < 0)
            return std::strerror(errno);
        out->slot = slot;
        g_live[slot] = out;
        // An existing target's permissions carry over; a new one gets the
        // umask's, as any new file.
        if ((out->mode != kNewFileMode && fchmod(fd, out->mode) != 0) || (out->stream = fdopen(fd, "w")) == nullptr) {
            const int err = errno;
            close(fd);
            unlink(out->temp);
            forget(out);
            return std::strerror(err);
        }
        return nullptr;
    }
    return "no temporary name was free beside it";
}

}  // namespace

const char* output_begin(OutputFile* out, const char* path, const GuardedFile* guarded, uint32_t count)
{
    *out = OutputFile{};
    if (std::strlen(path) >= sizeof out->path)
        return std::strerror(ENAMETOOLONG);
    std::strcpy(out->path, path);
    char dir[kOutputPathMax];
    Identity target{};
    if (const char* why = check_target(out, path, &target, dir, sizeof dir))
        return why;
    for (uint32_t i = 0; i <= count; ++i) {
        const GuardedFile g = i < count ? guarded[i] : GuardedFile{"this program", -1, "/proc/self/exe"};
        Identity id{};
        struct stat st;
        char other_dir[kOutputPathMax];
        if (g.fd >= 0) {
            if (fstat(g.fd, &st) != 0)
                continue;
            id = of_stat(st);
        }
        else if (g.path == nullptr || *g.path == '\0' ||
                 identify(g.path, other_dir, sizeof other_dir, &id) != 0)
            continue;
        if (same_file(target, id))
            return reason("it is %s", g.what);
    }
    return make_temporary(out);
}

const char* output_finish(OutputFile* out)
{
    if (out->stream == nullptr)
        return std::strerror(EBADF);
    int err = std::ferror(out->stream) ? EIO : 0;
    if (std::fflush(out->stream) != 0 || fsync(fileno(out->stream)) != 0)
        err = errno;
    FILE* stream = out->stream;
    out->stream = nullptr;
    if (std::fclose(stream) != 0 && err == 0)
        err = errno;
    if (err == 0)
        return nullptr;
    remove_temporary(out);
    return std::strerror(err);
}

const char* output_commit(OutputFile* out)
{
    if (out->slot < 0)
        return std::strerror(ENOENT);
    HeldSignals held;
    if (rename(out->temp, out->path) != 0) {
        const int err = errno;
        remove_temporary(out);
        return std::strerror(err);
    }
    forget(out);
    return nullptr;
}

void output_discard(OutputFile* out)
{
    remove_temporary(out);
}

void output_remove_all_from_signal()
{
    for (int32_t i = 0; i < kSlots; ++i)
        if (OutputFile* out = g_live[i])
            unlink(out->temp);
}

const char* append_whole(int fd, const char* bytes, uint32_t n)
{
    struct stat before;
    if (fstat(fd, &before) != 0)
        return std::strerror(errno);
    ssize_t written;
    do
        written = write(fd, bytes, n);
    while (written < 0 && errno == EINTR);
    if (written == static_cast<ssize_t>(n))
        return nullptr;
    if (written < 0)
        return std::strerror(errno);
    // A part of the row went in: cut it off again, unless another run
    // appended after it (its row is not ours to touch).
    struct stat after;
    const bool alone = fstat(fd, &after) == 0 && after.st_size == before.st_size + written;
    const bool cut = alone && ftruncate(fd, before.st_size) == 0;
    std::snprintf(g_reason, sizeof g_reason, "only %zd of its %u bytes were written%s", written, n,
                  cut ? ", and were cut off again" : alone ? " and could not be cut off" : ", and another row followed");
    return g_reason;
}
