"""tools/sweep FILE [options]: the command line, the plan of runs, progress
and the outputs. blocktally measures the codecs, blocktally-peers the peers,
in the same run frame."""
import argparse
import math
import os
import shlex
import shutil
import sys
import tempfile
import time
import zlib
from dataclasses import dataclass, field

from . import blocktally_run
from .blocktally_run import FAILED, REFUSED
from .results import Row, peer_label, write_csv, write_markdown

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
DEFAULT_ATTEMPTS = 3
# blocktally silently turns other values into 8 KiB or level 1, which would
# mislabel a row.
MAX_BLOCK_KIB = 1048576
MAX_LEVEL = 999


class UsageError(Exception):
    pass


def _int_list(text, what):
    try:
        values = [int(v) for v in text.split(",") if v.strip()]
    except ValueError:
        raise UsageError(f"{what}: {text!r} is not a comma-separated list of whole numbers")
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
        description="Runs blocktally on FILE for every codec, level and block size given, next "
                    "to peers (zlib, libdeflate, bzip2, xz, lz4, brotli, snappy, zstd in frames) "
                    "run by blocktally-peers in the same run frame, and writes results.csv, "
                    "results.md and chart.png to the output directory.")
    p.add_argument("file", metavar="FILE",
                   help="the input; give it first, since --levels and --peers take several "
                        "words")
    p.add_argument("--codecs", default=",".join(CODECS),
                   help="comma-separated codecs (default: %(default)s)")
    p.add_argument("--levels", nargs="+", action="append", metavar="CODEC=L,L",
                   help="levels per codec, e.g. zstd=1,3,9,19 ppmd=2,5,8 (defaults: " +
                        " ".join(f"{c}={','.join(map(str, v))}" for c, v in DEFAULT_LEVELS.items())
                        + ")")
    p.add_argument("--blocks", default=",".join(map(str, DEFAULT_BLOCKS)),
                   help="block sizes in KiB (default: %(default)s)")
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
                                 DEFAULT_PEER_LEVELS.items()) + ")")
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
    if not os.path.isfile(args.file):
        raise UsageError(f"{args.file!r} is not a regular file")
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
        args.plan_peers = given or dict(DEFAULT_PEER_LEVELS)
    # Peers take their library's levels, zstd's negative ones too; what a
    # library lacks, blocktally-peers refuses. Past 32 bits atoi would wrap.
    for name, values in args.plan_peers.items():
        for v in values:
            if not -2**31 <= v < 2**31:
                raise UsageError(f"--peers: {name} level {v} is not a 32-bit number")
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
        self.stream.write(text + "\n")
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


def plan_runs(args):
    """(block_kib, name, level, is_peer) for every run, block size by block
    size, so a panel's runs lie close together in time."""
    plan = []
    for block in args.plan_blocks:
        plan += [(block, c, lv, False) for c, levels in args.plan_levels.items() for lv in levels]
        plan += [(block, p, lv, True) for p, levels in args.plan_peers.items() for lv in levels]
    return plan


def _run_one(args, path, file_sum, scratch, run, result, progress):
    block, name, level, is_peer = run
    label = peer_label(name) if is_peer else name
    what = f"{label} level {level}, {block} KiB blocks"
    progress.step(what)
    exe = args.peers_program if is_peer else args.blocktally
    out = blocktally_run.run_blocktally(exe, path, block, name, level, args.attempts, scratch,
                                        args.timeout)
    more = attempts_for(args.min_time, args.attempts, out)
    if more:
        out = blocktally_run.run_blocktally(exe, path, block, name, level, more, scratch,
                                            args.timeout)
    if out.kind == REFUSED:
        result.skipped.append((label, level, block, out.message))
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
    row = Row(args.file, label, level, block, rep.input_bytes, rep.compressed_bytes,
              rep.compress_mbps, rep.decompress_mbps, rep.round_trip_exact and not read_wrong,
              peer=is_peer)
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


def sweep(args):
    """Runs the plan one run at a time (runs measure speed, so never two at
    once). An interrupt stops it, keeping what was measured."""
    path = os.path.abspath(args.file)
    file_sum = _file_sum(path)
    plan = plan_runs(args)
    result = SweepResult()
    progress = Progress(len(plan))
    with tempfile.TemporaryDirectory(prefix="sweep-") as scratch:
        try:
            for run in plan:
                _run_one(args, path, file_sum, scratch, run, result, progress)
        except KeyboardInterrupt:
            result.interrupted = True
            progress.say(f"sweep: interrupted; writing the {len(result.rows)} rows measured")
    progress.finish(result.interrupted)
    return result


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
    result = sweep(args)
    rows = result.rows
    skip_lines = summarise_skips(result.skipped)
    for line in skip_lines:
        print(f"sweep: skipped: {line}", file=sys.stderr)
    size = os.path.getsize(args.file)
    title = f"{os.path.basename(args.file)} ({size:,} bytes), best of {args.attempts} attempt" + \
            ("s" if args.attempts > 1 else "")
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
    ]
    if result.interrupted:
        notes.append("**Interrupted:** this sweep did not run to the end.")
    write_csv(os.path.join(args.out, "results.csv"), rows)
    write_markdown(os.path.join(args.out, "results.md"), rows, "Sweep of " + title, notes,
                   skip_lines, result.failed +
                   [f"round trip mismatch: {m}" for m in result.mismatches])
    status = 0
    chart = os.path.join(args.out, "chart.png")
    if rows:
        try:
            from .chart import draw_chart
            draw_chart(chart, rows, title)
        except ImportError as e:
            print(f"sweep: cannot draw {chart}: {e} (Debian package python3-matplotlib)",
                  file=sys.stderr)
            status = 1
    else:
        print("sweep: nothing was measured", file=sys.stderr)
        status = 1
    print(f"sweep: {len(rows)} rows, {len(result.skipped)} runs skipped, {len(result.failed)} "
          f"failed, {len(result.mismatches)} round trip mismatches; results in {args.out}/",
          file=sys.stderr)
    if result.failed or result.mismatches:
        print(f"sweep: {len(result.failed)} run(s) FAILED and {len(result.mismatches)} round "
              "trip(s) did NOT restore the input; see above", file=sys.stderr)
        status = 1
    return 130 if result.interrupted else status
