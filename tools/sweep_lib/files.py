"""Opening a file the sweep reads as the programs open theirs: without
waiting (a FIFO with no writer would block the open), checked to be a
regular file on the descriptor itself (not by a name that can change), and
its size known before a byte is read."""
import os
import stat
from typing import BinaryIO


class NotReadable(OSError):
    """The file cannot be opened, or is not a regular file: the message says
    which, in the programs' words."""


def what_it_is(mode: int) -> str:
    for test, what in ((stat.S_ISDIR, "a directory"), (stat.S_ISFIFO, "a FIFO"),
                       (stat.S_ISCHR, "a character device"), (stat.S_ISBLK, "a block device"),
                       (stat.S_ISSOCK, "a socket")):
        if test(mode):
            return what
    return "not a regular file"


def open_regular(path: str) -> tuple[BinaryIO, int]:
    """(binary file object, size) of the regular file at path; raises
    NotReadable otherwise."""
    try:
        fd = os.open(path, os.O_RDONLY | os.O_NONBLOCK | os.O_CLOEXEC | os.O_NOCTTY)
    except OSError as e:
        raise NotReadable(e.errno, f"cannot be opened: {e.strerror}")
    try:
        st = os.fstat(fd)
        if not stat.S_ISREG(st.st_mode):
            raise NotReadable(0, f"is {what_it_is(st.st_mode)}, not a regular file")
        os.set_blocking(fd, True)
    except NotReadable:
        os.close(fd)
        raise
    except OSError as e:
        os.close(fd)
        raise NotReadable(e.errno, f"cannot be opened: {e.strerror}")
    return os.fdopen(fd, "rb"), st.st_size
