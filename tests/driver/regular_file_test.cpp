#include "driver/regular_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>

#include "support/run_cli.h"

namespace {

// Both uses: a regular file opens (a write empties it, or creates it); a
// FIFO, a device or a directory is refused at once with what it is, or, for
// a FIFO nobody reads, with the system's reason; nothing is left open.
TEST(RegularFile, OpensRegularFilesOnlyAndNeverWaits)
{
    const std::string dir = scratch_dir();
    write_file(dir + "/data", text_bytes(1234));
    ASSERT_EQ(mkfifo((dir + "/fifo").c_str(), 0644), 0);
    ASSERT_EQ(mkdir((dir + "/adir").c_str(), 0755), 0);

    RegularFile f;
    ASSERT_EQ(open_regular_file((dir + "/data").c_str(), FileUse::kRead, &f), FileCheck::kRegular);
    EXPECT_EQ(f.size, 1234u);
    char bytes[2000];
    EXPECT_EQ(read_exactly(f.fd, bytes, 4), nullptr);
    EXPECT_STREQ(read_exactly(f.fd, bytes, sizeof bytes), "it ended early");
    close(f.fd);

    ASSERT_EQ(open_regular_file((dir + "/data").c_str(), FileUse::kWrite, &f), FileCheck::kRegular);
    EXPECT_EQ(write(f.fd, "ab", 2), 2);
    close(f.fd);
    EXPECT_EQ(read_text(dir + "/data"), "ab");
    ASSERT_EQ(open_regular_file((dir + "/new").c_str(), FileUse::kWrite, &f), FileCheck::kRegular);
    close(f.fd);
    EXPECT_EQ(access((dir + "/new").c_str(), F_OK), 0);

    const struct {
        std::string path;
        FileUse use;
        FileCheck check;
        const char* why;
    } refused[] = {
        {dir + "/fifo", FileUse::kRead, FileCheck::kNotRegular, "a FIFO"},
        {dir + "/fifo", FileUse::kWrite, FileCheck::kCannotOpen, "No such device or address"},
        {"/dev/zero", FileUse::kRead, FileCheck::kNotRegular, "a character device"},
        {dir + "/adir", FileUse::kRead, FileCheck::kNotRegular, "a directory"},
        {dir + "/adir", FileUse::kWrite, FileCheck::kCannotOpen, "Is a directory"},
        {dir + "/missing", FileUse::kRead, FileCheck::kCannotOpen, "No such file or directory"},
    };
    for (const auto& r : refused) {
        SCOPED_TRACE(r.path);
        EXPECT_EQ(open_regular_file(r.path.c_str(), r.use, &f), r.check);
        EXPECT_STREQ(f.why, r.why);
        EXPECT_EQ(f.fd, -1);
    }
}

}  // namespace
