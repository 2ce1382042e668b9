"""The inputs of a sweep, made in its scratch folder before anything runs:
the files measured (cut at their records, or split from a training part),
the training set, and with a record cut the block size each entry gets."""
import os
from dataclasses import dataclass
from typing import Optional

from . import corpus, records
from .results import Skip, entry_label
from .settings import Settings


@dataclass(frozen=True)
class Inputs:
    measured: tuple[corpus.Measured, ...]
    training: Optional[corpus.TrainingSet]     # None without training
    record_blocks: dict[str, Optional[int]]    # per entry, with a record cut: None holds none
    record_skips: tuple[Skip, ...]             # the runs no block size of theirs can take
    lines: tuple[str, ...]                     # what to say of the records

    @property
    def several(self) -> bool:
        """More than one file measured: a summary, and names in progress lines."""
        return len(self.measured) > 1


def prepare(s: Settings, scratch: str) -> Inputs:
    """The Inputs of s, written into scratch where the runs need files of
    their own. Raises CorpusError for inputs that cannot be cut or split,
    OSError for a file that cannot be read."""
    training = None
    if s.train and s.training_files is None:
        training, measured = corpus.split_for_training(list(s.files), scratch, s.cut)
    else:
        measured = corpus.measured_inputs(list(s.files), s.cut, scratch)
        if s.train and s.training_files is not None:
            training = corpus.training_from(list(s.training_files), s.cut)
    if s.cut is None:
        return Inputs(tuple(measured), training, {}, (), ())
    cut = s.cut
    lines = []
    if cut.form == records.FILES:
        empty = [f for f in s.files if not os.path.getsize(f)]
        if empty:
            lines.append(f"{len(empty)} empty file{'s' if len(empty) > 1 else ''} left out (a "
                         "record has at least one byte)")
    for m in measured:
        assert m.stats is not None
        lines.append(f"{m.label}: {m.stats.text()}")
    # A fixed record length must fit the block size whatever the file holds.
    longest = (cut.length if cut.form == records.FIXED
               else max(m.stats.longest for m in measured if m.stats is not None))
    blocks: dict[str, Optional[int]] = {}
    skips = []
    given: dict[int, list[str]] = {}
    for name, entry in s.entries.items():
        kib = records.smallest_block_kib(entry, longest)
        blocks[name] = kib
        label = entry_label(name, entry.peer)
        if kib is None:
            why = (f"its largest block size, {entry.block_kib_max:,} KiB, cannot hold the "
                   f"longest record ({longest:,} bytes)")
            skips += [Skip(label, lv, cut.label, why) for lv in s.levels[name]]
        else:
            given.setdefault(kib, []).append(label)
    if len(given) == 1:
        lines.append(f"block size {next(iter(given))} KiB for every codec and peer, the smallest "
                     f"that holds the longest record ({longest:,} bytes)")
    elif given:
        lines.append(f"block sizes, the smallest each takes that holds the longest record "
                     f"({longest:,} bytes): " + "; ".join(f"{', '.join(names)} {kib} KiB" for
                                                         kib, names in sorted(given.items())))
    return Inputs(tuple(measured), training, blocks, tuple(skips), tuple(lines))
