"""What a sweep measures, settled before anything runs: the options checked
against the files given and against what the programs list (the entries,
their levels and block sizes), with every default taken from that list.
Each refusal raises UsageError with its line (status 2)."""
import os
import random
import re
import shutil
import sys
from dataclasses import dataclass
from functools import cached_property
from typing import Iterable, Optional

from . import corpus, programs, records
from .options import (DEFAULT_BLOCKS, MAX_ROUNDS, TRAIN_BLOCKS, Groups, Options, UsageError)
from .programs import DICTIONARY_VARIABLE, Entry
from .results import phrase
from .shown import shown_name

# What blocktally-peers takes as a level: an optional sign and digits. (int()
# also takes spaces around them, "1_000" and other scripts' digits.)
_WHOLE_NUMBER = re.compile(r"[+-]?[0-9]+")


@dataclass(frozen=True)
class Programs:
    """The two programs: the paths run (absolute, since runs start in a
    scratch folder) and the paths shown (as given, or as found)."""
    blocktally: str
    blocktally_shown: str
    peers: Optional[str]  # None: not needed (no peer swept, nothing trained)
    peers_shown: Optional[str]
    commit: str

    def of(self, entry: Entry) -> str:
        """The program that runs entry."""
        if entry.peer:
            assert self.peers is not None
            return self.peers
        return self.blocktally


@dataclass(frozen=True)
class Settings:
    options: Options
    files: tuple[str, ...]                      # every file given, folders expanded
    training_files: Optional[tuple[str, ...]]   # --train-from's, expanded
    cut: Optional[records.Cut]                  # --records; None: fixed blocks only
    train: bool                                 # dictionaries are trained
    dictionary_sizes: tuple[int, ...]           # to train (empty without training)
    programs: Programs
    listed: tuple[Entry, ...]                   # everything the programs list
    levels: dict[str, tuple[int, ...]]          # per entry swept, codecs first
    blocks: tuple[int, ...]                     # fixed block sizes, KiB
    attempts: int
    rounds: int
    seed: int
    seed_given: bool
    min_time: Optional[float]
    timeout: Optional[float]
    dictionary_bytes: int                       # the built-in dictionary's
    caller_dictionary: Optional[str]            # BLOCKTALLY_DICTIONARY of the caller

    @cached_property
    def entries(self) -> dict[str, Entry]:
        """The entries swept, in the plan's order."""
        by_name = {e.name: e for e in self.listed}
        return {name: by_name[name] for name in self.levels}

    @property
    def peers_swept(self) -> bool:
        return any(e.peer for e in self.entries.values())

    @property
    def calibrate(self) -> bool:
        return self.min_time is not None


def _int_list(text: str, what: str) -> list[int]:
    items = [v for v in text.split(",") if v]
    if not all(_WHOLE_NUMBER.fullmatch(v) for v in items):
        raise UsageError(f"{what}: {text!r} is not a comma-separated list of whole numbers (an "
                         "optional sign and digits)")
    values = [int(v) for v in items]
    if not values:
        raise UsageError(f"{what}: no values in {text!r}")
    return list(dict.fromkeys(values))


def _dictionary_sizes(text: str) -> list[int]:
    """--dictionary-sizes: bytes, each with an optional K for KiB, as the
    trainer reads them (at least 1, at most 1 GiB)."""
    sizes = []
    for word in (w.strip() for w in text.split(",")):
        if not word:
            continue
        digits, kib = (word[:-1], 1024) if word[-1:] in ("K", "k") else (word, 1)
        if not (digits.isascii() and digits.isdigit()) or not 1 <= int(digits) * kib <= 1 << 30:
            raise UsageError(f"--dictionary-sizes: {word!r} is not a size in bytes (a whole "
                             "number, with an optional K for KiB, from 1 to 1 GiB)")
        sizes.append(int(digits) * kib)
    if not sizes:
        raise UsageError(f"--dictionary-sizes: no sizes in {text!r}")
    return list(dict.fromkeys(sizes))


def _whole(text: str, what: str) -> int:
    if not _WHOLE_NUMBER.fullmatch(text):
        raise UsageError(f"{what}: {text!r} is not a whole number")
    return int(text)


def _assignments(groups: Groups, known: list[str], what: str) -> dict[str, list[int]]:
    """Parses NAME=L,L,... words (from repeated, multi-word options)."""
    out = {}
    for word in (w for group in groups for w in group):
        name, sep, values = word.partition("=")
        if not sep:
            raise UsageError(f"{what}: expected NAME=L,L,... in {word!r}")
        if name not in known:
            raise UsageError(f"{what}: unknown name {name!r} (known: {', '.join(known)})")
        out[name] = _int_list(values, f"{what} {name}")
    return out


def _as_found(path: str) -> str:
    """A path the sweep found, shown as a user in this folder would type it."""
    here = os.getcwd()
    full = os.path.abspath(path)
    return os.path.relpath(full) if full.startswith(here.rstrip(os.sep) + os.sep) else path


def _find_programs(o: Options, peers_wanted: bool) -> tuple[str, Optional[str]]:
    """blocktally (given, this tree's build/, beside the sweep, else on PATH)
    and, when peers are swept or dictionaries trained, blocktally-peers
    (given, beside blocktally, else on PATH): the paths as shown."""
    blocktally = o.blocktally
    if blocktally is None:
        tree = os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "..",
                            "build", "blocktally")
        beside = os.path.join(os.path.dirname(os.path.realpath(sys.argv[0])), "blocktally")
        found = [p for p in (os.path.normpath(tree), beside) if os.access(p, os.X_OK)]
        blocktally = _as_found(found[0]) if found else shutil.which("blocktally")
        if blocktally is None:
            raise UsageError("no blocktally found in build/, beside the sweep or on PATH; give "
                             "--blocktally PATH")
    peers = o.peers_program
    if peers_wanted and peers is None:
        beside = os.path.join(os.path.dirname(blocktally), "blocktally-peers")
        peers = beside if os.access(beside, os.X_OK) else shutil.which("blocktally-peers")
        if peers is None:
            raise UsageError("no blocktally-peers found beside blocktally or on PATH; give "
                             "--blocktally-peers PATH, or --peers none")
    return blocktally, peers if peers_wanted else None


def _read_lists(o: Options, peers_wanted: bool) -> tuple[Programs, list[Entry]]:
    """The programs and the entries the sweep may run, from blocktally-peers'
    list (blocktally's own without peers); the two programs must come from
    the same commit."""
    shown, peers_shown = _find_programs(o, peers_wanted)
    run = os.path.abspath(shown)
    peers = None if peers_shown is None else os.path.abspath(peers_shown)
    try:
        own = programs.codecs_of(run, shown)
        commit = programs.commit_of(own, shown)
        listed = own
        if peers is not None and peers_shown is not None:
            listed = programs.everything_of(peers, peers_shown)
            peers_commit = programs.commit_of(listed, peers_shown)
            if peers_commit != commit:
                raise UsageError(f"{shown} and {peers_shown} were built from different commits "
                                 f"({commit} and {peers_commit}); give --blocktally-peers of "
                                 "the same build")
    except programs.ListError as e:
        raise UsageError(str(e))
    return Programs(run, shown, peers, peers_shown, commit), listed


def _cut(o: Options, files: list[str]) -> Optional[records.Cut]:
    """--records: its form, and what can be known of the files before
    anything runs (an index that does not fit, files that make no record)."""
    if o.records is None:
        return None
    try:
        cut = records.parse(o.records)
    except records.CutError as e:
        raise UsageError(f"--records: {e}")
    if cut.form == records.INDEX:
        if len(files) != 1:
            raise UsageError(f"--records {o.records}: an index describes one file, "
                             f"{len(files)} files given")
        try:
            records.read_index(cut.index, os.path.getsize(files[0]))
        except records.CutError as e:
            raise UsageError(f"--records: {e}")
        cut = records.Cut(records.INDEX, o.records, index=os.path.abspath(cut.index))
    if cut.form == records.FILES and not any(os.path.getsize(f) for f in files):
        raise UsageError("--records files: every file given is empty")
    return cut


def _training(o: Options, files: list[str], cut: Optional[records.Cut]
              ) -> tuple[Optional[list[str]], bool, Optional[list[int]]]:
    """--train-dictionary, --train-from and --dictionary-sizes: (the training
    files, whether to train, the sizes given)."""
    training_files = None
    if o.train_from:
        try:
            training_files = corpus.expand_paths(list(o.train_from))
        except corpus.CorpusError as e:
            raise UsageError(f"--train-from: {e}")
        clash = corpus.overlap(training_files, files)
        if clash:
            raise UsageError(f"--train-from: {clash}: training and measuring on the same "
                             "bytes would flatter the dictionary")
        if cut is not None and cut.form == records.INDEX:
            raise UsageError(f"--train-from with --records {o.records}: the index describes "
                             "the measured file alone; cut the training files with --records "
                             "lines, N or files, or split the file with --train-dictionary")
    train = o.train_dictionary or training_files is not None
    sizes = None
    if o.dictionary_sizes is not None:
        if not train:
            raise UsageError("--dictionary-sizes: dictionaries are trained with "
                             "--train-dictionary or --train-from")
        sizes = _dictionary_sizes(o.dictionary_sizes)
    if train and training_files is None:
        if len(files) == 1 and os.path.getsize(files[0]) < 2:
            raise UsageError(f"--train-dictionary: {files[0]!r} is too short to split")
        if cut is not None and cut.form == records.FILES and len(files) < 2:
            raise UsageError("--train-dictionary with --records files: one file is one record, "
                             "too few to split into a training and a measured part")
    return training_files, train, sizes


def _defaults(entry: Entry, train: bool) -> tuple[int, ...]:
    """The levels the list gives a codec named for this kind of sweep."""
    return (entry.train_levels if train else ()) or entry.sweep_levels


def _check_range(entry: Entry, values: Iterable[int], what: str) -> None:
    for v in values:
        if not entry.level_min <= v <= entry.level_max:
            raise UsageError(f"{what}: {entry.name} level {v} is outside "
                             f"{entry.level_min}..{entry.level_max}")


def _nothing_to_train(listed: list[Entry]) -> str:
    """Why --train-dictionary has nothing to measure, naming what could."""
    names = [e.name if not e.peer else f"the {e.name} peer" for e in listed if e.takes_dictionary]
    if len(names) == 2:
        return f"neither {names[0]} nor {names[1]} is swept"
    if len(names) == 1:
        return f"{names[0]} is not swept"
    return f"none of {phrase(names, 'the entries')} is swept"


def _levels(o: Options, listed: list[Entry], train: bool, no_peers: bool
            ) -> dict[str, tuple[int, ...]]:
    """The levels of every entry swept: the codecs', then the peers'."""
    codec_of = {e.name: e for e in listed if not e.peer}
    peer_of = {e.name: e for e in listed if e.peer}
    known_codecs = list(codec_of)
    if o.codecs is None:
        codecs = [c for c, e in codec_of.items() if e.train_levels] if train else known_codecs
    else:
        codecs = [c.strip() for c in o.codecs.split(",") if c.strip()]
    for c in codecs:
        if c not in codec_of:
            raise UsageError(f"--codecs: unknown codec {c!r} (codecs: {', '.join(known_codecs)})")
    codecs = list(dict.fromkeys(codecs))
    if not codecs:
        raise UsageError("--codecs: no codec given")
    given = _assignments(o.levels, known_codecs, "--levels")
    for c in given:
        if c not in codecs:
            raise UsageError(f"--levels: {c} is not among the codecs swept")
    codec_levels = {c: given.get(c) or list(_defaults(codec_of[c], train)
                                            or (codec_of[c].level_usual,)) for c in codecs}
    # A codec refuses the levels it lacks; blocktally silently reads levels
    # outside 0..999 as 1 (and block sizes outside 1..1048576 KiB as 8),
    # which would mislabel a row: the lists' ranges keep within both.
    for c, values in codec_levels.items():
        _check_range(codec_of[c], values, "--levels")
    peer_levels: dict[str, list[int]] = {}
    if not no_peers:
        peer_levels = _assignments(o.peers, list(peer_of), "--peers") or {
            p: list(e.train_levels if train else e.sweep_levels) for p, e in peer_of.items()
            if (e.train_levels if train else e.sweep_levels)}
    for name, values in peer_levels.items():
        for v in values:
            if not -2**31 <= v < 2**31:
                raise UsageError(f"--peers: {name} level {v} is not a 32-bit number")
        _check_range(peer_of[name], values, "--peers")
    if train:
        users = [n for n in codecs if codec_of[n].takes_dictionary] + \
            [n for n in peer_levels if peer_of[n].takes_dictionary]
        if not users:
            raise UsageError(f"--train-dictionary: {_nothing_to_train(listed)}")
        # Every dictionary run beside the run of its level without one.
        for plan, of in ((codec_levels, codec_of), (peer_levels, peer_of)):
            for name, values in list(plan.items()):
                partner = of[name].partner
                if partner in of:
                    have = plan.setdefault(partner, [])
                    have += [lv for lv in values if lv not in have]
    return {n: tuple(v) for n, v in {**codec_levels, **peer_levels}.items()}


def settle(o: Options) -> Settings:
    """The Settings of the options; raises UsageError for the first that is
    refused."""
    try:
        files = corpus.expand_paths(list(o.paths))
    except corpus.CorpusError as e:
        raise UsageError(str(e))
    cut = _cut(o, files)
    training_files, train, sizes = _training(o, files, cut)
    no_peers = bool(o.peers) and [w for g in o.peers for w in g] == ["none"]
    # The trainer is blocktally-peers, wanted even without peers to sweep.
    progs, listed = _read_lists(o, not no_peers or train)
    levels = _levels(o, listed, train, no_peers)
    blocks_text = o.blocks
    if blocks_text is None and cut is None:
        blocks_text = ",".join(map(str, TRAIN_BLOCKS if train else DEFAULT_BLOCKS))
    # A block size that only some of them take is skipped for the others (they
    # refuse it); one that none takes is a mistake.
    by_name = {e.name: e for e in listed}
    swept = [by_name[n] for n in levels]
    lowest = min(e.block_kib_min for e in swept)
    highest = max(e.block_kib_max for e in swept)
    blocks = _int_list(blocks_text, "--blocks") if blocks_text is not None else []
    for b in blocks:
        if not lowest <= b <= highest:
            raise UsageError(f"--blocks: {b} KiB is outside {lowest}..{highest}")
    dictionary_bytes = max(e.dictionary_bytes for e in listed)
    if train and sizes is None:
        sizes = [dictionary_bytes]
    if o.attempts < 1:
        raise UsageError("--attempts must be at least 1")
    rounds = _whole(o.rounds, "--rounds")
    if rounds < 1:
        raise UsageError("--rounds must be at least 1")
    if rounds > MAX_ROUNDS:
        raise UsageError(f"--rounds must be at most {MAX_ROUNDS}")
    if o.timeout is not None and not 1 <= o.timeout <= 10**9:
        raise UsageError("--timeout must be at least 1 second")
    seed = random.SystemRandom().randrange(10**6) if o.seed is None else _whole(o.seed, "--seed")
    if o.min_time is not None and not 0 < o.min_time <= 3600:
        raise UsageError("--min-time must be above 0 and at most 3600 seconds")
    if o.resume and progs.commit.endswith("-dirty"):
        raise UsageError(f"--resume: {shown_name(progs.blocktally_shown)} was built from a commit "
                         f"with changes not committed ({progs.commit}), so its runs cannot be told "
                         "from another build's; build a committed tree, or give --replace")
    return Settings(
        options=o, files=tuple(files),
        training_files=None if training_files is None else tuple(training_files), cut=cut,
        train=train, dictionary_sizes=tuple(sizes or ()), programs=progs, listed=tuple(listed),
        levels=levels, blocks=tuple(blocks), attempts=o.attempts, rounds=rounds, seed=seed,
        seed_given=o.seed is not None, min_time=o.min_time, timeout=o.timeout,
        dictionary_bytes=dictionary_bytes,
        caller_dictionary=None if train else os.environ.get(DICTIONARY_VARIABLE) or None)
