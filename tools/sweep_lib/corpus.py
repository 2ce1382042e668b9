"""The files of a sweep: paths expanded into files, the inputs measured
(with their records), the split of a corpus into a part to train a
dictionary on and a part to measure, the check that the two never share a
file, and the training itself with blocktally-peers --train-dictionary."""
import filecmp
import math
import os
import re
import shlex
import subprocess
from dataclasses import dataclass, field
from array import array
from typing import Optional, Sequence

from . import blocktally_run, records
from .files import open_regular
from .shown import shown_name


class CorpusError(Exception):
    pass


def expand_paths(paths: list[str]) -> list[str]:
    """The regular files named, and those under the folders named (searched
    recursively, in name order; symbolic links to folders not followed),
    each once, in the order given."""
    files = []
    for path in paths:
        if os.path.isfile(path):
            files.append(path)
        elif os.path.isdir(path):
            found = []
            for top, dirs, names in os.walk(path):
                dirs.sort()
                found += [os.path.join(top, n) for n in sorted(names)
                          if os.path.isfile(os.path.join(top, n))]
            if not found:
                raise CorpusError(f"{path!r} holds no files")
            files += found
        else:
            raise CorpusError(f"{path!r} is not a regular file or a folder")
    seen = set()
    unique = []
    for f in files:
        key = os.path.realpath(f)
        if key not in seen:
            seen.add(key)
            unique.append(f)
    return unique


def overlap(training: list[str], measured: list[str]) -> str:
    """The first (training file, measured file) that are one file (by path)
    or hold the same bytes, as one line; "" when none."""
    seen = {os.path.realpath(m): m for m in measured}
    for t in training:
        if os.path.realpath(t) in seen:
            return f"{t!r} is also measured ({seen[os.path.realpath(t)]!r})"
    by_size: dict[int, list[str]] = {}
    for m in measured:
        by_size.setdefault(os.path.getsize(m), []).append(m)
    for t in training:
        for m in by_size.get(os.path.getsize(t), []):
            if filecmp.cmp(t, m, shallow=False):
                return f"{t!r} holds the same bytes as the measured {m!r}"
    return ""


@dataclass
class Measured:
    """One input the runs read."""
    path: str
    label: str                            # the file column of the tables
    cut_value: str = ""                   # BLOCKTALLY_RECORDS of its runs; "": blocks
    stats: Optional[records.Stats] = None  # its records, with a record cut
    digest: Optional[str] = None           # of their lengths


@dataclass
class TrainingSet:
    """The files a dictionary is trained on, each with its samples' lengths
    (None: blocks of the sample size)."""
    files: list
    lengths: list
    how: str


def _lengths(cut: Optional[records.Cut], path: str) -> Optional[array]:
    return records.lengths(cut, path) if cut is not None else None


def _cut_file(cut: records.Cut, path: str, lengths: Sequence[int], scratch: str, name: str,
              label: str) -> Measured:
    """Measured for path under cut, its records given; a scratch index where
    the cut's own form cannot describe them (index, files)."""
    value = cut.given
    if cut.form == records.INDEX:
        index = os.path.join(scratch, name + ".index")
        records.write_index(index, lengths)
        value = "index:" + index
    return Measured(path, label, value, records.stats(lengths), records.digest(lengths))


def measured_inputs(files: list[str], cut: Optional[records.Cut], scratch: str,
                    name: str = "measured") -> list[Measured]:
    """The inputs for files measured as they are: each file on its own, or
    with the files cut all of them joined into one input, a record each."""
    if cut is None:
        return [Measured(f, f) for f in files]
    if cut.form == records.FILES:
        kept = [f for f in files if os.path.getsize(f)]
        data = os.path.join(scratch, name + ".records")
        index = os.path.join(scratch, name + ".index")
        sizes = [os.path.getsize(f) for f in kept]
        records.join(kept, data, index, [[n] for n in sizes])
        label = f"{len(kept)} files, a record each"
        return [Measured(data, label, "index:" + index, records.stats(sizes),
                         records.digest(sizes))]
    out = []
    for i, f in enumerate(files):
        # An index goes to the programs as the sweep read it, in a copy of its own.
        out.append(_cut_file(cut, f, records.lengths(cut, f), scratch, f"{name}-{i}", f))
    return out


def split_for_training(files: list[str], scratch: str, cut: Optional[records.Cut] = None
                       ) -> tuple[TrainingSet, list[Measured]]:
    """(TrainingSet, [Measured]) for a corpus. Several files: every other one
    (the 2nd, 4th, ...) trains, the rest are measured. One file: its first
    half trains and its second half is measured, both written to scratch;
    with a record cut the halves are the first and the second half of its
    records, never splitting one. Training and measured bytes never
    overlap."""
    if len(files) >= 2:
        training = files[1::2]
        measured = measured_inputs(files[0::2], cut, scratch)
        how = (f"trained on every other file ({len(training)}: {', '.join(training)}); "
               f"measured on the other {len(files[0::2])}")
        return TrainingSet(training, [_lengths(cut, t) for t in training], how), measured
    (only,) = files
    if cut is not None and cut.form == records.FILES:
        raise CorpusError(f"{only!r} is a single record: a record per file needs at least two "
                          "files to split into a training and a measured part")
    lengths = _lengths(cut, only)
    f, _ = open_regular(only)
    with f:
        data = f.read()
    if lengths is None:
        half = len(data) // 2
        if len(data) < 2:
            raise CorpusError(f"{only!r} has too few bytes to split into a training and a "
                              "measured half")
        first_lengths = second_lengths = None
        what = (f"bytes 0 to {half - 1}", f"bytes {half} to {len(data) - 1}")
    else:
        if len(lengths) < 2:
            raise CorpusError(f"{only!r} has {len(lengths)} record(s): too few to split into a "
                              "training and a measured half")
        k = len(lengths) // 2
        first_lengths, second_lengths = lengths[:k], lengths[k:]
        half = sum(first_lengths)
        what = (f"records 1 to {k}, bytes 0 to {half - 1}",
                f"records {k + 1} to {len(lengths)}, bytes {half} to {len(data) - 1}")
    first = os.path.join(scratch, "training-first-half")
    second = os.path.join(scratch, "measured-second-half")
    with open(first, "wb") as f:
        f.write(data[:half])
    with open(second, "wb") as f:
        f.write(data[half:])
    label = f"{only} (second half)"
    how = f"trained on the first half of {only} ({what[0]}), measured on its second half ({what[1]})"
    if cut is None or second_lengths is None:
        half_measured = Measured(second, label)
    else:
        half_measured = _cut_file(cut, second, second_lengths, scratch, "measured-second-half",
                                  label)
    return TrainingSet([first], [first_lengths], how), [half_measured]


def training_from(files: list[str], cut: Optional[records.Cut]) -> TrainingSet:
    """The TrainingSet of the files given to train on."""
    if cut is not None and cut.form == records.INDEX:
        raise CorpusError("an index describes the measured input alone")
    lengths = [_lengths(cut, f) for f in files]
    return TrainingSet(files, lengths, f"trained on {len(files)} file{'s' if len(files) > 1 else ''} "
                                       f"given to train on ({', '.join(files)})")


@dataclass
class Training:
    """One dictionary size's training."""
    size: int                        # bytes asked for
    out: str                         # where the dictionary went
    command: str                     # the trainer's command line, to repeat it
    trained: bool = False
    dictionary_bytes: int = 0
    dictionary_id: int = 0
    samples: int = 0
    sample_bytes: int = 0
    warnings: list = field(default_factory=list)  # what zstd said beside its result
    message: str = ""                # why it was not trained (zstd's words)


_TRAINED = re.compile(r'trained "(.*)": (\d+) bytes, ID (\d+), from (\d+) samples of (\d+) bytes in all')
_CANNOT = re.compile(r".*--train-dictionary: (.*)")


class Trainer:
    """Trains dictionaries of several sizes on one TrainingSet with
    blocktally-peers --train-dictionary: one sample per record (with a
    record cut), else per block of sample_kib; several files, or records
    that only an index can give, are joined into one input in scratch."""

    def __init__(self, peers_program: str, training: TrainingSet, cut: Optional[records.Cut],
                 sample_kib: int, scratch: str) -> None:
        self.program = peers_program
        self.env_value = None
        if len(training.files) == 1 and (cut is None or cut.form in (records.LINES,
                                                                      records.FIXED)):
            self.input = training.files[0]
            self.env_value = cut.given if cut is not None else None
            lengths = training.lengths[0]
        else:
            self.input = os.path.join(scratch, "training.records")
            index = os.path.join(scratch, "training.index")
            cuts = [ls if ls is not None else records.fixed_lengths(os.path.getsize(f),
                                                                     sample_kib * 1024)
                    for f, ls in zip(training.files, training.lengths)]
            records.join(training.files, self.input, index, cuts)
            self.env_value = "index:" + index
            lengths = [n for c in cuts for n in c]
        if cut is not None:
            # Every record a sample: the trainer's sample size holds the longest.
            sample_kib = max(1, math.ceil(max(lengths, default=0) / 1024))
        self.sample_kib = sample_kib

    def shown_command(self, size: int, out: str, scratch: str) -> str:
        def show(path: str) -> str:
            prefix, sep, rest = path.partition("index:")
            if sep and not prefix:
                return "index:" + show(rest)
            return os.path.basename(path) if path.startswith(scratch) else path
        words = ["blocktally-peers", "--train-dictionary", show(out), str(size), show(self.input),
                 str(self.sample_kib)]
        env = f"{records.VARIABLE}={shlex.quote(show(self.env_value))} " if self.env_value else ""
        return env + " ".join(shlex.quote(w) for w in words)

    def train(self, size: int, out: str, scratch: str) -> Training:
        t = Training(size, out, self.shown_command(size, out, scratch))
        env = {k: v for k, v in os.environ.items() if not k.startswith("BLOCKTALLY_")}
        if self.env_value:
            env[records.VARIABLE] = self.env_value
        cmd = [self.program, "--train-dictionary", out, str(size), self.input,
               str(self.sample_kib)]
        try:
            p = blocktally_run.run_child(cmd, env=env, timeout=3600, stdout=subprocess.PIPE)
        except (OSError, subprocess.TimeoutExpired) as e:
            t.message = f"cannot run {self.program}: {getattr(e, 'strerror', None) or e}"
            return t
        lines = [shown_name(line.strip()) for line in
                 blocktally_run.decoded(p.stderr).splitlines() if line.strip()]
        done = [m for m in map(_TRAINED.fullmatch, lines) if m]
        if p.returncode == 0 and done and os.path.isfile(out):
            m = done[-1]
            t.trained = True
            t.dictionary_bytes, t.dictionary_id, t.samples, t.sample_bytes = (
                int(m.group(i)) for i in range(2, 6))
            t.warnings = [line for line in lines if not _TRAINED.fullmatch(line)]
            return t
        said = [m.group(1) for m in map(_CANNOT.fullmatch, lines) if m]
        t.message = said[-1] if said else (lines[-1] if lines else f"exit status {p.returncode}")
        t.warnings = [line for line in lines if not _CANNOT.fullmatch(line)]
        if os.path.exists(out):
            os.remove(out)
        return t
