"""What identifies a file's bytes: its length, CRC-32 (what the programs
report) and SHA-256 (what the journal keeps)."""
import hashlib
import zlib

from . import files


def sums(path: str) -> tuple[int, int, str]:
    """(length, CRC-32, SHA-256) of the file, read in pieces."""
    f, _ = files.open_regular(path)
    size, crc, sha = 0, 0, hashlib.sha256()
    with f:
        while piece := f.read(1 << 20):
            size += len(piece)
            crc = zlib.crc32(piece, crc)
            sha.update(piece)
    return size, crc, sha.hexdigest()


def content(path: str) -> str:
    """The SHA-256 of a file the runs are given, or why it has none."""
    try:
        return sums(path)[2]
    except OSError as e:
        return f"unreadable: {e.strerror}"
