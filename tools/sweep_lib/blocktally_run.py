"""One run of blocktally, classified as measured, refused or failed.

A refusal is the program's own "<codec>: <why>" line with exit status 1
before any input was read. A run is measured when it printed three
consistent report lines and either exited with status 0 or reported a
broken round trip; anything else is a failure. blocktally-peers may add a
note after the report (a library that needed memory beyond its codec
memory); it is no reason of a failure.
"""
import os
import re
import selectors
import signal
import subprocess
import time
from dataclasses import dataclass
from typing import Optional

from . import stopping
from .report_lines import ReportError, RunReport, parse_report

MEASURED, REFUSED, FAILED = "measured", "refused", "failed"

_MEMORY_NOTE = re.compile(r"\S+: the library took up to \d+ bytes more than the \d+ bytes of its "
                          r"codec memory; ")


@dataclass
class Outcome:
    kind: str
    report: Optional[RunReport] = None
    message: str = ""  # why it was refused or failed
    stderr: str = ""   # everything the run printed there


def _exit_text(status: int) -> str:
    if status < 0:
        try:
            return f"killed by {signal.Signals(-status).name}"
        except ValueError:
            return f"killed by signal {-status}"
    return f"exit status {status}"


def classify(codec: str, level: int, block_kib: int, status: int, stderr_text: str) -> Outcome:
    """Turns a finished run's exit status and standard error into an Outcome."""
    lines = [line for line in stderr_text.splitlines() if line.strip()]
    started = any(line.startswith("read ") for line in lines)
    if status == 1 and not started and lines and lines[0].startswith(codec + ": "):
        return Outcome(REFUSED, message=lines[0])
    reasons = [line for line in lines if not _MEMORY_NOTE.match(line)]
    last = f": {reasons[-1]}" if reasons else ""
    try:
        report = parse_report(stderr_text)
    except ReportError as e:
        return Outcome(FAILED, message=(_exit_text(status) if status else str(e)) + last)
    # blocktally fails a run whose round trip broke, after its report: that
    # is a mismatch to show in the table. Any other failure is just that.
    if status != 0 and report.round_trip_exact:
        return Outcome(FAILED, message=_exit_text(status) + last)
    asked = (codec, level, block_kib * 1024)
    got = (report.codec, report.level, report.block_bytes)
    if got != asked:
        return Outcome(FAILED, message=f"ran {got[0]} level {got[1]} with {got[2]}-byte blocks, "
                                       f"asked for {asked[0]} level {asked[1]} with {asked[2]}")
    return Outcome(MEASURED, report=report)


# How long a child stopped with the sweep has to clean up after SIGTERM.
GRACE_SECONDS = 5


def end_child(p: subprocess.Popen) -> None:
    """SIGTERM, a moment to remove its temporary files, then SIGKILL; waited
    for either way."""
    if p.poll() is None:
        p.terminate()
        try:
            p.wait(timeout=GRACE_SECONDS)
        except subprocess.TimeoutExpired:
            p.kill()
            p.wait()


def run_child(args: list, cwd: Optional[str] = None, timeout: Optional[float] = None,
              env: Optional[dict] = None, stdout: int = subprocess.DEVNULL
              ) -> subprocess.CompletedProcess:
    """subprocess.run with its standard error (and stdout=subprocess.PIPE)
    captured, except that a child whose sweep is stopped (an exception, a
    signal) is asked to end before it is killed, and that a signal is
    handled the moment it comes. A child past timeout is killed and
    TimeoutExpired raised."""
    with subprocess.Popen(args, cwd=cwd, env=env, stdin=subprocess.DEVNULL, stdout=stdout,
                          stderr=subprocess.PIPE) as p:
        try:
            out, err = _gather(p, timeout)
            p.wait()
        except subprocess.TimeoutExpired:
            p.kill()
            p.wait()
            raise
        except BaseException:
            end_child(p)
            raise
        return subprocess.CompletedProcess(args, p.returncode, out, err)


def _gather(p: subprocess.Popen, timeout: Optional[float]) -> tuple:
    """(stdout or None, stderr) of p, read until both close; the wait wakes
    on a signal too (stopping.wakeup_fd), so that its handler runs."""
    pipes: dict[int, list[bytes]] = {f.fileno(): [] for f in (p.stdout, p.stderr)
                                     if f is not None}
    deadline = None if timeout is None else time.monotonic() + timeout
    wake = stopping.wakeup_fd()
    with selectors.DefaultSelector() as sel:
        for fd in pipes:
            sel.register(fd, selectors.EVENT_READ)
        if wake is not None:
            sel.register(wake, selectors.EVENT_READ)
        reading = set(pipes)
        while reading:
            left = None if deadline is None else deadline - time.monotonic()
            if left is not None and left <= 0:
                raise subprocess.TimeoutExpired(p.args, timeout or 0)
            for key, _ in sel.select(left):
                if key.fd == wake:
                    stopping.drain()
                    continue
                data = os.read(key.fd, 1 << 16)
                if data:
                    pipes[key.fd].append(data)
                else:
                    sel.unregister(key.fd)
                    reading.discard(key.fd)
    joined = {fd: b"".join(parts) for fd, parts in pipes.items()}
    assert p.stderr is not None
    return (joined[p.stdout.fileno()] if p.stdout is not None else None,
            joined[p.stderr.fileno()])


def decoded(raw: bytes) -> str:
    """A child's standard error as text: names the programs print raw (bytes
    that are not UTF-8) kept as the surrogates os.fsdecode gives them."""
    return raw.decode("utf-8", errors="surrogateescape")


def run_blocktally(exe: str, path: str, block_kib: int, codec: str, level: int, attempts: int,
                   cwd: str, timeout: Optional[float], env: Optional[dict[str, str]] = None
                   ) -> Outcome:
    """Runs `exe path block_kib codec level attempts` in cwd (where its
    "log.txt" goes), in env (None: this process's), and classifies the
    result. exe is blocktally or blocktally-peers."""
    args = [exe, path, str(block_kib), codec, str(level), str(attempts)]
    try:
        p = run_child(args, cwd=cwd, timeout=timeout, env=env)
    except subprocess.TimeoutExpired:
        return Outcome(FAILED, message=f"stopped after {timeout:g} s without a result")
    except OSError as e:
        return Outcome(FAILED, message=f"cannot run {exe}: {e.strerror}")
    text = decoded(p.stderr)
    outcome = classify(codec, level, block_kib, p.returncode, text)
    outcome.stderr = text
    return outcome
