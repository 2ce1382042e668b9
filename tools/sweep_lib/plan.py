"""The plan of a sweep, frozen before the first run: every combination (a
run of an entry at a level, block size or record cut, and dictionary, on
one input), the rounds and their seed, the dictionaries, and what each
run's environment and journal key are."""
import os
import random
from dataclasses import dataclass
from typing import Optional

from . import corpus, details, records
from .inputs import Inputs
from .results import BUILT_IN, TRAINED, entry_label, size_text
from .programs import DICTIONARY_VARIABLE
from .settings import Settings
from .shown import name_field
from .sums import content, sums
from .training import Trained


@dataclass(frozen=True)
class Run:
    block: int
    name: str            # as the program knows it
    level: int
    peer: bool
    dictionary: Optional[str] = None  # a trained dictionary's path, given in BLOCKTALLY_DICTIONARY
    dictionary_size: int = 0          # the size it was trained for
    cut: Optional[records.Cut] = None  # cut at the records; None: fixed blocks

    @property
    def label(self) -> str:
        name = self.name + (f"+{TRAINED} {size_text(self.dictionary_size)}" if self.dictionary
                            else "")
        return entry_label(name, self.peer)

    @property
    def where(self) -> str:
        """"8 KiB blocks", "a record per line (1 KiB block size)"."""
        if self.cut is None:
            return f"{self.block} KiB blocks"
        return f"{self.cut.label} ({self.block} KiB block size)"


@dataclass(frozen=True)
class Combination:
    """One run of the plan on one input, over the calibration and the rounds."""
    path: str             # the input, absolute
    file_label: str
    file_sum: tuple[int, int]  # its length and CRC-32, as the programs report them
    run: Run
    input: corpus.Measured
    content: str                          # SHA-256 of the input
    dictionary_sum: Optional[str] = None  # of the dictionary the run is given, if any

    @property
    def what(self) -> str:
        return f"{self.run.label} level {self.run.level}, {self.run.where}"

    @property
    def records_value(self) -> Optional[str]:
        return self.input.cut_value if self.run.cut is not None else None


@dataclass(frozen=True)
class Plan:
    settings: Settings
    inputs: Inputs
    trained: Trained
    combinations: tuple[Combination, ...]  # in the planned order
    sizes: tuple[int, ...]                 # the bytes of each input measured

    @property
    def several(self) -> bool:
        return self.inputs.several

    def what(self, c: Combination) -> str:
        """A combination as messages name it (with its file, when several)."""
        return c.what + (f", {c.file_label}" if self.several else "")

    def key(self, c: Combination, attempts: int) -> dict:
        """What a run of c depends on, as the journal keeps it: the program and
        its commit, the input's content and label, and the options."""
        s, run = self.settings, c.run
        return {"program": name_field(s.programs.of(s.entries[run.name])),
                "commit": s.programs.commit, "name": run.name, "peer": run.peer,
                "level": run.level, "block_kib": run.block, "attempts": attempts,
                "timeout": s.timeout, "file": name_field(c.file_label), "input": c.content,
                "records": run.cut.given if run.cut is not None else None,
                "record_lengths": c.input.digest if run.cut is not None else None,
                "dictionary": c.dictionary_sum, "dictionary_size": run.dictionary_size}

    def environment(self, c: Combination, details_path: str,
                    caller: Optional[dict[str, str]] = None) -> dict[str, str]:
        """The environment of one run: the caller's without any BLOCKTALLY_*
        variable, so that nothing exported in the shell changes a row unseen;
        then BLOCKTALLY_DETAILS, the record cut where the run has one, and the
        dictionary where the sweep means one: a trained-dictionary run gets
        its dictionary, and without training the entries that take one get
        the caller's BLOCKTALLY_DICTIONARY (which the results say)."""
        caller = dict(os.environ) if caller is None else caller
        env = {k: v for k, v in caller.items() if not k.startswith("BLOCKTALLY_")}
        env[details.VARIABLE] = details_path
        if c.records_value:
            env[records.VARIABLE] = c.records_value
        mine = self.settings.caller_dictionary
        if c.run.dictionary:
            env[DICTIONARY_VARIABLE] = c.run.dictionary
        elif mine and self.settings.entries[c.run.name].takes_dictionary:
            env[DICTIONARY_VARIABLE] = mine
        return env

    def dictionary_of(self, run: Run) -> tuple[str, Optional[int]]:
        """(kind, bytes) of the dictionary a run codes with: TRAINED, BUILT_IN,
        the caller's BLOCKTALLY_DICTIONARY, or ("", None) for none."""
        if run.dictionary:
            return TRAINED, os.path.getsize(run.dictionary) if os.path.isfile(run.dictionary) \
                else None
        entry = self.settings.entries[run.name]
        if not entry.takes_dictionary:
            return "", None
        mine = self.settings.caller_dictionary
        if mine:
            return mine, os.path.getsize(mine) if os.path.isfile(mine) else None
        return BUILT_IN, entry.dictionary_bytes

    def orders(self) -> list[list[int]]:
        """The order of the combinations (indices) in each round."""
        return round_orders(len(self.combinations), self.settings.rounds, self.settings.seed)


def plan_runs(s: Settings, inputs: Inputs, dictionaries: tuple[corpus.Training, ...] = ()
              ) -> list[Run]:
    """The runs for one file: the record cut's first, then block size by block
    size, so a panel's runs lie close together in time. An entry that takes
    a dictionary runs with each trained one it can use too, right after the
    built-in one."""
    plan = []
    places: list[tuple[int, Optional[records.Cut]]] = \
        ([(0, s.cut)] if s.cut is not None else []) + [(b, None) for b in s.blocks]
    for block, cut in places:
        for name, levels in s.levels.items():
            entry = s.entries[name]
            b = inputs.record_blocks[name] if cut is not None else block
            if b is None:
                continue  # holds no record: skipped, and said so
            mine = [d for d in dictionaries if d.size <= entry.dictionary_max_bytes]
            for lv in levels:
                plan.append(Run(b, name, lv, entry.peer, cut=cut))
                plan += [Run(b, name, lv, entry.peer, d.out, d.size, cut) for d in mine]
    return plan


def too_large(s: Settings) -> list[tuple[str, list[int], int]]:
    """(label, sizes, the most it can use) of every entry swept that takes a
    dictionary and cannot use some of the sizes trained."""
    out = []
    for name, e in s.entries.items():
        sizes = [n for n in s.dictionary_sizes if n > e.dictionary_max_bytes]
        if e.takes_dictionary and sizes:
            out.append((entry_label(name, e.peer), sizes, e.dictionary_max_bytes))
    return out


def make(s: Settings, inputs: Inputs, trained: Trained) -> Plan:
    """Every run of the plan on every input, in the planned order."""
    runs = plan_runs(s, inputs, trained.dictionaries)
    dictionary_sums: dict[str, str] = {}

    def dictionary_sum(run: Run) -> Optional[str]:
        path = run.dictionary
        if path is None and s.entries[run.name].takes_dictionary:
            path = s.caller_dictionary
        if path is None:
            return None
        if path not in dictionary_sums:
            dictionary_sums[path] = content(path)
        return dictionary_sums[path]
    combos = []
    sizes = []
    for m in inputs.measured:
        size, crc, sha = sums(m.path)
        sizes.append(size)
        combos += [Combination(os.path.abspath(m.path), m.label, (size, crc), run, m, sha,
                               dictionary_sum(run)) for run in runs]
    return Plan(s, inputs, trained, tuple(combos), tuple(sizes))


def round_orders(count: int, rounds: int, seed: int) -> list[list[int]]:
    """The order of the combinations (indices) in each round: the planned
    order first, then shuffles drawn from seed, each unlike the round
    before it wherever two combinations can be swapped."""
    rng = random.Random(seed)
    orders = [list(range(count))]
    while len(orders) < rounds:
        order = list(orders[-1])
        rng.shuffle(order)
        while count > 1 and order == orders[-1]:
            rng.shuffle(order)
        orders.append(order)
    return orders
