"""tools/sweep PATH... [options]: the command line, the plan of runs,
progress and the outputs. blocktally measures the codecs, blocktally-peers
the peers, in the same run frame; each file on its own (or cut at its
records), with a summary over all of them; dictionaries trained by
blocktally-peers, measured beside the runs without one."""
import argparse
import functools
import hashlib
import math
import os
import random
import re
import shlex
import shutil
import signal
import sys
import tempfile
import time
import zlib
from dataclasses import asdict, dataclass, field, fields
from typing import Callable, Optional

from . import blocktally_run, corpus, details, files, page_data, programs, records, stopping
from .blocktally_run import FAILED, REFUSED
from .facts import Facts, head as facts_head
from .journal import Journal, JournalError, OutError, key_text, open_out, probe
from .report_lines import RunReport
from .results import (BUILT_IN, NO_DICTIONARY, NO_FIGURE, TRAINED, Row, count_marks,
                      frontier_marks, partners, peer_label, size_text, spread, summarise,
                      versus, write_csv, write_markdown)
from .shown import md_code, md_text, name_field, shown_name

# The codecs and peers, their levels, block sizes and the built-in
# dictionary's size are the programs' own (programs.py: blocktally-peers
# --list); what follows is what the sweep chooses among them. A codec
# without default levels here is swept at its usual level.
DEFAULT_LEVELS = {"zstd": [1, 3, 9, 19], "zstddict": [1, 3, 9, 19], "zstddate": [1, 3, 9, 19],
                  "ppmd": [2, 5, 8], "qlfc": [1, 2]}
# bzip2's level only sets its own block size (100 kB per step), so below
# that every level codes the same; xz's presets above 6 differ only in their
# dictionary, which is capped at the block size.
DEFAULT_PEER_LEVELS = {"lz4": [1], "zstdframe": [1, 3, 19], "brotli": [1, 5, 11], "deflate": [6],
                       "bzip2": [9], "xz": [1, 6]}
DEFAULT_BLOCKS = [4, 8, 64]
# --train-dictionary: the dictionary codecs beside plain zstd, on small blocks.
TRAIN_CODECS = ["zstd", "zstddict"]
TRAIN_PEER_LEVELS = {"zstdframe": [1, 3, 9, 19], "zstdframedict": [1, 3, 9, 19]}
TRAIN_BLOCKS = [1, 4, 8]
DICTIONARY_VARIABLE = "BLOCKTALLY_DICTIONARY"
# What the sweep says wherever the built-in dictionary's runs appear.
BUILT_IN_NOTE = (
    "The built-in dictionary (zstddict and zstdframedict without a dictionary of your own) was "
    "trained on the project's synthetic sample: on other data it usually makes records larger "
    "than no dictionary. To train dictionaries on your own records and measure them beside "
    "none, in one command: `tools/sweep FILE --records lines --train-dictionary "
    "--dictionary-sizes 1K,4K` (or train one alone: `BLOCKTALLY_RECORDS=lines blocktally-peers "
    "--train-dictionary my.dict 4K FILE`, then `BLOCKTALLY_DICTIONARY=my.dict`).")
DEFAULT_ATTEMPTS = 3
DEFAULT_ROUNDS = 3
MAX_ROUNDS = 1000


class UsageError(Exception):
    pass


class _Parser(argparse.ArgumentParser):
    """A bad argument is refused in one line, with status 2."""

    def error(self, message):
        self.exit(2, shown_name(f"{self.prog}: error: {message} (--help lists the options)") + "\n")


# What blocktally-peers takes as a level: an optional sign and digits. (int()
# also takes spaces around them, "1_000" and other scripts' digits.)
_WHOLE_NUMBER = re.compile(r"[+-]?[0-9]+")


def _int_list(text, what):
    items = [v for v in text.split(",") if v]
    if not all(_WHOLE_NUMBER.fullmatch(v) for v in items):
        raise UsageError(f"{what}: {text!r} is not a comma-separated list of whole numbers (an "
                         "optional sign and digits)")
    values = [int(v) for v in items]
    if not values:
        raise UsageError(f"{what}: no values in {text!r}")
    return list(dict.fromkeys(values))


def _dictionary_sizes(text):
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


def _whole(text, what):
    if not _WHOLE_NUMBER.fullmatch(text):
        raise UsageError(f"{what}: {text!r} is not a whole number")
    return int(text)


def _assignments(groups, known, what):
    """Parses NAME=L,L,... words (from repeated, multi-word options)."""
    out = {}
    for word in (w for group in groups or [] for w in group):
        name, sep, values = word.partition("=")
        if not sep:
            raise UsageError(f"{what}: expected NAME=L,L,... in {word!r}")
        if name not in known:
            raise UsageError(f"{what}: unknown name {name!r} (known: {', '.join(known)})")
        out[name] = _int_list(values, f"{what} {name}")
    return out


def parse_args(argv):
    p = _Parser(
        prog="blocktally-sweep" if os.path.basename(sys.argv[0]) == "blocktally-sweep" else "tools/sweep",
        description="Runs blocktally on every file given (and every file in the folders "
                    "given) for every codec, level and block size, next to peers (zlib, "
                    "libdeflate, bzip2, xz, lz4, brotli, snappy, zstd in frames) run by "
                    "blocktally-peers in the same run frame, and writes results.csv, "
                    "results.md and chart.png to the output directory: a table per file and "
                    "a summary over all of them.")
    p.add_argument("paths", nargs="+", metavar="PATH",
                   help="files and folders (searched recursively); give them first, since "
                        "--levels and --peers take several words")
    p.add_argument("--codecs",
                   help="comma-separated codecs (default: every codec blocktally lists; with "
                        "--train-dictionary " + ",".join(TRAIN_CODECS) + ")")
    p.add_argument("--levels", nargs="+", action="append", metavar="CODEC=L,L",
                   help="levels per codec, e.g. zstd=1,3,9,19 ppmd=2,5,8 (defaults: " +
                        " ".join(f"{c}={','.join(map(str, v))}" for c, v in DEFAULT_LEVELS.items())
                        + ")")
    p.add_argument("--blocks",
                   help="block sizes in KiB (default: " + ",".join(map(str, DEFAULT_BLOCKS)) +
                        "; with --train-dictionary " + ",".join(map(str, TRAIN_BLOCKS)) +
                        "; with --records none: only the records, unless given)")
    p.add_argument("--records", metavar="lines|N|index:PATH|files",
                   help="cut each file at its records, each coded on its own: every line, N "
                        "bytes each (under 1 KiB too), the lengths in the index file PATH (one "
                        "decimal number a line), or every file given as one record; each codec "
                        "and peer gets the smallest block size it takes that holds the longest "
                        "record")
    p.add_argument("--attempts", type=int, default=DEFAULT_ATTEMPTS,
                   help="passes per run, best time counts (default: %(default)s)")
    p.add_argument("--rounds", default=str(DEFAULT_ROUNDS), metavar="N",
                   help="rounds: each runs every combination once, the first in the planned "
                        "order, the others shuffled; a combination's speeds are the median "
                        "over the rounds, with their spread (default: %(default)s)")
    p.add_argument("--seed", metavar="N",
                   help="the seed of the rounds' order, to repeat a sweep's order (default: a "
                        "new one, printed)")
    p.add_argument("--min-time", type=float, metavar="SECONDS",
                   help="for each combination, more attempts when its passes would last less "
                        "than SECONDS in all: a calibration run with --attempts passes before "
                        "the rounds chooses how many, and every round uses them (default: "
                        "--attempts for every run)")
    p.add_argument("--peers", nargs="+", action="append", metavar="PEER=L,L",
                   help="peers and their levels (each library's own), or 'none'; peers: those "
                        "blocktally-peers --list names (defaults: " +
                        " ".join(f"{c}={','.join(map(str, v))}" for c, v in
                                 DEFAULT_PEER_LEVELS.items()) + "; with --train-dictionary " +
                        " ".join(f"{c}={','.join(map(str, v))}" for c, v in
                                 TRAIN_PEER_LEVELS.items()) + ")")
    p.add_argument("--train-dictionary", action="store_true",
                   help="split the files into a part to train on and a part to measure (every "
                        "other file, or the two halves of a single file: with --records its "
                        "first and second half of records), train zstd dictionaries on the "
                        "first with blocktally-peers --train-dictionary (a sample per record, "
                        "or per block of the smallest block size), and measure zstddict and "
                        "zstdframedict with each on the second, beside the built-in dictionary, "
                        "plain zstd and zstdframe")
    p.add_argument("--train-from", nargs="+", metavar="PATH",
                   help="train on these files and folders instead of splitting the measured "
                        "ones (which must not be among them, by path or by content); implies "
                        "--train-dictionary")
    p.add_argument("--dictionary-sizes", metavar="SIZE,SIZE",
                   help="the sizes of the dictionaries to train, in bytes with an optional K "
                        "for KiB, e.g. 1K,4K,16K,112640: one dictionary each, each measured "
                        "(default: the built-in dictionary's size)")
    p.add_argument("--out", default="sweep-out", metavar="DIR",
                   help="output directory (default: %(default)s): new or empty, or one an "
                        "earlier sweep made (then with --resume or --replace); it keeps a "
                        "journal of every run as it finishes")
    again = p.add_mutually_exclusive_group()
    again.add_argument("--resume", action="store_true",
                       help="go on with the sweep whose journal --out holds: its runs of the "
                            "same programs (built from a clean commit), input content and "
                            "options are reused, the others run")
    again.add_argument("--replace", action="store_true",
                       help="remove the files the journal in --out lists (and nothing else) "
                            "and start afresh")
    p.add_argument("--blocktally", metavar="PATH",
                   help="the program to run (default: build/blocktally of this tree, else "
                        "blocktally on PATH)")
    p.add_argument("--blocktally-peers", metavar="PATH", dest="peers_program",
                   help="the peers' program (default: blocktally-peers beside the blocktally "
                        "that runs, else on PATH)")
    p.add_argument("--timeout", type=float, metavar="SECONDS",
                   help="a run of blocktally taking longer is stopped and counts as failed "
                        "(at least 1; default: no limit)")
    args = p.parse_args(argv)
    args.prog = p.prog
    try:
        return _check(args)
    except UsageError as e:
        p.error(str(e))


def _find_programs(args, peers_wanted):
    """blocktally (given, this tree's build/, beside the sweep, else on PATH)
    and, when peers are swept, blocktally-peers (given, beside blocktally,
    else on PATH)."""
    if args.blocktally is None:
        tree = os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "..",
                            "build", "blocktally")
        beside = os.path.join(os.path.dirname(os.path.realpath(sys.argv[0])), "blocktally")
        found = [p for p in (tree, beside) if os.access(p, os.X_OK)]
        args.blocktally = found[0] if found else shutil.which("blocktally")
        if args.blocktally is None:
            raise UsageError("no blocktally found in build/, beside the sweep or on PATH; give "
                             "--blocktally PATH")
    args.blocktally = os.path.abspath(args.blocktally)
    if peers_wanted:
        if args.peers_program is None:
            beside = os.path.join(os.path.dirname(args.blocktally), "blocktally-peers")
            args.peers_program = (beside if os.access(beside, os.X_OK)
                                  else shutil.which("blocktally-peers"))
            if args.peers_program is None:
                raise UsageError("no blocktally-peers found beside blocktally or on PATH; give "
                                 "--blocktally-peers PATH, or --peers none")
        args.peers_program = os.path.abspath(args.peers_program)


def _read_lists(args, peers_wanted):
    """The entries the sweep may run, from blocktally-peers' list (blocktally's
    own without peers); the two programs must come from the same commit."""
    try:
        own = programs.codecs_of(args.blocktally)
        commit = programs.commit_of(own, args.blocktally)
        args.commit = commit
        if not peers_wanted:
            return own
        listed = programs.everything_of(args.peers_program)
        peers_commit = programs.commit_of(listed, args.peers_program)
    except programs.ListError as e:
        raise UsageError(str(e))
    if peers_commit != commit:
        raise UsageError(f"{args.blocktally} and {args.peers_program} were built from different "
                         f"commits ({commit} and {peers_commit}); give --blocktally-peers of the "
                         "same build")
    return listed


def _check_records(args):
    """--records: its form, and what can be known of the files before
    anything runs (an index that does not fit, files that make no record)."""
    args.cut = None
    if args.records is None:
        return
    try:
        args.cut = records.parse(args.records)
    except records.CutError as e:
        raise UsageError(f"--records: {e}")
    if args.cut.form == records.INDEX:
        if len(args.files) != 1:
            raise UsageError(f"--records {args.records}: an index describes one file, "
                             f"{len(args.files)} files given")
        try:
            records.read_index(args.cut.index, os.path.getsize(args.files[0]))
        except records.CutError as e:
            raise UsageError(f"--records: {e}")
        args.cut = records.Cut(records.INDEX, args.records, index=os.path.abspath(args.cut.index))
    if args.cut.form == records.FILES and not any(os.path.getsize(f) for f in args.files):
        raise UsageError("--records files: every file given is empty")


def _check_training(args):
    """--train-dictionary, --train-from and --dictionary-sizes."""
    args.training_files = None
    if args.train_from:
        try:
            args.training_files = corpus.expand_paths(args.train_from)
        except corpus.CorpusError as e:
            raise UsageError(f"--train-from: {e}")
        clash = corpus.overlap(args.training_files, args.files)
        if clash:
            raise UsageError(f"--train-from: {clash}: training and measuring on the same "
                             "bytes would flatter the dictionary")
        if args.cut is not None and args.cut.form == records.INDEX:
            raise UsageError(f"--train-from with --records {args.records}: the index describes "
                             "the measured file alone; cut the training files with --records "
                             "lines, N or files, or split the file with --train-dictionary")
    args.train = args.train_dictionary or args.training_files is not None
    if args.dictionary_sizes is not None:
        if not args.train:
            raise UsageError("--dictionary-sizes: dictionaries are trained with "
                             "--train-dictionary or --train-from")
        args.dictionary_sizes = _dictionary_sizes(args.dictionary_sizes)
    if args.train and args.training_files is None:
        if len(args.files) == 1 and os.path.getsize(args.files[0]) < 2:
            raise UsageError(f"--train-dictionary: {args.files[0]!r} is too short to split")
        if args.cut is not None and args.cut.form == records.FILES and len(args.files) < 2:
            raise UsageError("--train-dictionary with --records files: one file is one record, "
                             "too few to split into a training and a measured part")


def _check(args):
    try:
        args.files = corpus.expand_paths(args.paths)
    except corpus.CorpusError as e:
        raise UsageError(str(e))
    _check_records(args)
    _check_training(args)
    train = args.train
    no_peers = bool(args.peers) and [w for g in args.peers for w in g] == ["none"]
    # The trainer is blocktally-peers, wanted even without peers to sweep.
    _find_programs(args, not no_peers or train)
    listed = _read_lists(args, not no_peers or train)
    codec_of = {e.name: e for e in listed if e.kind == "codec"}
    peer_of = {e.name: e for e in listed if e.kind == "peer"}
    known_codecs = list(codec_of)
    if args.codecs is None:
        args.codecs = ",".join(TRAIN_CODECS if train else known_codecs)
    if args.blocks is None and args.cut is None:
        args.blocks = ",".join(map(str, TRAIN_BLOCKS if train else DEFAULT_BLOCKS))
    codecs = [c.strip() for c in args.codecs.split(",") if c.strip()]
    for c in codecs:
        if c not in codec_of:
            raise UsageError(f"--codecs: unknown codec {c!r} (codecs: {', '.join(known_codecs)})")
    codecs = list(dict.fromkeys(codecs))
    if not codecs:
        raise UsageError("--codecs: no codec given")
    levels = _assignments(args.levels, known_codecs, "--levels")
    for c in levels:
        if c not in codecs:
            raise UsageError(f"--levels: {c} is not among the codecs swept")
    args.plan_levels = {c: levels.get(c, DEFAULT_LEVELS.get(c, [codec_of[c].level_usual]))
                        for c in codecs}
    # A codec refuses the levels it lacks; blocktally silently reads levels
    # outside 0..999 as 1 (and block sizes outside 1..1048576 KiB as 8),
    # which would mislabel a row: the lists' ranges keep within both.
    for c, values in args.plan_levels.items():
        for v in values:
            if not codec_of[c].level_min <= v <= codec_of[c].level_max:
                raise UsageError(f"--levels: {c} level {v} is outside "
                                 f"{codec_of[c].level_min}..{codec_of[c].level_max}")
    if no_peers:
        args.plan_peers = {}
    else:
        given = _assignments(args.peers, list(peer_of), "--peers")
        args.plan_peers = given or dict(TRAIN_PEER_LEVELS if train else DEFAULT_PEER_LEVELS)
    for name, values in args.plan_peers.items():
        for v in values:
            if not -2**31 <= v < 2**31:
                raise UsageError(f"--peers: {name} level {v} is not a 32-bit number")
            if not peer_of[name].level_min <= v <= peer_of[name].level_max:
                raise UsageError(f"--peers: {name} level {v} is outside "
                                 f"{peer_of[name].level_min}..{peer_of[name].level_max}")
    if train:
        if "zstddict" not in codecs and "zstdframedict" not in args.plan_peers:
            raise UsageError("--train-dictionary: neither zstddict nor the zstdframedict peer "
                             "is swept")
        # Every dictionary run beside the run of its level without one.
        for plan in (args.plan_levels, args.plan_peers):
            for name, levels in list(plan.items()):
                if name in NO_DICTIONARY:
                    have = plan.setdefault(NO_DICTIONARY[name], [])
                    have += [lv for lv in levels if lv not in have]
    # A block size that only some of them take is skipped for the others (they
    # refuse it); one that none takes is a mistake.
    args.entries = {**{c: codec_of[c] for c in args.plan_levels},
                    **{p: peer_of[p] for p in args.plan_peers}}
    swept = list(args.entries.values())
    lowest = min(e.block_kib_min for e in swept)
    highest = max(e.block_kib_max for e in swept)
    args.plan_blocks = _int_list(args.blocks, "--blocks") if args.blocks is not None else []
    for b in args.plan_blocks:
        if not lowest <= b <= highest:
            raise UsageError(f"--blocks: {b} KiB is outside {lowest}..{highest}")
    args.dictionary_bytes = max(e.dictionary_bytes for e in listed)
    if train and args.dictionary_sizes is None:
        args.dictionary_sizes = [args.dictionary_bytes]
    if args.attempts < 1:
        raise UsageError("--attempts must be at least 1")
    args.rounds = _whole(args.rounds, "--rounds")
    if args.rounds < 1:
        raise UsageError("--rounds must be at least 1")
    if args.rounds > MAX_ROUNDS:
        raise UsageError(f"--rounds must be at most {MAX_ROUNDS}")
    if args.timeout is not None and not 1 <= args.timeout <= 10**9:
        raise UsageError("--timeout must be at least 1 second")
    args.seed_given = args.seed is not None
    if args.seed is None:
        args.seed = random.SystemRandom().randrange(10**6)
    else:
        args.seed = _whole(args.seed, "--seed")
    if args.min_time is not None and not 0 < args.min_time <= 3600:
        raise UsageError("--min-time must be above 0 and at most 3600 seconds")
    if args.resume and args.commit.endswith("-dirty"):
        raise UsageError(f"--resume: {shown_name(args.blocktally)} was built from a commit with "
                         f"changes not committed ({args.commit}), so its runs cannot be told from "
                         "another build's; build a committed tree, or give --replace")
    return args


def _clock_text(seconds):
    seconds = int(round(seconds))
    return f"{seconds // 60}:{seconds % 60:02d}"


class Progress:
    """"[k/n] elapsed, estimated remaining: what" on standard error; one line
    rewritten in place on a terminal, a line per step otherwise."""

    def __init__(self, total, stream=None):
        self.total, self.stream = total, stream or sys.stderr
        self.done = 0
        self.start = time.monotonic()
        self.tty = self.stream.isatty()
        self.dirty = False

    def step(self, what):
        elapsed = time.monotonic() - self.start
        left = (f", about {_clock_text(elapsed / self.done * (self.total - self.done))} left"
                if self.done else "")
        text = (f"sweep: [{self.done + 1}/{self.total}] elapsed {_clock_text(elapsed)}{left}: "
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

    def say(self, text):
        if self.dirty:
            self.stream.write("\r\033[K")
            self.dirty = False
        self.stream.write(shown_name(text) + "\n")
        self.stream.flush()

    def finish(self, interrupted=False):
        took = _clock_text(time.monotonic() - self.start)
        if interrupted:
            self.say(f"sweep: stopped in run {self.done} of {self.total} after {took}")
        else:
            self.say(f"sweep: {self.total} runs in {took}")


@dataclass
class SweepResult:
    rows: list = field(default_factory=list)
    skipped: list = field(default_factory=list)     # (codec, level, block_kib or cut, reason)
    failed: list = field(default_factory=list)      # "what: rounds: why", per combination
    mismatches: list = field(default_factory=list)  # "what: rounds: how", per combination
    interrupted: bool = False
    stopped_in: str = ""                            # the round an interrupt stopped
    unreadable_details: list = field(default_factory=list)  # "what: round: why"
    documents: list = field(default_factory=list)   # the details' program, build, machine


@dataclass
class Run:
    block: int
    name: str            # as the program knows it
    level: int
    peer: bool
    dictionary: Optional[str] = None  # a trained dictionary's path, given in BLOCKTALLY_DICTIONARY
    dictionary_size: int = 0          # the size it was trained for
    cut: Optional[records.Cut] = None  # cut at the records; None: fixed blocks

    @property
    def label(self):
        name = self.name + (f"+{TRAINED} {size_text(self.dictionary_size)}" if self.dictionary
                            else "")
        return peer_label(name) if self.peer else name

    @property
    def where(self):
        """"8 KiB blocks", "a record per line (1 KiB block size)"."""
        if self.cut is None:
            return f"{self.block} KiB blocks"
        return f"{self.cut.label} ({self.block} KiB block size)"


def plan_runs(args, dictionaries=()):
    """The runs for one file: the record cut's first, then block size by block
    size, so a panel's runs lie close together in time. zstddict and
    zstdframedict run with each trained dictionary too, right after the
    built-in one."""
    plan = []
    places = ([(None, args.cut)] if args.cut is not None else []) + \
        [(b, None) for b in args.plan_blocks]
    for block, cut in places:
        for items, peer in ((args.plan_levels.items(), False), (args.plan_peers.items(), True)):
            for name, levels in items:
                b = args.record_blocks[name] if cut is not None else block
                if b is None:
                    continue  # holds no record: skipped, and said so
                for lv in levels:
                    plan.append(Run(b, name, lv, peer, cut=cut))
                    if name in DICTIONARY_USERS:
                        plan += [Run(b, name, lv, peer, d.out, d.size, cut) for d in dictionaries]
    return plan


DICTIONARY_USERS = tuple(NO_DICTIONARY)


def environment(run, train, details_path, caller=None, records_value=None):
    """The environment of one run: the caller's without any BLOCKTALLY_*
    variable, so that nothing exported in the shell changes a row unseen;
    then BLOCKTALLY_DETAILS, the record cut where the run has one, and the
    dictionary where the sweep means one: a trained-dictionary run gets its
    dictionary, and without training the dictionary codecs get the caller's
    BLOCKTALLY_DICTIONARY (which the results say)."""
    caller = os.environ if caller is None else caller
    env = {k: v for k, v in caller.items() if not k.startswith("BLOCKTALLY_")}
    env[details.VARIABLE] = details_path
    if records_value:
        env[records.VARIABLE] = records_value
    if run.dictionary:
        env[DICTIONARY_VARIABLE] = run.dictionary
    elif not train and caller.get(DICTIONARY_VARIABLE) and run.name in DICTIONARY_USERS:
        env[DICTIONARY_VARIABLE] = caller[DICTIONARY_VARIABLE]
    return env


@dataclass
class Combination:
    """One run of the plan on one input, over the calibration and the rounds."""
    path: str
    file_label: str
    file_sum: tuple
    run: Run
    attempts: int
    input: Optional[corpus.Measured] = None
    content: str = ""                     # SHA-256 of the input
    dictionary_sum: Optional[str] = None  # of the dictionary the run is given, if any
    reports: dict = field(default_factory=dict)   # {round: RunReport} of the measured rounds
    figures: dict = field(default_factory=dict)   # {round: details.Figures}
    failures: list = field(default_factory=list)    # (round, why)
    mismatches: list = field(default_factory=list)  # (round, how)
    refusal: str = ""
    ran: bool = False  # a run was not refused
    payload_bytes: Optional[int] = None  # from a details file
    records: Optional[int] = None        # from a details file

    @property
    def what(self):
        return f"{self.run.label} level {self.run.level}, {self.run.where}"

    @property
    def records_value(self):
        return self.input.cut_value if self.run.cut is not None else None

    def key(self, args, attempts: int) -> dict:
        """What a run of it depends on, as the journal keeps it: the program
        and its commit, the input's content and label, and the options."""
        run = self.run
        return {"program": name_field(args.peers_program if run.peer else args.blocktally),
                "commit": args.commit, "name": run.name, "peer": run.peer, "level": run.level,
                "block_kib": run.block, "attempts": attempts, "timeout": args.timeout,
                "file": name_field(self.file_label), "input": self.content,
                "records": run.cut.given if run.cut is not None else None,
                "record_lengths": self.input.digest if run.cut is not None else None,
                "dictionary": self.dictionary_sum, "dictionary_size": run.dictionary_size}

    def fresh(self, attempts: int) -> "Combination":
        """The same combination with nothing measured yet."""
        return Combination(self.path, self.file_label, self.file_sum, self.run, attempts,
                           self.input, self.content, self.dictionary_sum)


_RECORDS_LINE = re.compile(r'^records "(.*)": (\d+) records?, ', re.M)


def _round_name(k):
    return "calibration" if k == 0 else f"round {k}"


def _rounds_text(ks):
    """"round 2", "rounds 1, 3", "calibration and round 1"."""
    rounds = [str(k) for k in ks if k]
    parts = ["calibration"] if 0 in ks else []
    if rounds:
        parts.append(("rounds " if len(rounds) > 1 else "round ") + ", ".join(rounds))
    return " and ".join(parts)


def by_reason(items):
    """(round, why) pairs as one text, the rounds of each reason together."""
    groups = {}
    for k, why in items:
        groups.setdefault(why, []).append(k)
    return "; ".join(f"{_rounds_text(ks)}: {why}" for why, ks in groups.items())


def report_json(rep: RunReport) -> dict:
    """A report as the journal keeps it (a speed the clock did not see, inf
    or nan, as its text)."""
    return {k: (v if not isinstance(v, float) or math.isfinite(v) else str(v))
            for k, v in asdict(rep).items()}


def report_of(d: dict) -> RunReport:
    """The report of report_json; raises KeyError, TypeError or ValueError
    for one that is not."""
    return RunReport(**{f.name: (float(d[f.name]) if f.type in (float, "float") else d[f.name])
                        for f in fields(RunReport)})


def details_json(doc: dict) -> dict:
    """What the sweep keeps of a details file: the figures its tables show,
    and the program, build and machine for the head of results.md."""
    payload = details.number(doc, "sizes", "payload_bytes")
    count = details.number(doc, "run", "blocks")
    return {"figures": asdict(details.figures(doc)),
            "payload_bytes": None if payload is None else int(payload),
            "records": None if count is None else int(count),
            "facts": {k: doc.get(k) for k in ("program", "build", "machine")}}


class Sweeper:
    """Runs combinations one at a time (runs measure speed, so never two at
    once), keeps every outcome in the journal, and files it under its
    combination (apply: as it comes, or from the journal)."""

    def __init__(self, args, scratch, result, progress, several_files, journal=None):
        self.args, self.result, self.progress = args, result, progress
        self.several_files = several_files
        self.journal = journal
        if scratch is not None:
            self.runs_dir = os.path.join(scratch, "runs")
            self.details_dir = os.path.join(scratch, "details")
            os.makedirs(self.runs_dir, exist_ok=True)
            os.makedirs(self.details_dir, exist_ok=True)
        self.serial = 0

    def _what(self, combo):
        return combo.what + (f", {combo.file_label}" if self.several_files else "")

    def _fail(self, combo: Combination, k: int, why: str, live: bool) -> None:
        combo.failures.append((k, why))
        if live:
            self.progress.say(f"sweep: FAILED: {self._what(combo)}: {_round_name(k)}: {why}")

    def execute(self, combo: Combination, k: int, attempts: int) -> dict:
        """One run of combo in round k (0: the calibration): its record,
        once the journal holds it and it is filed."""
        args, run = self.args, combo.run
        self.progress.step(f"{_round_name(k)}: {self._what(combo)}")
        self.serial += 1
        details_path = os.path.join(self.details_dir, f"{self.serial}.json")
        exe = args.peers_program if run.peer else args.blocktally
        env = environment(run, args.train, details_path, records_value=combo.records_value)
        out = blocktally_run.run_blocktally(exe, combo.path, run.block, run.name, run.level,
                                            attempts, self.runs_dir, args.timeout, env)
        # The programs print names with their control bytes as \xHH.
        if out.kind == blocktally_run.MEASURED and run.dictionary and \
                f'dictionary "{program_shown(run.dictionary)}": ' not in out.stderr:
            out = blocktally_run.Outcome(FAILED, message="the run did not name the trained "
                                                         "dictionary before its report")
        if out.kind == blocktally_run.MEASURED and run.cut is not None:
            said = _RECORDS_LINE.findall(out.stderr)
            want = (combo.records_value, str(combo.input.stats.count))
            if said != [(program_shown(want[0]), want[1])]:
                out = blocktally_run.Outcome(
                    FAILED, message=f"the run did not say it cut {want[1]} records "
                                    f"({records.VARIABLE}={want[0]}) before its report")
        rec = {"run": combo.key(args, attempts), "round": k, "outcome": out.kind,
               "message": shown_name(out.message)}
        if out.kind == blocktally_run.MEASURED:
            rec["report"] = report_json(out.report)
            try:
                doc = details.read(details_path)
            except details.DetailsError as e:
                rec["details_error"] = shown_name(str(e))
            else:
                if doc is not None:
                    rec["details"] = details_json(doc)
        self.journal.append(rec)
        self.apply(combo, k, rec)
        return rec

    def apply(self, combo: Combination, k: int, rec: dict, live: bool = True) -> None:
        """Files the outcome of a run of combo in round k (its journal
        record) under it; live: says what went wrong as it comes."""
        run, kind, message = combo.run, rec.get("outcome"), str(rec.get("message", ""))
        if kind == REFUSED:
            if combo.ran:
                self._fail(combo, k, f"refused after other runs were not: {message}", live)
            else:
                combo.refusal = message
                self.result.skipped.append((run.label, run.level,
                                            run.block if run.cut is None else run.where, message))
            return
        combo.ran = True
        try:
            rep = report_of(rec["report"]) if kind == blocktally_run.MEASURED else None
            kept = rec.get("details")
            figures = details.Figures(**kept["figures"]) if kept else None
        except (KeyError, TypeError, ValueError):
            kind, message = FAILED, "its record in the journal cannot be read"
        if kind != blocktally_run.MEASURED:
            self._fail(combo, k, message, live)
            return
        # The "read" line must describe the file itself, or both CRCs could
        # agree on the wrong bytes.
        exe = self.args.peers_program if run.peer else self.args.blocktally
        faults = [rep.mismatch_text()]
        if (rep.input_bytes, rep.input_crc) != combo.file_sum:
            faults.append(f"{os.path.basename(exe)} read {rep.input_bytes} bytes with crc32 "
                          f"{rep.input_crc:08X}, the file has {combo.file_sum[0]} bytes with "
                          f"crc32 {combo.file_sum[1]:08X}")
        fault = "; ".join(f for f in faults if f)
        if fault:
            if not combo.mismatches and live:
                self.progress.say(f"sweep: ROUND TRIP MISMATCH: {self._what(combo)}: "
                                  f"{_round_name(k)}: {fault}")
            combo.mismatches.append((k, fault))
        if rec.get("details_error"):
            self.result.unreadable_details.append(f"{self._what(combo)}: {_round_name(k)}: "
                                                  f"{rec['details_error']}")
        if kept:
            self.result.documents.append(kept.get("facts") or {})
            if kept.get("payload_bytes") is not None:
                combo.payload_bytes = int(kept["payload_bytes"])
            if kept.get("records") is not None:
                combo.records = int(kept["records"])
        if k == 0:
            return  # the calibration only chooses the attempts
        # The same records every time: sizes that move are a fault, not noise.
        sizes = {r.compressed_bytes for r in combo.reports.values()}
        if sizes and rep.compressed_bytes not in sizes:
            first = min(combo.reports)
            self._fail(combo, k, f"coded {rep.compressed_bytes} bytes, {_round_name(first)} "
                                 f"{combo.reports[first].compressed_bytes}", live)
            return
        combo.reports[k] = rep
        if figures is not None:
            combo.figures[k] = figures


def program_shown(text: str) -> str:
    """A name as the programs print it: its control bytes as \\xHH, every
    other byte as it is."""
    return re.sub(r"[\x00-\x1f\x7f]", lambda m: f"\\x{ord(m.group()):02x}", text)


def row_of(combo, dictionary=("", None)):
    """The table row of a combination measured in at least one round;
    dictionary: (kind, bytes) of the dictionary it ran with. Without a
    details file, the payload is the compressed size less the framing of
    every record (the sweep's own count of them)."""
    reps = combo.reports
    first = reps[min(reps)]
    per_round = {k: (r.compress_mbps, r.decompress_mbps) for k, r in sorted(reps.items())}
    (c, c_lo, c_hi), (d, d_lo, d_hi) = (spread([v[i] for v in per_round.values()])
                                        for i in (0, 1))
    run = combo.run
    count = combo.records
    if count is None:
        count = (combo.input.stats.count if run.cut is not None
                 else -(-first.input_bytes // (run.block * 1024)))
    payload = combo.payload_bytes
    if payload is None:
        payload = first.compressed_bytes - records.framing(run.name) * count
    return Row(combo.file_label, run.label, run.level, run.block,
               first.input_bytes, first.compressed_bytes, c, d, not combo.mismatches,
               peer=run.peer, compress_min=c_lo, compress_max=c_hi, decompress_min=d_lo,
               decompress_max=d_hi, rounds=per_round, failed=by_reason(combo.failures),
               details=details.combine(combo.figures.values()),
               cut=run.cut.given if run.cut is not None else "", records=count,
               payload_bytes=payload, dictionary=dictionary[0], dictionary_bytes=dictionary[1])


# Enough for a pass of a microsecond to fill a second; an empty input, whose
# passes the clock may not see at all, stops here too.
MAX_ATTEMPTS = 1000000


def attempts_for(min_time: Optional[float], attempts: int, first: Optional[RunReport]) -> int:
    """How many attempts a run needs for its passes to last min_time in all,
    judged from the report of a first run of `attempts` passes (None: it
    measured nothing); 0 when that run already lasted long enough (or
    min_time is not asked for)."""
    if min_time is None or first is None:
        return 0
    per_attempt = first.pass_seconds()
    if per_attempt * attempts >= min_time:
        return 0
    if per_attempt <= 0:
        return MAX_ATTEMPTS
    return min(MAX_ATTEMPTS, max(attempts + 1, math.ceil(min_time / per_attempt)))


def _calibrated(args: argparse.Namespace, rec: Optional[dict]) -> int:
    """The attempts of every round of a combination, from its calibration."""
    rep = None
    if rec is not None and rec.get("outcome") == blocktally_run.MEASURED:
        try:
            rep = report_of(rec["report"])
        except (KeyError, TypeError, ValueError):
            pass
    return attempts_for(args.min_time, args.attempts, rep) or args.attempts


def _sums(path: str) -> tuple:
    """(length, CRC-32, SHA-256) of the file, read in pieces."""
    f, _ = files.open_regular(path)
    size, crc, sha = 0, 0, hashlib.sha256()
    with f:
        while piece := f.read(1 << 20):
            size += len(piece)
            crc = zlib.crc32(piece, crc)
            sha.update(piece)
    return size, crc, sha.hexdigest()


def _content(path: str) -> str:
    """The SHA-256 of a file the runs are given, or why it has none."""
    try:
        return _sums(path)[2]
    except OSError as e:
        return f"unreadable: {e.strerror}"


def round_orders(count, rounds, seed):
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


def combinations(args: argparse.Namespace) -> list:
    """Every run of the plan on every input, in the planned order."""
    plan = plan_runs(args, args.dictionaries)
    dictionary_sums = {}

    def dictionary_sum(run):
        path = run.dictionary
        if path is None and not args.train and run.name in DICTIONARY_USERS:
            path = os.environ.get(DICTIONARY_VARIABLE) or None
        if path is None:
            return None
        if path not in dictionary_sums:
            dictionary_sums[path] = _content(path)
        return dictionary_sums[path]
    combos = []
    args.sizes = []
    for m in args.measured:
        size, crc, content = _sums(m.path)
        args.sizes.append(size)
        combos += [Combination(os.path.abspath(m.path), m.label, (size, crc), run, args.attempts,
                               m, content, dictionary_sum(run)) for run in plan]
    return combos


def _by_key(records: list) -> dict:
    """{(key text, round): the last run record of that key and round}."""
    out = {}
    for r in records:
        if isinstance(r.get("run"), dict) and isinstance(r.get("round"), int):
            out[(key_text(r["run"]), r["round"])] = r
    return out


@dataclass
class Stop:
    """How the runs ended when they did not all run."""
    interrupted: bool = False
    signum: int = 0
    stopped_in: str = ""
    journal_error: str = ""


def sweep(args: argparse.Namespace, scratch: str, journal: Journal, combos: list) -> Stop:
    """With --min-time, a calibration run of every combination first; then
    the rounds, each running every combination once. Every outcome goes to
    the journal as it comes; with --resume the journal's runs of the same
    key and round are taken instead of running them again. A signal or a
    journal that cannot be written stops it."""
    several = len(args.measured) > 1
    live = SweepResult()
    sweeper = Sweeper(args, scratch, live, None, several, journal)
    earlier = _by_key(journal.earlier) if args.resume else {}
    calibrate = args.min_time is not None
    todo = {}  # id(combo): the rounds (0: calibration) still to run
    reused = 0
    for c in combos:
        if calibrate:
            rec = earlier.get((key_text(c.key(args, args.attempts)), 0))
            if rec is None:
                todo[id(c)] = list(range(args.rounds + 1))
                continue
            sweeper.apply(c, 0, rec, live=False)
            reused += 1
            c.attempts = _calibrated(args, rec)
        todo[id(c)] = []
        for k in range(1, args.rounds + 1):
            if c.refusal:
                break
            rec = earlier.get((key_text(c.key(args, c.attempts)), k))
            if rec is None:
                todo[id(c)].append(k)
            else:
                sweeper.apply(c, k, rec, live=False)
                reused += 1
        if c.refusal:
            todo[id(c)] = []
    to_run = sum(len(v) for v in todo.values())
    if args.resume:
        print(f"sweep: --resume: {reused} run{'s' if reused != 1 else ''} reused from the journal, "
              f"{to_run} to run", file=sys.stderr)
    progress = sweeper.progress = Progress(to_run)
    stop = Stop()
    k = 0

    def skip_the_rest(c: Combination, after: int) -> None:
        progress.total -= len([r for r in todo[id(c)] if r > after])
    try:
        if calibrate:
            for c in combos:
                if 0 in todo[id(c)]:
                    rec = sweeper.execute(c, 0, args.attempts)
                    if c.refusal:
                        skip_the_rest(c, 0)
                    c.attempts = _calibrated(args, rec)
        for k, order in enumerate(round_orders(len(combos), args.rounds, args.seed), 1):
            for c in (combos[i] for i in order):
                if c.refusal or k not in todo[id(c)]:
                    continue
                sweeper.execute(c, k, c.attempts)
                if c.refusal:
                    skip_the_rest(c, k)
        # From here on a signal is only noted: the reports are written whole.
        stopping.note_only()
    except stopping.Stopped as e:
        stop = Stop(True, e.signum, _round_name(k))
        how = "interrupted" if e.signum == signal.SIGINT else f"stopped by {e.name}"
        progress.say(f"sweep: {how} in {_round_name(k)}; writing what was measured")
    except JournalError as e:
        stop = Stop(stopped_in=_round_name(k), journal_error=str(e))
        progress.say(f"sweep: {e}; stopped at run {progress.done} of {progress.total} "
                     f"({_round_name(k)}): the journal keeps every run before it (make room, "
                     "then --resume goes on from there)")
        return stop
    progress.finish(stop.interrupted)
    return stop


def rebuild(args: argparse.Namespace, combos: list, records: list) -> SweepResult:
    """The result of this sweep's plan from the journal's records: each
    combination's calibration and rounds, as the runs filed them."""
    result = SweepResult()
    result.skipped += args.record_skips
    several = len(args.measured) > 1
    sweeper = Sweeper(args, None, result, None, several)
    by_key = _by_key(records)
    calibrate = args.min_time is not None
    combos = [c.fresh(args.attempts) for c in combos]
    for c in combos:
        if calibrate:
            rec = by_key.get((key_text(c.key(args, args.attempts)), 0))
            if rec is None:
                continue
            sweeper.apply(c, 0, rec, live=False)
            c.attempts = _calibrated(args, rec)
        for k in range(1, args.rounds + 1):
            rec = by_key.get((key_text(c.key(args, c.attempts)), k))
            if c.refusal:
                break
            if rec is not None:
                sweeper.apply(c, k, rec, live=False)
    result.rows = [row_of(c, dictionary_of(args, c.run)) for c in combos if c.reports]
    for c in combos:
        what = c.what + (f", {c.file_label}" if several else "")
        if c.failures:
            result.failed.append(f"{what}: {by_reason(c.failures)}")
        if c.mismatches:
            result.mismatches.append(f"{what}: {by_reason(c.mismatches)}")
    return result
def inputs(args, scratch):
    """The inputs to measure (args.measured) and the training set
    (args.training, None without training); with a record cut, the block
    size each codec and peer gets (args.record_blocks, None where none it
    takes holds the longest record, args.record_skips). Returns what to say
    about them. Raises CorpusError for inputs that cannot be cut or split."""
    args.training = None
    if args.train and args.training_files is None:
        args.training, args.measured = corpus.split_for_training(args.files, scratch, args.cut)
    else:
        args.measured = corpus.measured_inputs(args.files, args.cut, scratch)
        if args.train:
            args.training = corpus.training_from(args.training_files, args.cut)
    args.record_blocks, args.record_skips = {}, []
    if args.cut is None:
        return []
    lines = []
    if args.cut.form == records.FILES:
        empty = [f for f in args.files if not os.path.getsize(f)]
        if empty:
            lines.append(f"{len(empty)} empty file{'s' if len(empty) > 1 else ''} left out (a "
                         "record has at least one byte)")
    for m in args.measured:
        lines.append(f"{m.label}: {m.stats.text()}")
    # A fixed record length must fit the block size whatever the file holds.
    longest = (args.cut.length if args.cut.form == records.FIXED
               else max(m.stats.longest for m in args.measured))
    given = {}
    for name, entry in args.entries.items():
        kib = records.smallest_block_kib(entry, longest)
        args.record_blocks[name] = kib
        label = peer_label(name) if entry.kind == "peer" else name
        if kib is None:
            why = (f"its largest block size, {entry.block_kib_max:,} KiB, cannot hold the "
                   f"longest record ({longest:,} bytes)")
            levels = (args.plan_peers if entry.kind == "peer" else args.plan_levels)[name]
            args.record_skips += [(label, lv, args.cut.label, why) for lv in levels]
        else:
            given.setdefault(kib, []).append(label)
    if len(given) == 1:
        lines.append(f"block size {next(iter(given))} KiB for every codec and peer, the smallest "
                     f"that holds the longest record ({longest:,} bytes)")
    elif given:
        lines.append(f"block sizes, the smallest each takes that holds the longest record "
                     f"({longest:,} bytes): " + "; ".join(f"{', '.join(names)} {kib} KiB" for
                                                         kib, names in sorted(given.items())))
    return lines




def dictionary_of(args, run):
    """(kind, bytes) of the dictionary a run codes with: TRAINED, BUILT_IN,
    the caller's BLOCKTALLY_DICTIONARY, or ("", None) for none."""
    if run.dictionary:
        return TRAINED, os.path.getsize(run.dictionary) if os.path.isfile(run.dictionary) else None
    if run.name not in DICTIONARY_USERS:
        return "", None
    mine = os.environ.get(DICTIONARY_VARIABLE)
    if mine and not args.train:
        return mine, os.path.getsize(mine) if os.path.isfile(mine) else None
    return BUILT_IN, args.dictionary_bytes


def _training_key(args: argparse.Namespace, trainer: corpus.Trainer, size: int) -> dict:
    """What a trained dictionary depends on, as the journal keeps it."""
    index = trainer.env_value[len("index:"):] if (trainer.env_value or "").startswith("index:") \
        else None
    return {"program": name_field(args.peers_program), "commit": args.commit, "size": size,
            "sample_kib": trainer.sample_kib, "records": args.cut.given if args.cut else None,
            "input": _content(trainer.input), "index": _content(index) if index else None}


def _reused_training(old: object, out: str, journal: Journal) -> Optional[corpus.Training]:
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
    if t.trained and (os.path.basename(out) not in journal.made or _content(out) != digest):
        return None
    t.out = out
    return t


def _copy(source: str, path: str) -> bool:
    shutil.copyfile(source, path)
    return True


def train_dictionaries(args: argparse.Namespace, scratch: str, journal: Journal) -> list:
    """A dictionary of every size asked for, trained on args.training in
    scratch and copied to the output directory (or, with --resume, the one
    an earlier sweep trained on the same bytes): args.trainings (each
    trained or not, with zstd's words), args.dictionaries (those trained).
    Returns the notes for the Markdown."""
    args.trainings, args.dictionaries = [], []
    if not args.train:
        return []

    def say(text):
        print(shown_name(text), file=sys.stderr)
    trainer = corpus.Trainer(args.peers_program, args.training, args.cut,
                             min(args.plan_blocks or [8]), scratch)
    earlier = {key_text(r["training"]): r.get("result") for r in journal.earlier
               if isinstance(r.get("training"), dict)} if args.resume else {}
    lines = []
    for size in args.dictionary_sizes:
        name = f"trained-{size}.dict"
        out = os.path.abspath(os.path.join(args.out, name))
        key = _training_key(args, trainer, size)
        t = _reused_training(earlier.get(key_text(key)), out, journal)
        if t is None:
            t = trainer.train(size, os.path.join(scratch, name), scratch)
            kept = asdict(t)
            if t.trained:
                kept["sha256"] = _content(t.out)
                try:
                    journal.write_file(name, functools.partial(_copy, t.out))
                except OSError as e:
                    raise JournalError(f"cannot write {shown_name(out)}: {e.strerror}")
            t.out = kept["out"] = out
            journal.append({"training": key, "result": kept})
        args.trainings.append(t)
        for w in t.warnings:
            say(f"sweep: training {size_text(size)}: zstd: {w}")
        if t.trained:
            args.dictionaries.append(t)
            what = (f"({t.dictionary_bytes:,} bytes, ID {t.dictionary_id}, from "
                    f"{t.samples:,} samples of {t.sample_bytes:,} bytes in all)")
            say(f"sweep: trained {size_text(size)}: {out} {what}")
            line = f"- {size_text(size)}: trained, {md_code(name)} {what}"
        else:
            say(f"sweep: NOT trained {size_text(size)}: {t.message}")
            line = f"- {size_text(size)}: **not trained**: {md_text(t.message)}"
        line += f"; {md_code(t.command)}"
        if t.warnings:
            line += "; zstd said: " + " ".join(f"\"{md_text(w)}\"" for w in t.warnings)
        lines.append(line)
    samples = ("a sample per record" if args.cut is not None else
               f"a sample per block of {trainer.sample_kib} KiB")
    if args.cut is not None and args.plan_blocks:
        samples += (" (the fixed blocks use the same dictionaries; one trained on blocks, by the "
                    "same sweep without --records, may suit them better)")
    head = (f"Dictionaries: {md_text(args.training.how)}, {samples}, with blocktally-peers "
            "--train-dictionary (libzstd's fastCover trainer). Runs marked "
            f"`+{TRAINED} SIZE` use the dictionary trained for that size through "
            f"{DICTIONARY_VARIABLE}. No measured byte was trained on. By size:")
    return [head + "\n\n" + "\n".join(lines)]


def summarise_skips(skipped):
    """One line per codec and reason, from (codec, level, block_kib or where
    records were cut, reason) refusals: a codec not built yet refuses every
    combination, a block size it does not support every level."""
    groups = {}
    for codec, level, block, reason in skipped:
        levels, blocks = groups.setdefault((codec, reason), ({}, {}))
        levels[level] = blocks[block] = None

    def where(blocks):
        sizes = [str(b) for b in blocks if isinstance(b, int)]
        return " and ".join(([f"{','.join(sizes)} KiB blocks"] if sizes else []) +
                            [b for b in blocks if not isinstance(b, int)])
    return [f"{codec} level{'s' if len(levels) > 1 else ''} {','.join(map(str, levels))} with "
            f"{where(blocks)}: {reason}"
            for (codec, reason), (levels, blocks) in groups.items()]


@dataclass
class Report:
    """What every report is made from: the rows the journal holds for this
    sweep's plan, and the text around them (Markdown where it is Markdown)."""
    rows: list
    summary: Optional[list]
    shown: list          # what the charts draw: the summary with several files, else the rows
    title: str           # as the charts show it
    md_title: str
    head: list
    notes: list
    skip_lines: list
    failed: list         # failures and mismatches, one line per combination


def _write_csv(path: str, rep: Report) -> bool:
    write_csv(path, rep.rows + (rep.summary or []))
    return True


def _write_markdown(path: str, rep: Report) -> bool:
    write_markdown(path, rep.rows, "Sweep of " + rep.md_title, rep.notes, rep.skip_lines,
                   rep.failed, rep.summary, rep.head)
    return True


def _chart(draw: str) -> Callable[[str, Report], bool]:
    def write(path: str, rep: Report) -> bool:
        if not rep.shown:
            return False
        from . import chart
        return getattr(chart, draw)(path, rep.shown, rep.title)
    return write


# Every report, each written on its own from the same Report: a later one is
# one more line here.
REPORTS = (("results.csv", _write_csv), ("results.md", _write_markdown),
           ("chart.png", _chart("draw_chart")),
           ("ratio-by-block.png", _chart("draw_ratio_by_block")),
           ("latency.png", _chart("draw_latency")),
           ("dictionaries.png", _chart("draw_dictionaries")),
           ("report.html", page_data.write_report))
CHARTS = tuple(name for name, _ in REPORTS if name.endswith(".png"))


def _why(e: BaseException) -> str:
    if isinstance(e, ImportError):
        return f"{e} (Debian package python3-matplotlib)"
    if isinstance(e, OSError) and e.strerror:
        return e.strerror
    return f"{type(e).__name__}: {e}"


def write_reports(journal: Journal, rep: Report) -> list:
    """Writes every report; returns the names of those that failed, each
    said in a line. One failing report never stops the others."""
    failed = []
    for name, write in REPORTS:
        try:
            journal.write_file(name, functools.partial(_call, write, rep))
        except Exception as e:  # a fault in one report is no reason to lose the rest
            failed.append(name)
            print(f"sweep: {name} not written: {shown_name(_why(e))}", file=sys.stderr)
    return failed


def _call(write: Callable[[str, Report], bool], rep: Report, path: str) -> bool:
    return write(path, rep)


def make_report(args: argparse.Namespace, facts: Facts, argv: list, result: SweepResult,
                record_lines: list, training_notes: list, order: str) -> Report:
    """The rows, the summary and the text around them."""
    rows = result.rows
    users = [n for n in DICTIONARY_USERS if n in args.plan_levels or n in args.plan_peers]
    skip_lines = summarise_skips(result.skipped) + [
        f"{' and '.join(users)} with a {size_text(t.size)} dictionary: not trained: {t.message}"
        for t in args.trainings if not t.trained]
    sizes = args.sizes
    if len(args.measured) == 1:
        name = os.path.basename(args.measured[0].label)
        title, md_title = shown_name(name), md_text(name)
    else:
        title = md_title = f"{len(sizes)} files"
    what = f" ({sum(sizes):,} bytes), {args.rounds} round{'s' if args.rounds > 1 else ''} of " \
           f"the best of {args.attempts} attempt" + ("s" if args.attempts > 1 else "")
    if args.min_time is not None:
        what += f", more where a run's passes took under {args.min_time:g} s"
    title, md_title = title + what, md_title + what
    rounds_line = (f"Rounds: {args.rounds}, the first in the planned order (block size by block "
                   f"size), {order} (`--seed {args.seed}` repeats the order)" if order else
                   "Rounds: 1, in the planned order")
    if args.min_time is not None:
        rounds_line += "; the attempts chosen in a calibration run before the rounds"
    programs_ = [("blocktally", args.blocktally)]
    if args.plan_peers or args.train:
        programs_.append(("blocktally-peers", args.peers_program))
    head = facts_head(facts, result.documents, programs_,
                      "tools/sweep " + " ".join(shlex.quote(a) for a in argv), rounds_line)
    record_notes = []
    if args.cut is not None:
        record_notes.append(
            f"Records ({md_code('--records ' + args.cut.given)}): {md_text(args.cut.label)}, each "
            f"coded on its own after the codec's reset ({records.VARIABLE}); their rows have "
            "tables, a frontier and chart panels of their own, apart from fixed blocks. " +
            "; ".join(md_text(line) for line in record_lines) + ".")
    notes = [
        "Ratio: input bytes / compressed bytes, every block counted with its 4-byte length "
        "(and method byte, all codecs but qlfc). Payload bytes: the compressed bytes without "
        "that framing (5 bytes a record, 4 for qlfc), from the details file or else counted "
        "from the records. Speeds in MB/s (2^20 bytes per second) of "
        "each round's fastest pass, as blocktally prints them: the median over the rounds, "
        "and ± half the range (max - min) over the median.",
        "Peers (dashed lines in the chart): libraries beside blocktally's codecs, run by "
        "blocktally-peers in the same run frame at their own levels: the same blocks, records "
        "(length, method byte, payload or the stored block), timing and round-trip check.",
        "Frontier, per block size (and per record cut), with each speed known as [min, max] over the rounds: C "
        "where no other run has a ratio at least as high and a max compression speed at least "
        "this run's min (none can beat it even within noise); C~ where no other run clearly "
        "beats it (a ratio at least as high and a min speed above this one's max, or a higher "
        "ratio and a min speed at least this one's max) but it is not a clear C: within noise "
        "it may or may not be on the frontier; D and D~ the same for decompression speed. A "
        "run that failed in a round takes no part.",
        "State bytes, decode µs per block (p50 / p99) and setup µs per block (resetting the "
        "codec before a block, compress / decompress) come from the details file each run "
        f"writes ({details.VARIABLE}): warm-cache figures from one extra untimed pass (a store "
        "that reads one record cold pays more); \"inside coding\" where the codec's reset runs "
        f"inside its coding call; {NO_FIGURE} where the program wrote none.",
    ] + record_notes + training_notes
    if any(r.dictionary == BUILT_IN for r in rows):
        notes.append(BUILT_IN_NOTE)
    if any(r.dictionary for r in rows):
        notes.append("Dictionaries beside none: every zstddict run beside the zstd run of its "
                     "level, every zstdframedict run beside the zstdframe run, with the "
                     "dictionary's size and how many bytes it saves; a dictionary that makes "
                     "the records larger than none is marked **loses**.")
    if not args.train and os.environ.get(DICTIONARY_VARIABLE):
        notes.append(f"{DICTIONARY_VARIABLE} was set: zstddict and zstdframedict used "
                     f"{md_code(os.environ[DICTIONARY_VARIABLE])} in place of the built-in "
                     "dictionary.")
    summary = None
    if len(args.measured) > 1:
        summary, partial = summarise(rows, len(args.measured))
        notes.append("Summary: every file's bytes in and out added up, in each round speeds over "
                     "the total time of the files' fastest passes, and their median and spread "
                     "over the rounds; the state bytes of the largest file, decode p50 and setup "
                     "the median over the files, p99 the worst file's; the charts show the "
                     "summary.")
        if partial:
            notes.append("Not in the summary (not measured on every file in a round): " +
                         md_text(", ".join(f"{c} level {lv} with " +
                                           (f"{b} KiB blocks" if isinstance(b, int)
                                            else f"records {b}") for c, lv, b in partial)))
    shown = summary if summary is not None else rows
    clear, noisy = count_marks(frontier_marks(shown))
    notes.append(f"Frontier: {clear + noisy} marks over {len(shown)} rows, {noisy} of them "
                 "within noise (~).")
    if result.unreadable_details:
        notes.append("Details files the sweep could not read (their figures are not shown): " +
                     md_text("; ".join(result.unreadable_details)))
    if result.interrupted:
        notes.append(f"**Interrupted** in the {result.stopped_in}: this sweep did not run to "
                     "the end.")
    failed = result.failed + [f"round trip mismatch: {m}" for m in result.mismatches]
    return Report(rows, summary, shown, title, md_title, head, notes, skip_lines, failed)


def outputs(args: argparse.Namespace) -> list:
    """The names of the files this sweep may make in --out."""
    trained = [f"trained-{size}.dict" for size in (args.dictionary_sizes or [])] if args.train \
        else []
    return [name for name, _ in REPORTS] + trained


class _Lenient:
    """Standard error that a closed terminal (SIGHUP) cannot turn into an
    exception: what cannot be written is dropped, and the sweep goes on to
    write its reports."""

    def __init__(self, stream) -> None:
        self._stream = stream

    def write(self, text: str) -> int:
        try:
            return self._stream.write(text)
        except (OSError, ValueError):
            return len(text)

    def flush(self) -> None:
        try:
            self._stream.flush()
        except (OSError, ValueError):
            pass

    def __getattr__(self, name):
        return getattr(self._stream, name)


def main(argv: Optional[list] = None) -> int:
    argv = sys.argv[1:] if argv is None else argv
    if not isinstance(sys.stderr, _Lenient):
        sys.stderr = _Lenient(sys.stderr)
    stopping.install()
    try:
        return _main(argv)
    except stopping.Stopped as e:
        print(f"sweep: stopped by {e.name} before any run", file=sys.stderr)
        return e.status


def _main(argv: list) -> int:
    args = parse_args(argv)
    facts = Facts()
    folders = [p for p in args.paths + (args.train_from or []) if os.path.isdir(p)]
    try:
        journal = open_out(args.out, args.resume, args.replace, outputs(args), folders)
    except OutError as e:
        print(f"{args.prog}: error: {shown_name(str(e))}", file=sys.stderr)
        return 2
    with journal:
        if args.resume and not args.seed_given:
            seeds = [r["sweep"].get("seed") for r in journal.earlier
                     if isinstance(r.get("sweep"), dict)]
            if seeds and isinstance(seeds[-1], int):
                args.seed = seeds[-1]  # the rounds in the order they had
        try:
            journal.append({"sweep": {"date": facts.date.isoformat(timespec="seconds"),
                                      "command": [name_field(a) for a in argv],
                                      "seed": args.seed, "commit": args.commit,
                                      "resume": args.resume}})
            with tempfile.TemporaryDirectory(prefix="sweep-") as scratch:
                try:
                    probe(scratch)
                except OSError as e:
                    print(f"sweep: cannot write into the scratch folder {shown_name(scratch)}: "
                          f"{e.strerror}", file=sys.stderr)
                    return 2
                try:
                    record_lines = inputs(args, scratch)
                except (corpus.CorpusError, records.CutError) as e:
                    print(f"{args.prog}: error: {shown_name(str(e))} (--help lists the options)",
                          file=sys.stderr)
                    return 2
                except OSError as e:  # an input gone, or the scratch folder full
                    print(f"sweep: cannot prepare the inputs: {shown_name(str(e))}",
                          file=sys.stderr)
                    return 1
                if args.training is not None:
                    print(f"sweep: {shown_name(args.training.how)}", file=sys.stderr)
                for line in record_lines:
                    print(shown_name(f"sweep: records ({args.cut.label}): {line}"), file=sys.stderr)
                training_notes = train_dictionaries(args, scratch, journal)
                order = (f"rounds 2 to {args.rounds} shuffled with seed {args.seed}"
                         if args.rounds > 2 else f"round 2 shuffled with seed {args.seed}"
                         if args.rounds == 2 else "")
                if order:
                    print(f"sweep: {args.rounds} rounds, {order} (--seed {args.seed} repeats the "
                          "order)", file=sys.stderr)
                combos = combinations(args)
                stop = sweep(args, scratch, journal, combos)
        except JournalError as e:
            print(f"sweep: {shown_name(str(e))}; stopped before any run", file=sys.stderr)
            return 1
        if stop.journal_error:
            return 1
        result = rebuild(args, combos, journal.records())
        result.interrupted, result.stopped_in = stop.interrupted, stop.stopped_in
        rep = make_report(args, facts, argv, result, record_lines, training_notes, order)
        for line in rep.skip_lines:
            print(f"sweep: skipped: {shown_name(line)}", file=sys.stderr)
        failed_reports = write_reports(journal, rep)
    status = 0
    if not rep.shown:
        print("sweep: nothing was measured", file=sys.stderr)
        status = 1
    clear, noisy = count_marks(frontier_marks(rep.shown))
    print(f"sweep: frontier: {clear + noisy} marks over {len(rep.shown)} rows, {noisy} of them "
          "within noise (~)", file=sys.stderr)
    paired = partners(rep.shown)
    losing = [r for r in rep.shown if r.dictionary and (versus(r, paired[id(r)]) or 0) > 1]
    if losing:
        print(f"sweep: {len(losing)} dictionary run(s) made the records larger than no "
              "dictionary: " + ", ".join(f"{r.codec} level {r.level}" +
                                          (f" ({r.block_kib} KiB blocks)" if not r.cut else "")
                                          for r in losing), file=sys.stderr)
    if any(r.dictionary == BUILT_IN for r in rep.shown):
        print("sweep: the built-in dictionary was trained on the project's synthetic sample; "
              "results.md says how to train one on your own records", file=sys.stderr)
    print(f"sweep: {len(result.rows)} rows, {len(result.skipped)} runs skipped, "
          f"{len(result.failed)} combinations failed, {len(result.mismatches)} with round trip "
          f"mismatches; results in {shown_name(args.out)}/", file=sys.stderr)
    if result.failed or result.mismatches:
        print(f"sweep: {len(result.failed)} combination(s) FAILED and {len(result.mismatches)} "
              "did NOT restore the input; see above", file=sys.stderr)
        status = 1
    if failed_reports:
        print(f"sweep: {len(failed_reports)} of {len(REPORTS)} reports not written: "
              f"{', '.join(failed_reports)}; the journal keeps every run (--resume writes them "
              "again)", file=sys.stderr)
        status = 1
    if args.train and not args.dictionaries:
        print("sweep: no dictionary could be trained; see above", file=sys.stderr)
        status = 1
    signum = stop.signum or stopping.first()
    return 128 + signum if signum else status
