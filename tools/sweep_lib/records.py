"""The record cuts of --records: what each form makes of a file. The sweep
reads the records itself before anything runs, to give every codec the
smallest block size that holds the longest record, to split a file between
training and measuring at a record boundary, and to hand the trainer its
samples.

    lines        every line, with its newline (the last may lack one)
    N            N bytes each, the last one shorter
    index:PATH   the lengths in PATH, one decimal number a line
    files        every file given is one record (the sweep joins them)
"""
import hashlib
import math
import os
from array import array
from dataclasses import dataclass
from typing import TYPE_CHECKING, Iterable, Sequence

from . import files
from .shown import shown_name

if TYPE_CHECKING:
    from .programs import Entry

LINES, FIXED, INDEX, FILES = "lines", "fixed", "index", "files"
VARIABLE = "BLOCKTALLY_RECORDS"
# The programs' own bound on a record: what their block size can reach.
MAX_RECORD = 1 << 30


class CutError(ValueError):
    pass


@dataclass(frozen=True)
class Cut:
    form: str
    given: str       # as typed after --records
    length: int = 0  # FIXED: bytes a record
    index: str = ""  # INDEX: the index file

    @property
    def label(self) -> str:
        """How tables and charts name the cut."""
        if self.form == FIXED:
            return f"{self.length}-byte records"
        if self.form == INDEX:
            return f"cut by {os.path.basename(self.index)}"
        if self.form == FILES:
            return "a record per file"
        return "a record per line"


def parse(text: str) -> Cut:
    """The Cut of a --records value; raises CutError naming what is wrong."""
    if text == LINES:
        return Cut(LINES, text)
    if text == FILES:
        return Cut(FILES, text)
    if text.startswith("index:"):
        path = text[len("index:"):]
        if not path:
            raise CutError("index: names no file")
        return Cut(INDEX, text, index=path)
    if text.isascii() and text.isdigit():
        n = int(text)
        if not 1 <= n <= MAX_RECORD:
            raise CutError(f"{text} bytes is outside 1..{MAX_RECORD}")
        return Cut(FIXED, str(n), length=n)
    raise CutError(f"{text!r} is not lines, a number of bytes, index:PATH or files")


@dataclass(frozen=True)
class Stats:
    count: int
    shortest: int
    longest: int
    total: int

    def text(self) -> str:
        if not self.count:
            return "no records"
        if self.shortest == self.longest:
            return f"{self.count:,} record{'s' if self.count > 1 else ''} of {self.longest:,} bytes"
        return f"{self.count:,} records of {self.shortest:,} to {self.longest:,} bytes"


def digest(lengths: Iterable[int]) -> str:
    """One text for a list of record lengths (SHA-256)."""
    return hashlib.sha256(array("Q", lengths).tobytes()).hexdigest()


def stats(lengths: Sequence[int]) -> Stats:
    return Stats(len(lengths), min(lengths, default=0), max(lengths, default=0), sum(lengths))


def line_lengths(path: str) -> array:
    """The length of every line of the file, newline included."""
    out = array("Q")
    carry = 0
    f, _ = files.open_regular(path)
    with f:
        while piece := f.read(1 << 20):
            parts = piece.split(b"\n")
            if len(parts) > 1:
                out.append(carry + len(parts[0]) + 1)
                out.extend(len(p) + 1 for p in parts[1:-1])
                carry = len(parts[-1])
            else:
                carry += len(parts[0])
    if carry:
        out.append(carry)
    return out


def fixed_lengths(size: int, n: int) -> array:
    out = array("Q", [n]) * (size // n)
    if size % n:
        out.append(size % n)
    return out


# The longest line a valid index has: ten digits, then CR LF.
LONGEST_INDEX_LINE = 12


def _index_length(path: str, number: int, line: bytes) -> int:
    word = line[:-1] if line.endswith(b"\r") else line
    if not (word.isdigit() and word.isascii() and len(word) <= 10):
        shown = shown_name(line[:40].decode("utf-8", "surrogateescape"))
        raise CutError(f"{_shown_path(path)} line {number}: {shown!r} is not a length in bytes")
    n = int(word)
    if n == 0:
        raise CutError(f"{_shown_path(path)} line {number}: a record of 0 bytes")
    if n > MAX_RECORD:
        raise CutError(f"{_shown_path(path)} line {number}: a record of {n:,} bytes, more than any "
                       "block size holds")
    return n


def _shown_path(path: str) -> str:
    return repr(shown_name(path))


def read_index(path: str, size: int) -> array:
    """The lengths in an index file, checked as the programs check them:
    whole numbers above 0 of at most ten digits, one a line (LF or CR LF),
    adding up to size. Opened as the programs open it: a FIFO or a device
    is refused at once, and an index longer than one of a size-byte input
    can be is refused before it is read."""
    try:
        f, length = files.open_regular(path)
    except files.NotReadable as e:
        raise CutError(f"{_shown_path(path)} {e.strerror}")
    most = (size + 1) * LONGEST_INDEX_LINE
    out = array("Q")
    total = 0
    with f:
        if length > most:
            raise CutError(f"{_shown_path(path)} is {length:,} bytes, more than an index of a "
                           f"{size:,}-byte input can hold")
        carry, number, left = b"", 0, most + 1
        while piece := f.read(min(1 << 20, left)):
            left -= len(piece)
            lines = (carry + piece).split(b"\n")
            carry = lines.pop()
            if len(carry) > LONGEST_INDEX_LINE:  # no length is that long
                lines.append(carry)
                carry = b""
            for line in lines:
                number += 1
                out.append(_index_length(path, number, line))
                total += out[-1]
                if total > size:
                    raise CutError(f"{_shown_path(path)}: the records up to line {number:,} add up "
                                   f"to {total:,} bytes, more than the input's {size:,}")
        if left <= 0:  # grew while it was read
            raise CutError(f"{_shown_path(path)} is more than {most:,} bytes, more than an index "
                           f"of a {size:,}-byte input can hold")
        if carry:
            out.append(_index_length(path, number + 1, carry))
            total += out[-1]
    if total != size:
        raise CutError(f"{_shown_path(path)} adds up to {total:,} bytes, the input has {size:,}")
    return out


def lengths(cut: Cut, path: str) -> array:
    """The records of a file under cut (an INDEX cut: the index's, checked
    against the file; FILES: the whole file)."""
    size = os.path.getsize(path)
    if cut.form == LINES:
        return line_lengths(path)
    if cut.form == FIXED:
        return fixed_lengths(size, cut.length)
    if cut.form == INDEX:
        return read_index(cut.index, size)
    return array("Q", [size] if size else [])


def write_index(path: str, lengths: Iterable[int]) -> None:
    with open(path, "w", encoding="ascii") as f:
        f.writelines(f"{n}\n" for n in lengths)


def join(paths: Iterable[str], data_path: str, index_path: str,
         cuts: Iterable[Iterable[int]]) -> None:
    """Writes the files one after the other to data_path and the lengths of
    their records (cuts: one sequence per file) to index_path."""
    with open(data_path, "wb") as out:
        for path in paths:
            f, _ = files.open_regular(path)
            with f:
                while piece := f.read(1 << 20):
                    out.write(piece)
    write_index(index_path, [n for c in cuts for n in c])


def smallest_block_kib(entry: "Entry", longest: int) -> "int | None":
    """The smallest block size (KiB) entry takes that holds a record of
    `longest` bytes; None when none does."""
    kib = max(entry.block_kib_min, math.ceil(longest / 1024), 1)
    if entry.powers_of_two:
        kib = 1 << (kib - 1).bit_length()
    return kib if entry.takes_block(kib) else None
