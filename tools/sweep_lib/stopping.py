"""SIGINT, SIGTERM and SIGHUP: the first one stops the sweep where it is
(raised as Stopped in the main thread, so that the running child is ended
and waited for, and the scratch folder removed, on the way out); any later
one is only noted, so that nothing can cut short the reports written from
the journal. A signal the sweep was started with ignored (nohup, a
background job) stays ignored. The status is the usual one of the first
signal: 128 + its number (130, 143, 129)."""
import contextlib
import os
import signal
from types import FrameType
from typing import Iterator, Optional

SIGNALS = (signal.SIGINT, signal.SIGTERM, signal.SIGHUP)


class Stopped(BaseException):
    """Raised by the first signal; a BaseException like KeyboardInterrupt, so
    that no `except Exception` swallows it."""

    def __init__(self, signum: int):
        super().__init__(signum)
        self.signum = signum

    @property
    def name(self) -> str:
        return signal.Signals(self.signum).name

    @property
    def status(self) -> int:
        return 128 + self.signum


_first: Optional[int] = None
_raising = True


def _handler(signum: int, frame: Optional[FrameType]) -> None:
    global _first
    if _first is None:
        _first = signum
        if _raising:
            raise Stopped(signum)


_wakeup: Optional[int] = None


def install() -> None:
    """Handles the three signals from now on (those not ignored)."""
    global _first, _raising, _wakeup
    _first, _raising = None, True
    for s in SIGNALS:
        if signal.getsignal(s) != signal.SIG_IGN:
            signal.signal(s, _handler)
    if _wakeup is None:
        r, w = os.pipe()
        os.set_blocking(r, False)
        os.set_blocking(w, False)
        signal.set_wakeup_fd(w, warn_on_full_buffer=False)
        _wakeup = r


def wakeup_fd() -> Optional[int]:
    """A descriptor that turns readable when a signal comes, for a wait on a
    child to select beside its pipes: Python runs a handler only between
    two steps of its own, so a signal that lands just before a blocking read
    would otherwise wait for that read to end."""
    return _wakeup


def drain() -> None:
    """Empties wakeup_fd (the handler itself runs in the next Python step)."""
    if _wakeup is None:
        return
    try:
        while os.read(_wakeup, 512):
            pass
    except BlockingIOError:
        pass


def note_only() -> None:
    """From now on a first signal is noted, not raised: what follows runs to
    its end, and the sweep then exits with that signal's status."""
    global _raising
    _raising = False


def first() -> Optional[int]:
    """The first signal received, or None."""
    return _first


@contextlib.contextmanager
def held() -> Iterator[None]:
    """Holds the signals back over a step that must not be cut in two (a
    journal line and its fsync); one that came meanwhile is raised after."""
    old = signal.pthread_sigmask(signal.SIG_BLOCK, SIGNALS)
    try:
        yield
    finally:
        signal.pthread_sigmask(signal.SIG_SETMASK, old)
