"""tools/sweep PATH... [options]: the command line, the plan of runs,
progress and the outputs. blocktally measures the codecs, blocktally-peers
the peers, in the same run frame; each file on its own, with a summary over
all of them."""
import argparse
import math
import os
import re
import shlex
import shutil
import sys
import tempfile
import time
import zlib
from dataclasses import dataclass, field
from typing import Optional

from . import blocktally_run, corpus
from .blocktally_run import FAILED, REFUSED
from .results import Row, peer_label, summarise, write_csv, write_markdown
from .shown import shown_name

CODECS = ["zstd", "zstddict", "zstddate", "ppmd", "qlfc"]
DEFAULT_LEVELS = {"zstd": [1, 3, 9, 19], "zstddict": [1, 3, 9, 19], "zstddate": [1, 3, 9, 19],
                  "ppmd": [2, 5, 8], "qlfc": [1, 2]}
# The peers of blocktally-peers; each refuses the levels its library lacks
# (a refusal is a skipped run, like a codec's).
PEERS = ["deflate", "libdeflate", "bzip2", "xz", "lz4", "lz4hc", "brotli", "snappy", "zstdframe",
         "zstdframedict"]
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
TRAINED = "+trained"  # label of a run with the trained dictionary
DICTIONARY_VARIABLE = "BLOCKTALLY_DICTIONARY"
BUILTIN_DICTIONARY_BYTES = 112640
DEFAULT_ATTEMPTS = 3
# blocktally silently turns other values into 8 KiB or level 1, which would
# mislabel a row.
MAX_BLOCK_KIB = 1048576
MAX_LEVEL = 999


class UsageError(Exception):
    pass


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
    p = argparse.ArgumentParser(
        prog="tools/sweep",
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
                   help="comma-separated codecs (default: " + ",".join(CODECS) +
                        "; with --train-dictionary " + ",".join(TRAIN_CODECS) + ")")
    p.add_argument("--levels", nargs="+", action="append", metavar="CODEC=L,L",
                   help="levels per codec, e.g. zstd=1,3,9,19 ppmd=2,5,8 (defaults: " +
                        " ".join(f"{c}={','.join(map(str, v))}" for c, v in DEFAULT_LEVELS.items())
                        + ")")
    p.add_argument("--blocks",
                   help="block sizes in KiB (default: " + ",".join(map(str, DEFAULT_BLOCKS)) +
                        "; with --train-dictionary " + ",".join(map(str, TRAIN_BLOCKS)) + ")")
    p.add_argument("--attempts", type=int, default=DEFAULT_ATTEMPTS,
                   help="passes per run, best time counts (default: %(default)s)")
    p.add_argument("--min-time", type=float, metavar="SECONDS",
                   help="for each combination, more attempts when its passes would last less "
                        "than SECONDS in all: after a first run with --attempts passes, run "
                        "again with as many as that takes (default: --attempts for every run)")
    p.add_argument("--peers", nargs="+", action="append", metavar="PEER=L,L",
                   help="peers and their levels (each library's own), or 'none'; peers: " +
                        ", ".join(PEERS) + " (defaults: " +
                        " ".join(f"{c}={','.join(map(str, v))}" for c, v in
                                 DEFAULT_PEER_LEVELS.items()) + "; with --train-dictionary " +
                        " ".join(f"{c}={','.join(map(str, v))}" for c, v in
                                 TRAIN_PEER_LEVELS.items()) + ")")
    p.add_argument("--train-dictionary", action="store_true",
                   help="split the files into a part to train on and a part to measure (every "
                        "other file, or the two halves of a single file), train a zstd "
                        "dictionary of the built-in one's size on the first with the zstd CLI, "
                        "and measure zstddict and zstdframedict with it on the second, beside "
                        "the built-in dictionary and plain zstd")
    p.add_argument("--out", default="sweep-out", metavar="DIR",
                   help="output directory (default: %(default)s)")
    p.add_argument("--blocktally", metavar="PATH",
                   help="the program to run (default: build/blocktally of this tree, else "
                        "blocktally on PATH)")
    p.add_argument("--blocktally-peers", metavar="PATH", dest="peers_program",
                   help="the peers' program (default: blocktally-peers beside the blocktally "
                        "that runs, else on PATH)")
    p.add_argument("--timeout", type=float, metavar="SECONDS",
                   help="a run of blocktally taking longer is stopped and counts as failed "
                        "(default: no limit)")
    args = p.parse_args(argv)
    try:
        return _check(args)
    except UsageError as e:
        p.error(str(e))


def _check(args):
    try:
        args.files = corpus.expand_paths(args.paths)
    except corpus.CorpusError as e:
        raise UsageError(str(e))
    train = args.train_dictionary
    if args.codecs is None:
        args.codecs = ",".join(TRAIN_CODECS if train else CODECS)
    if args.blocks is None:
        args.blocks = ",".join(map(str, TRAIN_BLOCKS if train else DEFAULT_BLOCKS))
    codecs = [c.strip() for c in args.codecs.split(",") if c.strip()]
    for c in codecs:
        if c not in CODECS:
            raise UsageError(f"--codecs: unknown codec {c!r} (codecs: {', '.join(CODECS)})")
    codecs = list(dict.fromkeys(codecs))
    if not codecs:
        raise UsageError("--codecs: no codec given")
    levels = _assignments(args.levels, CODECS, "--levels")
    for c in levels:
        if c not in codecs:
            raise UsageError(f"--levels: {c} is not among the codecs swept")
    args.plan_levels = {c: levels.get(c, DEFAULT_LEVELS[c]) for c in codecs}
    for c, values in args.plan_levels.items():
        for v in values:
            if not 0 <= v <= MAX_LEVEL:
                raise UsageError(f"--levels: {c} level {v} is outside 0..{MAX_LEVEL}")
    args.plan_blocks = _int_list(args.blocks, "--blocks")
    for b in args.plan_blocks:
        if not 1 <= b <= MAX_BLOCK_KIB:
            raise UsageError(f"--blocks: {b} KiB is outside 1..{MAX_BLOCK_KIB}")
    if args.peers and [w for g in args.peers for w in g] == ["none"]:
        args.plan_peers = {}
    else:
        given = _assignments(args.peers, PEERS, "--peers")
        args.plan_peers = given or dict(TRAIN_PEER_LEVELS if train else DEFAULT_PEER_LEVELS)
    # Peers take their library's levels, zstd's negative ones too; what a
    # library lacks, blocktally-peers refuses. Past 32 bits atoi would wrap.
    for name, values in args.plan_peers.items():
        for v in values:
            if not -2**31 <= v < 2**31:
                raise UsageError(f"--peers: {name} level {v} is not a 32-bit number")
    args.zstd = None
    if train:
        if "zstddict" not in codecs and "zstdframedict" not in args.plan_peers:
            raise UsageError("--train-dictionary: neither zstddict nor the zstdframedict peer "
                             "is swept")
        if len(args.files) == 1 and os.path.getsize(args.files[0]) < 2:
            raise UsageError(f"--train-dictionary: {args.files[0]!r} is too short to split")
        args.zstd = shutil.which("zstd")
        if args.zstd is None:
            raise UsageError("--train-dictionary needs the zstd program (Debian package zstd)")
    if args.attempts < 1:
        raise UsageError("--attempts must be at least 1")
    if args.min_time is not None and not 0 < args.min_time <= 3600:
        raise UsageError("--min-time must be above 0 and at most 3600 seconds")
    if args.blocktally is None:
        here = os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "..",
                            "build", "blocktally")
        args.blocktally = here if os.access(here, os.X_OK) else shutil.which("blocktally")
        if args.blocktally is None:
            raise UsageError("no blocktally found in build/ or on PATH; give --blocktally PATH")
    args.blocktally = os.path.abspath(args.blocktally)
    if args.plan_peers:
        if args.peers_program is None:
            beside = os.path.join(os.path.dirname(args.blocktally), "blocktally-peers")
            args.peers_program = (beside if os.access(beside, os.X_OK)
                                  else shutil.which("blocktally-peers"))
            if args.peers_program is None:
                raise UsageError("no blocktally-peers found beside blocktally or on PATH; give "
                                 "--blocktally-peers PATH, or --peers none")
        args.peers_program = os.path.abspath(args.peers_program)
    # Found out now, not after a sweep of many minutes.
    try:
        os.makedirs(args.out, exist_ok=True)
    except OSError as e:
        raise UsageError(f"--out: cannot make {args.out!r}: {e.strerror}")
    if not os.access(args.out, os.W_OK | os.X_OK):
        raise UsageError(f"--out: cannot write into {args.out!r}")
    return args


def _clock_text(seconds):
    seconds = int(round(seconds))
    return f"{seconds // 60}:{seconds % 60:02d}"


class Progress:
    """"[k/n] elapsed, estimated remaining: what" on standard error; one line
    rewritten in place on a terminal, a line per step otherwise."""

    def __init__(self, total, stream=sys.stderr):
        self.total, self.stream = total, stream
        self.done = 0
        self.start = time.monotonic()
        self.tty = stream.isatty()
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
    skipped: list = field(default_factory=list)     # (codec, level, block_kib, reason)
    failed: list = field(default_factory=list)      # "what: why"
    mismatches: list = field(default_factory=list)  # "what: how"
    interrupted: bool = False


@dataclass
class Run:
    block: int
    name: str            # as the program knows it
    level: int
    peer: bool
    dictionary: Optional[str] = None  # a trained dictionary's path, given in BLOCKTALLY_DICTIONARY

    @property
    def label(self):
        name = self.name + (TRAINED if self.dictionary else "")
        return peer_label(name) if self.peer else name


def plan_runs(args, dictionary=None):
    """The runs for one file, block size by block size, so a panel's runs lie
    close together in time. With a trained dictionary, zstddict and
    zstdframedict run with it too, right after the built-in dictionary."""
    plan = []
    for block in args.plan_blocks:
        for items, peer in ((args.plan_levels.items(), False), (args.plan_peers.items(), True)):
            for name, levels in items:
                for lv in levels:
                    plan.append(Run(block, name, lv, peer))
                    if dictionary and name in ("zstddict", "zstdframedict"):
                        plan.append(Run(block, name, lv, peer, dictionary))
    return plan


def _environment(run, train):
    """A trained-dictionary run gets its dictionary; when a dictionary is
    trained, every other run gets the built-in one, whatever the caller's
    environment says."""
    if not train:
        return None
    env = {k: v for k, v in os.environ.items() if k != DICTIONARY_VARIABLE}
    if run.dictionary:
        env[DICTIONARY_VARIABLE] = run.dictionary
    return env


def _run_one(args, path, label_of_file, file_sum, scratch, run, result, progress):
    what = f"{run.label} level {run.level}, {run.block} KiB blocks"
    if len(args.measured) > 1:
        what += f", {label_of_file}"
    progress.step(what)
    exe = args.peers_program if run.peer else args.blocktally
    env = _environment(run, args.train_dictionary)
    out = blocktally_run.run_blocktally(exe, path, run.block, run.name, run.level, args.attempts,
                                        scratch, args.timeout, env)
    more = attempts_for(args.min_time, args.attempts, out)
    if more:
        out = blocktally_run.run_blocktally(exe, path, run.block, run.name, run.level, more,
                                            scratch, args.timeout, env)
    if out.kind == blocktally_run.MEASURED and run.dictionary and \
            f'dictionary "{run.dictionary}": ' not in out.stderr:
        out = blocktally_run.Outcome(FAILED, message="the run did not name the trained "
                                                     "dictionary before its report")
    if out.kind == REFUSED:
        result.skipped.append((run.label, run.level, run.block, out.message))
        return
    if out.kind == FAILED:
        result.failed.append(f"{what}: {out.message}")
        progress.say(f"sweep: FAILED: {what}: {out.message}")
        return
    rep = out.report
    # The "read" line must describe the file itself, or both CRCs could
    # agree on the wrong bytes.
    read_wrong = (rep.input_bytes, rep.input_crc) != file_sum
    details = [rep.mismatch_text()]
    if read_wrong:
        details.append(f"{os.path.basename(exe)} read {rep.input_bytes} bytes with crc32 "
                       f"{rep.input_crc:08X}, the file has {file_sum[0]} bytes with crc32 "
                       f"{file_sum[1]:08X}")
    row = Row(label_of_file, run.label, run.level, run.block, rep.input_bytes,
              rep.compressed_bytes, rep.compress_mbps, rep.decompress_mbps,
              rep.round_trip_exact and not read_wrong, peer=run.peer)
    detail = "; ".join(d for d in details if d)
    result.rows.append(row)
    if not row.crc_match:
        result.mismatches.append(f"{what}: {detail}")
        progress.say(f"sweep: ROUND TRIP MISMATCH: {what}: {detail}")


# Enough for a pass of a microsecond to fill a second; an empty input, whose
# passes the clock may not see at all, stops here too.
MAX_ATTEMPTS = 1000000


def attempts_for(min_time, attempts, first):
    """How many attempts a run needs for its passes to last min_time in all,
    judged from a first measured run of `attempts` passes; 0 when that run
    already lasted long enough (or min_time is not asked for)."""
    if min_time is None or first.kind != blocktally_run.MEASURED:
        return 0
    per_attempt = first.report.pass_seconds()
    if per_attempt * attempts >= min_time:
        return 0
    if per_attempt <= 0:
        return MAX_ATTEMPTS
    return min(MAX_ATTEMPTS, max(attempts + 1, math.ceil(min_time / per_attempt)))


def _file_sum(path):
    """(length, CRC-32) of the file, read in pieces."""
    size, crc = 0, 0
    with open(path, "rb") as f:
        while piece := f.read(1 << 20):
            size += len(piece)
            crc = zlib.crc32(piece, crc)
    return size, crc


def sweep(args, scratch):
    """Runs the plan file by file, one run at a time (runs measure speed, so
    never two at once). An interrupt stops it, keeping what was measured."""
    plan = plan_runs(args, args.dictionary)
    result = SweepResult()
    progress = Progress(len(plan) * len(args.measured))
    runs_dir = os.path.join(scratch, "runs")
    os.makedirs(runs_dir, exist_ok=True)
    try:
        for path, label in args.measured:
            file_sum = _file_sum(path)
            for run in plan:
                _run_one(args, os.path.abspath(path), label, file_sum, runs_dir, run, result,
                         progress)
    except KeyboardInterrupt:
        result.interrupted = True
        progress.say(f"sweep: interrupted; writing the {len(result.rows)} rows measured")
    progress.finish(result.interrupted)
    return result


def prepare(args, scratch):
    """The files to measure, as (path, label); with --train-dictionary, the
    split and the trained dictionary (written to the output directory).
    Returns notes for the Markdown."""
    args.dictionary = None
    if not args.train_dictionary:
        args.measured = [(f, f) for f in args.files]
        return []
    training, args.measured, how = corpus.split_for_training(args.files, scratch)
    print(f"sweep: {shown_name(how)}", file=sys.stderr)
    dictionary = os.path.abspath(os.path.join(args.out, "trained.dict"))
    cmd = corpus.train_dictionary(args.zstd, training, 1024 * min(args.plan_blocks),
                                  BUILTIN_DICTIONARY_BYTES, dictionary)
    args.dictionary = dictionary
    size = os.path.getsize(dictionary)
    print(f"sweep: trained {shown_name(dictionary)} ({size:,} bytes)", file=sys.stderr)
    shown = [os.path.basename(c) if c.startswith(scratch) else c for c in cmd]
    shown[0] = "zstd"
    return [f"Dictionary: {how}. Trained with `{' '.join(shlex.quote(c) for c in shown)}` "
            f"({size:,} bytes, the built-in one's size at most); runs marked `{TRAINED}` use it "
            f"through {DICTIONARY_VARIABLE}, the others the built-in dictionary. No measured "
            "byte was trained on."]


def summarise_skips(skipped):
    """One line per codec and reason, from (codec, level, block_kib, reason)
    refusals: a codec not built yet refuses every combination, a block size
    it does not support every level."""
    groups = {}
    for codec, level, block, reason in skipped:
        levels, blocks = groups.setdefault((codec, reason), ({}, {}))
        levels[level] = blocks[block] = None
    return [f"{codec} level{'s' if len(levels) > 1 else ''} {','.join(map(str, levels))} with "
            f"{','.join(map(str, blocks))} KiB blocks: {reason}"
            for (codec, reason), (levels, blocks) in groups.items()]


def main(argv=None):
    argv = sys.argv[1:] if argv is None else argv
    args = parse_args(argv)
    with tempfile.TemporaryDirectory(prefix="sweep-") as scratch:
        try:
            notes = prepare(args, scratch)
        except corpus.CorpusError as e:
            print(f"sweep: {e}", file=sys.stderr)
            return 1
        sizes = [os.path.getsize(p) for p, _ in args.measured]
        result = sweep(args, scratch)
    rows = result.rows
    skip_lines = summarise_skips(result.skipped)
    for line in skip_lines:
        print(f"sweep: skipped: {line}", file=sys.stderr)
    if len(args.measured) == 1:
        title = f"{shown_name(os.path.basename(args.measured[0][1]))} ({sizes[0]:,} bytes)"
    else:
        title = f"{len(sizes)} files ({sum(sizes):,} bytes)"
    title += f", best of {args.attempts} attempt" + ("s" if args.attempts > 1 else "")
    if args.min_time is not None:
        title += f", more where a run's passes took under {args.min_time:g} s"
    notes = [
        "`tools/sweep " + " ".join(shlex.quote(a) for a in argv) + "`",
        "Ratio: input bytes / compressed bytes, every block counted with its 4-byte length "
        "(and method byte, all codecs but qlfc). Speeds in MB/s (2^20 bytes per second) of "
        "the fastest pass, as blocktally prints them.",
        "Peers (grey): libraries beside blocktally's codecs, run by blocktally-peers in the same "
        "run frame at their own levels: the same blocks, records (length, method byte, payload "
        "or the stored block), timing and round-trip check.",
        "Frontier: C where no other run of the same block size has both a higher or equal "
        "ratio and a higher or equal compression speed (one of them higher), D the same for "
        "decompression speed.",
    ] + notes
    if not args.train_dictionary and os.environ.get(DICTIONARY_VARIABLE):
        notes.append(f"{DICTIONARY_VARIABLE} was set: zstddict and zstdframedict used "
                     f"`{os.environ[DICTIONARY_VARIABLE]}` in place of the built-in dictionary.")
    summary = None
    if len(args.measured) > 1:
        summary, partial = summarise(rows, len(args.measured))
        notes.append(f"Summary: every file's bytes in and out added up, speeds over the total "
                     f"time of the files' fastest passes; the chart shows the summary.")
        if partial:
            notes.append("Not in the summary (not measured on every file): " +
                         ", ".join(f"{c} level {lv} with {b} KiB blocks" for c, lv, b in partial))
    if result.interrupted:
        notes.append("**Interrupted:** this sweep did not run to the end.")
    write_csv(os.path.join(args.out, "results.csv"), rows + (summary or []))
    write_markdown(os.path.join(args.out, "results.md"), rows, "Sweep of " + title, notes,
                   skip_lines, result.failed +
                   [f"round trip mismatch: {m}" for m in result.mismatches], summary)
    status = 0
    chart = os.path.join(args.out, "chart.png")
    shown = summary if summary is not None else rows
    if shown:
        try:
            from .chart import draw_chart
            draw_chart(chart, shown, title)
        except ImportError as e:
            print(f"sweep: cannot draw {shown_name(chart)}: {e} (Debian package "
                  "python3-matplotlib)", file=sys.stderr)
            status = 1
    else:
        print("sweep: nothing was measured", file=sys.stderr)
        status = 1
    print(f"sweep: {len(rows)} rows, {len(result.skipped)} runs skipped, {len(result.failed)} "
          f"failed, {len(result.mismatches)} round trip mismatches; results in "
          f"{shown_name(args.out)}/", file=sys.stderr)
    if result.failed or result.mismatches:
        print(f"sweep: {len(result.failed)} run(s) FAILED and {len(result.mismatches)} round "
              "trip(s) did NOT restore the input; see above", file=sys.stderr)
        status = 1
    return 130 if result.interrupted else status
