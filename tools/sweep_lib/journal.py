"""The journal of a sweep and the output folder (--out) that holds it.

journal.jsonl: one JSON object a line (ASCII, names in shown.name_field's
reversible form), each line written whole by one write on a descriptor
opened with O_APPEND and fsynced before the sweep goes on:

    {"format": "blocktally-sweep journal 1"}        the first line
    {"sweep": {...}}                                every start: command, seed, commit
    {"made": NAME}                                  a file the sweep is about to make
    {"training": KEY, "result": {...}}              a dictionary trained, or not
    {"run": KEY, "round": K, "outcome": {...}}      a run, whatever its outcome

A line cut short (a crash or a full disk mid-write) is left out when the
journal is read and cut off before the next line is added. The journal only
grows: a --resume adds to it, and the runs of this sweep are those whose KEY
(program, commit, input content, options) and round match its plan, the
last one where a run was measured twice.

The folder holds sweep.lock (flock'ed while a sweep runs), the journal and
the files the journal lists as made (each written as NAME.partial.EXT and
renamed when whole). The sweep writes into a folder only when it is empty
or holds a journal, and deletes nothing the journal does not list.
"""
import errno
import fcntl
import json
import os
import stat
from typing import Callable, Iterable, Optional

from . import stopping
from .shown import name_field, shown_name

JOURNAL = "journal.jsonl"
LOCK = "sweep.lock"
PROBE = "sweep.probe"
PARTIAL = ".partial"
FORMAT = "blocktally-sweep journal 1"
PROBE_BYTES = 4096


class OutError(Exception):
    """The output folder is refused before any run (status 2)."""


class JournalError(Exception):
    """The journal or a file of the sweep could not be written."""


def partial_name(name: str) -> str:
    """Where a file is written before it is renamed to name: its extension
    kept last, for writers that go by it (chart.partial.png)."""
    stem, ext = os.path.splitext(name)
    return stem + PARTIAL + ext


def _shown(path: str) -> str:
    return repr(shown_name(path))


def key_text(key: dict) -> str:
    """One text per key, whatever the order of its entries."""
    return json.dumps(key, sort_keys=True, ensure_ascii=True)


def read_records(path: str) -> tuple[list[dict], int]:
    """The whole lines of a journal as objects, and the length of the file up
    to the end of the last whole line. Raises OutError when it is not a
    sweep's journal."""
    try:
        fd = os.open(path, os.O_RDONLY | os.O_NOFOLLOW | os.O_NONBLOCK | os.O_CLOEXEC)
    except OSError as e:
        raise OutError(f"--out: cannot read {_shown(path)}: {e.strerror}")
    with os.fdopen(fd, "rb") as f:
        if not stat.S_ISREG(os.fstat(f.fileno()).st_mode):
            raise OutError(f"--out: {_shown(path)} is not a sweep's journal (not a regular file)")
        raw = f.read()
    if not raw:
        return [], 0  # made, and the disk was full before its first line
    whole = raw[:raw.rfind(b"\n") + 1]
    records = []
    for line in whole.splitlines():
        try:
            record = json.loads(line)
        except ValueError:
            continue  # cannot come from a sweep; read past it
        if isinstance(record, dict):
            records.append(record)
    if not records or records[0].get("format") != FORMAT:
        raise OutError(f"--out: {_shown(path)} is not a sweep's journal (its first line is not "
                       f'{{"format": "{FORMAT}"}}): the sweep never replaces a file it did not '
                       "make; give another --out")
    return records, len(whole)


def made_names(records: Iterable[dict]) -> set[str]:
    """The names of the files the journal lists as made: plain names in the
    folder, nothing else (a journal cannot send the sweep outside it)."""
    out = set()
    for r in records:
        name = r.get("made")
        if isinstance(name, str) and name not in ("", ".", "..") and "/" not in name \
                and "\0" not in name and name not in (JOURNAL, LOCK):
            out.add(name)
    return out


def _inside(path: str, folder: str) -> bool:
    path, folder = os.path.realpath(path), os.path.realpath(folder)
    return path == folder or path.startswith(folder.rstrip(os.sep) + os.sep)


def probe(folder: str, name: str = PROBE) -> None:
    """Writes PROBE_BYTES to a new file in folder, fsyncs and removes it:
    raises OSError where the folder cannot take them (read-only, full)."""
    path = os.path.join(folder, name)
    fd = os.open(path, os.O_WRONLY | os.O_CREAT | os.O_TRUNC | os.O_NOFOLLOW | os.O_CLOEXEC, 0o600)
    try:
        data = b"\0" * PROBE_BYTES
        while data:
            data = data[os.write(fd, data):]
        os.fsync(fd)
    finally:
        os.close(fd)
        os.unlink(path)


class Journal:
    """The journal of a sweep, open for adding lines, with the lock on its
    folder held until close()."""

    def __init__(self, folder: str, lock_fd: int, records: list[dict], length: int):
        self.folder = folder
        self.path = os.path.join(folder, JOURNAL)
        self.lock_fd = lock_fd
        self.earlier = records     # what it held when the sweep started
        self.made = made_names(records)
        self.fd = os.open(self.path, os.O_WRONLY | os.O_APPEND | os.O_CREAT | os.O_NOFOLLOW |
                          os.O_CLOEXEC, 0o644)
        try:
            if os.fstat(self.fd).st_size != length:
                os.ftruncate(self.fd, length)  # a line cut short
            if not records:
                self.append({"format": FORMAT})
        except (OSError, JournalError):
            os.close(self.fd)
            raise

    def append(self, record: dict) -> None:
        """Adds one line, whole and on the disk, or raises JournalError with
        the journal as it was."""
        line = (json.dumps(record, ensure_ascii=True, allow_nan=False, separators=(",", ":")) +
                "\n").encode("ascii")
        with stopping.held():
            before = None
            try:
                before = os.fstat(self.fd).st_size
                written = os.write(self.fd, line)
                if written != len(line):
                    raise OSError(errno.ENOSPC, f"only {written} of {len(line)} bytes written")
                os.fsync(self.fd)
            except OSError as e:
                if before is not None:
                    try:
                        os.ftruncate(self.fd, before)
                    except OSError:
                        pass
                raise JournalError(f"cannot write the journal {_shown(self.path)}: "
                                   f"{e.strerror}")

    def records(self) -> list[dict]:
        """Every whole line of the journal as it is now on the disk."""
        return read_records(self.path)[0]

    def write_file(self, name: str, write: Callable[[str], bool]) -> bool:
        """Makes the file name in the folder: listed in the journal first,
        written by write(path) to its partial_name, renamed over name when
        whole.
        write returns False when it has nothing to write; an older sweep's
        file of that name then goes, since it would pass for this one's.
        Returns what write returned; raises what it raised (JournalError
        when the journal cannot list the file)."""
        if name not in self.made:
            self.append({"made": name})
            self.made.add(name)
        final = os.path.join(self.folder, name)
        partial = os.path.join(self.folder, partial_name(name))
        try:
            if os.path.lexists(partial):
                os.unlink(partial)
            wrote = write(partial)
            if wrote:
                os.replace(partial, final)
            elif os.path.lexists(final):
                os.unlink(final)
            return wrote
        finally:
            if os.path.lexists(partial):
                os.unlink(partial)

    def close(self) -> None:
        for fd in (self.fd, self.lock_fd):
            if fd is not None and fd >= 0:
                os.close(fd)
        self.fd = self.lock_fd = -1

    def __enter__(self) -> "Journal":
        return self

    def __exit__(self, *exc: object) -> None:
        self.close()


def open_out(out: str, resume: bool, replace: bool, outputs: Iterable[str],
             folders: Iterable[str]) -> Journal:
    """The output folder made or checked and locked, its journal open:

    - refused inside any of the folders given to measure or train on;
    - a new or empty folder: a new journal;
    - a folder with a journal: refused unless resume (its runs are reused
      where they match) or replace (the files it lists are removed first);
    - a folder with other files and no journal: refused outright;
    - refused while another sweep holds its lock, where a file this sweep
      would write (outputs) is one the journal does not list, and where a
      probe file cannot be written.

    Raises OutError with the line to print."""
    shown = _shown(out)
    for folder in folders:
        if _inside(out, folder):
            raise OutError(f"--out {shown} is inside the folder {_shown(folder)} that is measured: "
                           "a later sweep of that folder would measure the results; give an "
                           "--out outside it")
    if os.path.lexists(out) and not os.path.isdir(out):
        raise OutError(f"--out {shown} is not a folder")
    try:
        os.makedirs(out, exist_ok=True)
        entries = set(os.listdir(out))
    except OSError as e:
        raise OutError(f"--out: cannot make {shown}: {e.strerror}")
    journal_path = os.path.join(out, JOURNAL)
    if JOURNAL in entries:
        read_records(journal_path)  # a sweep's, before anything is made beside it
    elif entries - {LOCK}:
        raise OutError(f"--out {shown} holds files that no sweep made (it has no {JOURNAL}): the "
                       "sweep never replaces or deletes a file it did not make; give an empty "
                       "or new folder")
    try:
        lock_fd = os.open(os.path.join(out, LOCK),
                          os.O_RDWR | os.O_CREAT | os.O_NOFOLLOW | os.O_NONBLOCK | os.O_CLOEXEC,
                          0o644)
    except OSError as e:
        raise OutError(f"--out: cannot write into {shown}: {e.strerror}")
    try:
        try:
            fcntl.flock(lock_fd, fcntl.LOCK_EX | fcntl.LOCK_NB)
        except OSError as e:
            if e.errno not in (errno.EWOULDBLOCK, errno.EAGAIN):
                raise OutError(f"--out: cannot lock {_shown(os.path.join(out, LOCK))}: "
                               f"{e.strerror}")
            raise OutError(f"--out {shown} is in use by another sweep (it holds "
                           f"{_shown(os.path.join(out, LOCK))}); wait for it to end or give "
                           "another --out")
        records: list[dict] = []
        length = 0
        if os.path.lexists(journal_path):
            records, length = read_records(journal_path)
            if not resume and not replace:
                raise OutError(f"--out {shown} holds an earlier sweep's journal and results: give "
                               "--resume to reuse its runs, or --replace to remove them and "
                               "start afresh")
            if replace:
                _remove_made(out, made_names(records))
                os.unlink(journal_path)
                records, length = [], 0
        made = made_names(records)
        for name in outputs:
            if name not in made and (os.path.lexists(os.path.join(out, name)) or
                                     os.path.lexists(os.path.join(out, partial_name(name)))):
                raise OutError(f"--out: {_shown(os.path.join(out, name))} was not made by a "
                               f"sweep (the journal does not list it); move it away or give "
                               "another --out")
        try:
            probe(out)
        except OSError as e:
            raise OutError(f"--out: cannot write into {shown}: {e.strerror}")
        try:
            return Journal(out, lock_fd, records, length)
        except (OSError, JournalError) as e:
            raise OutError(f"--out: cannot write the journal into {shown}: "
                           f"{getattr(e, 'strerror', None) or e}")
    except BaseException:
        os.close(lock_fd)
        raise


def _remove_made(out: str, names: set[str]) -> None:
    """Removes the files an earlier sweep made (and their partial forms), where
    they still are regular files."""
    for name in sorted(names):
        for path in (os.path.join(out, name), os.path.join(out, partial_name(name))):
            try:
                if stat.S_ISREG(os.lstat(path).st_mode):
                    os.unlink(path)
            except FileNotFoundError:
                pass
            except OSError as e:
                raise OutError(f"--replace: cannot remove {_shown(path)}: {e.strerror}")


def field(path: Optional[str]) -> Optional[str]:
    """A path as the journal keeps it."""
    return None if path is None else name_field(path)
