"""The dictionaries of a training sweep: one per size asked for that some
entry swept can use, trained by blocktally-peers --train-dictionary on the
training set, kept in the journal and copied into --out (or, with
--resume, the one an earlier sweep trained on the same bytes)."""
import functools
import os
import shutil
import sys
from dataclasses import asdict, dataclass
from typing import Optional

from . import corpus
from .inputs import Inputs
from .journal import Journal, JournalError, key_text
from .results import size_text
from .settings import Settings
from .shown import name_field, shown_name
from .sums import content


@dataclass(frozen=True)
class Trained:
    trainings: tuple[corpus.Training, ...]  # every size tried, trained or not (zstd's words)
    unusable: tuple[int, ...]               # sizes no entry swept can use: not trained
    sample_kib: int                         # the trainer's sample size without a record cut

    @property
    def dictionaries(self) -> tuple[corpus.Training, ...]:
        """Those trained."""
        return tuple(t for t in self.trainings if t.trained)


NOTHING = Trained((), (), 0)


def file_name(size: int) -> str:
    """Where a dictionary of size goes in --out."""
    return f"trained-{size}.dict"


def users(s: Settings, size: int) -> list[str]:
    """The entries swept that can use a dictionary of size bytes, in the
    plan's order."""
    return [n for n, e in s.entries.items()
            if e.takes_dictionary and size <= e.dictionary_max_bytes]


def _key(s: Settings, trainer: corpus.Trainer, size: int) -> dict:
    """What a trained dictionary depends on, as the journal keeps it."""
    assert s.programs.peers is not None
    value = trainer.env_value or ""
    index = value[len("index:"):] if value.startswith("index:") else None
    return {"program": name_field(s.programs.peers), "commit": s.programs.commit, "size": size,
            "sample_kib": trainer.sample_kib, "records": s.cut.given if s.cut else None,
            "input": content(trainer.input), "index": content(index) if index else None}


def _reused(old: object, out: str, journal: Journal) -> Optional[corpus.Training]:
    """The training the journal holds, where its dictionary is still the one
    it made (the same bytes at out); None otherwise."""
    if not isinstance(old, dict):
        return None
    fields_ = dict(old)
    digest = fields_.pop("sha256", None)
    try:
        t = corpus.Training(**fields_)
    except TypeError:
        return None
    if t.trained and (os.path.basename(out) not in journal.made or content(out) != digest):
        return None
    t.out = out
    return t


def _copy(source: str, path: str) -> bool:
    shutil.copyfile(source, path)
    return True


def _say(text: str) -> None:
    print(shown_name(text), file=sys.stderr)


def train(s: Settings, inputs: Inputs, scratch: str, journal: Journal) -> Trained:
    """Every size of s.dictionary_sizes that an entry swept can use, trained
    on inputs.training in scratch (each said as it comes). Raises
    JournalError when the journal or --out cannot take a dictionary."""
    if not s.train or inputs.training is None or s.programs.peers is None:
        return NOTHING
    trainer = corpus.Trainer(s.programs.peers, inputs.training, s.cut, min(s.blocks or [8]),
                             scratch)
    earlier = {key_text(r["training"]): r.get("result") for r in journal.earlier
               if isinstance(r.get("training"), dict)} if s.options.resume else {}
    trainings, unusable = [], []
    for size in s.dictionary_sizes:
        if not users(s, size):
            unusable.append(size)
            continue
        name = file_name(size)
        out = os.path.abspath(os.path.join(s.options.out, name))
        key = _key(s, trainer, size)
        t = _reused(earlier.get(key_text(key)), out, journal)
        if t is None:
            t = trainer.train(size, os.path.join(scratch, name), scratch)
            kept = asdict(t)
            if t.trained:
                kept["sha256"] = content(t.out)
                try:
                    journal.write_file(name, functools.partial(_copy, t.out))
                except OSError as e:
                    raise JournalError(f"cannot write {shown_name(out)}: {e.strerror}")
            t.out = kept["out"] = out
            journal.append({"training": key, "result": kept})
        trainings.append(t)
        for w in t.warnings:
            _say(f"sweep: training {size_text(size)}: zstd: {w}")
        if t.trained:
            _say(f"sweep: trained {size_text(size)}: {os.path.join(s.options.out, name)} "
                 f"{what_trained(t)}")
        else:
            _say(f"sweep: NOT trained {size_text(size)}: {t.message}")
    return Trained(tuple(trainings), tuple(unusable), trainer.sample_kib)


def what_trained(t: corpus.Training) -> str:
    """"(4,096 bytes, ID 99, from 200 samples of 20,000 bytes in all)"."""
    return (f"({t.dictionary_bytes:,} bytes, ID {t.dictionary_id}, from {t.samples:,} samples "
            f"of {t.sample_bytes:,} bytes in all)")
