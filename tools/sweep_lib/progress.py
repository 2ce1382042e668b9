"""The progress line of a sweep on standard error."""
import shutil
import sys
import time
from typing import Optional, TextIO

from .shown import shown_name


def clock_text(seconds: float) -> str:
    seconds = int(round(seconds))
    return f"{seconds // 60}:{seconds % 60:02d}"


class Progress:
    """"[k/n] elapsed, estimated remaining: what" on standard error; one line
    rewritten in place on a terminal, a line per step otherwise."""

    def __init__(self, total: int, stream: Optional[TextIO] = None) -> None:
        self.total, self.stream = total, stream or sys.stderr
        self.done = 0
        self.start = time.monotonic()
        self.tty = self.stream.isatty()
        self.dirty = False

    def step(self, what: str) -> None:
        elapsed = time.monotonic() - self.start
        left = (f", about {clock_text(elapsed / self.done * (self.total - self.done))} left"
                if self.done else "")
        text = (f"sweep: [{self.done + 1}/{self.total}] elapsed {clock_text(elapsed)}{left}: "
                f"{what}")
        text = shown_name(text)
        if self.tty:
            # A wrapped line could not be rewritten in place.
            width = shutil.get_terminal_size().columns - 1
            self.stream.write("\r\033[K" + text[:width])
            self.dirty = True
        else:
            self.stream.write(text + "\n")
        self.stream.flush()
        self.done += 1

    def say(self, text: str) -> None:
        if self.dirty:
            self.stream.write("\r\033[K")
            self.dirty = False
        self.stream.write(shown_name(text) + "\n")
        self.stream.flush()

    def finish(self, interrupted: bool = False) -> None:
        took = clock_text(time.monotonic() - self.start)
        if interrupted:
            self.say(f"sweep: stopped in run {self.done} of {self.total} after {took}")
        else:
            self.say(f"sweep: {self.total} runs in {took}")
