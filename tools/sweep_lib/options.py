"""The command line of tools/sweep, as typed: argparse's reading of it into
Options, and the refusal of a bad argument in one line (status 2). What the
options mean for the files and the programs is settings.py's."""
import argparse
import os
import sys
from dataclasses import dataclass
from typing import NoReturn, Optional

from .shown import shown_name

# What the sweep chooses itself; the codecs, peers and their levels are the
# programs' (their --list).
DEFAULT_BLOCKS = (4, 8, 64)
TRAIN_BLOCKS = (1, 4, 8)  # --train-dictionary: small blocks, where dictionaries pay
DEFAULT_ATTEMPTS = 3
DEFAULT_ROUNDS = 3
MAX_ROUNDS = 1000
DEFAULT_OUT = "sweep-out"


class UsageError(Exception):
    """A bad argument, found after the command line was read: one line,
    status 2."""


Groups = tuple[tuple[str, ...], ...]  # the words of a repeated, multi-word option


@dataclass(frozen=True)
class Options:
    prog: str                          # how the sweep names itself in its refusals
    argv: tuple[str, ...]              # the arguments as given
    paths: tuple[str, ...]
    codecs: Optional[str]
    levels: Groups
    blocks: Optional[str]
    records: Optional[str]
    attempts: int
    rounds: str
    seed: Optional[str]
    min_time: Optional[float]
    peers: Groups
    train_dictionary: bool
    train_from: tuple[str, ...]
    dictionary_sizes: Optional[str]
    out: str
    resume: bool
    replace: bool
    blocktally: Optional[str]
    peers_program: Optional[str]
    timeout: Optional[float]


class _Parser(argparse.ArgumentParser):
    """A bad argument is refused in one line, with status 2."""

    def error(self, message: str) -> NoReturn:
        refuse(self.prog, message)


def refuse(prog: str, message: str) -> NoReturn:
    """Ends the sweep for a bad argument: one line, status 2."""
    sys.stderr.write(shown_name(f"{prog}: error: {message} (--help lists the options)") + "\n")
    sys.exit(2)


def _parser() -> _Parser:
    installed = os.path.basename(sys.argv[0]) == "blocktally-sweep"
    p = _Parser(
        prog="blocktally-sweep" if installed else "tools/sweep",
        description="Runs blocktally on every file given (and every file in the folders "
                    "given) for every codec, level and block size, next to the peers "
                    "blocktally-peers runs (the field's libraries) in the same run frame, and "
                    "writes results.csv, results.md and chart.png to the output directory: a "
                    "table per file and a summary over all of them. The codecs, peers and "
                    "their default levels are those blocktally-peers --list names.")
    p.add_argument("paths", nargs="+", metavar="PATH",
                   help="files and folders (searched recursively); give them first, since "
                        "--levels and --peers take several words")
    p.add_argument("--codecs",
                   help="comma-separated codecs (default: every codec blocktally lists; with "
                        "--train-dictionary those with training levels in the list)")
    p.add_argument("--levels", nargs="+", action="append", metavar="CODEC=L,L",
                   help="levels per codec, e.g. zstd=1,3,9,19 ppmd=2,5,8 (default: the list's "
                        "sweep_levels, with --train-dictionary its train_levels; else the "
                        "codec's usual level)")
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
                        "blocktally-peers --list names (default: the peers with sweep_levels in "
                        "the list, at those levels; with --train-dictionary those with "
                        "train_levels)")
    p.add_argument("--train-dictionary", action="store_true",
                   help="split the files into a part to train on and a part to measure (every "
                        "other file, or the two halves of a single file: with --records its "
                        "first and second half of records), train zstd dictionaries on the "
                        "first with blocktally-peers --train-dictionary (a sample per record, "
                        "or per block of the smallest block size), and measure every entry "
                        "that takes a dictionary with each on the second (sizes it can use), "
                        "beside the built-in dictionary and the entry's partner without one")
    p.add_argument("--train-from", nargs="+", metavar="PATH",
                   help="train on these files and folders instead of splitting the measured "
                        "ones (which must not be among them, by path or by content); implies "
                        "--train-dictionary")
    p.add_argument("--dictionary-sizes", metavar="SIZE,SIZE",
                   help="the sizes of the dictionaries to train, in bytes with an optional K "
                        "for KiB, e.g. 1K,4K,16K,112640: one dictionary each, each measured "
                        "(default: the built-in dictionary's size)")
    p.add_argument("--out", default=DEFAULT_OUT, metavar="DIR",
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
    return p


def _groups(value: Optional[list[list[str]]]) -> Groups:
    return tuple(tuple(group) for group in value or [])


def parse(argv: list[str]) -> Options:
    """The options as typed; a command line argparse cannot read ends the
    sweep (refuse)."""
    p = _parser()
    a = p.parse_args(argv)
    return Options(prog=p.prog, argv=tuple(argv), paths=tuple(a.paths), codecs=a.codecs,
                   levels=_groups(a.levels), blocks=a.blocks, records=a.records,
                   attempts=a.attempts, rounds=a.rounds, seed=a.seed, min_time=a.min_time,
                   peers=_groups(a.peers), train_dictionary=a.train_dictionary,
                   train_from=tuple(a.train_from or ()), dictionary_sizes=a.dictionary_sizes,
                   out=a.out, resume=a.resume, replace=a.replace, blocktally=a.blocktally,
                   peers_program=a.peers_program, timeout=a.timeout)
