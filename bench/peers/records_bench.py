#!/usr/bin/env python3
"""The storage peers on records as stores keep them: a log's lines (the
second half of the file measured, its first half held out to train
dictionaries on) and 4 KiB pages of other files (a shared library, a CSV).
For every entry: the compressed bytes, the ratio and both speeds, medians of
interleaved rounds; then the log's lines with trained dictionaries: bytes a
record for the zstd block API, zstd frames and minimal zstd frames, lz4 and
deflate, each beside its run without a dictionary.

Prints Markdown. Not a test: the figures move with the machine's load (give
--cpu to pin every run to one core).

  bench/peers/records_bench.py --lines /var/log/dpkg.log --pages LIB CSV
"""
import argparse
import json
import os
import statistics
import subprocess
import sys
import tempfile

MIB = 1 << 20

# (program, name, level): the codec zstd is blocktally's block API.
ENTRIES = [
    ("codec", "zstd", 3), ("peer", "zstdframe", 3), ("peer", "zstdmin", 3),
    ("peer", "lz4", 1), ("peer", "lz4frame", 1), ("peer", "lz4frame", 9),
    ("peer", "deflate", 6), ("peer", "isal", 0), ("peer", "isal", 1), ("peer", "isal", 3),
    ("peer", "zopfli", 1), ("peer", "zopfli", 15),
    ("peer", "lzo", 1), ("peer", "lzo", 3), ("peer", "lzo", 9), ("peer", "lzf", 1),
]

# Each dictionary entry beside the same entry without one.
DICTIONARY_PAIRS = [
    (("codec", "zstd", 3), ("codec", "zstddict", 3)),
    (("peer", "zstdframe", 3), ("peer", "zstdframedict", 3)),
    (("peer", "zstdmin", 3), ("peer", "zstdmindict", 3)),
    (("peer", "lz4", 1), ("peer", "lz4dict", 1)),
    (("peer", "deflate", 6), ("peer", "deflatedict", 6)),
]


class Runner:
    def __init__(self, build, attempts, cpu, work):
        build = os.path.abspath(build)
        self.programs = {"codec": os.path.join(build, "blocktally"),
                         "peer": os.path.join(build, "blocktally-peers")}
        self.attempts = attempts
        self.prefix = ["taskset", "-c", str(cpu)] if cpu is not None else []
        self.work = work

    def run(self, entry, path, kib, records=None, dictionary=None):
        """One run's details: sizes, the fastest pass of each phase."""
        program, name, level = entry
        details = os.path.join(self.work, "details.json")
        env = {k: v for k, v in os.environ.items() if not k.startswith("BLOCKTALLY_")}
        env["BLOCKTALLY_DETAILS"] = details
        if records:
            env["BLOCKTALLY_RECORDS"] = records
        if dictionary:
            env["BLOCKTALLY_DICTIONARY"] = dictionary
        p = subprocess.run(self.prefix + [self.programs[program], path, str(kib), name, str(level),
                                          str(self.attempts)],
                           cwd=self.work, env=env, capture_output=True, text=True)
        if p.returncode != 0:
            sys.exit(f"{name} {level} on {path}: {p.stderr.strip()}")
        with open(details) as f:
            d = json.load(f)
        os.unlink(details)
        return {"input": d["run"]["input_bytes"], "records": d["run"]["blocks"],
                "compressed": d["sizes"]["compressed_bytes"], "payload": d["sizes"]["payload_bytes"],
                "c_ns": min(d["passes"]["compress_ns"]), "d_ns": min(d["passes"]["decompress_ns"])}


def measure(runner, combos, rounds):
    """Medians over interleaved rounds: every combination once a round."""
    seen = {}
    for _ in range(rounds):
        for key, args in combos:
            seen.setdefault(key, []).append(runner.run(*args))
    out = {}
    for key, runs in seen.items():
        first = runs[0]
        if any(r["compressed"] != first["compressed"] for r in runs):
            sys.exit(f"{key}: the compressed size differs between rounds")
        out[key] = dict(first, c_mibs=statistics.median(r["input"] / MIB / (r["c_ns"] / 1e9) for r in runs),
                        d_mibs=statistics.median(r["input"] / MIB / (r["d_ns"] / 1e9) for r in runs))
    return out


def label(entry):
    program, name, level = entry
    return f"{name} {level}" + (" (codec)" if program == "codec" else "")


def lines_file(path, work):
    """The file's second half of lines (measured) and first half (training), and
    the block size in KiB that holds its longest line (a power of two)."""
    with open(path, "rb") as f:
        lines = f.read().splitlines(keepends=True)
    half = len(lines) // 2
    train, measured = os.path.join(work, "train.lines"), os.path.join(work, "measured.lines")
    with open(train, "wb") as f:
        f.writelines(lines[:half])
    with open(measured, "wb") as f:
        f.writelines(lines[half:])
    kib = 1
    while kib * 1024 < max(len(x) for x in lines[half:]):
        kib *= 2
    return measured, train, kib


def speed(v):
    return f"{v:.1f}" if v >= 10 else f"{v:.3g}"


def table(title, results, order):
    print(f"\n### {title}\n")
    print("| entry | records | compressed | bytes/record | ratio | compress MiB/s | decompress MiB/s |")
    print("|---|---:|---:|---:|---:|---:|---:|")
    for e in order:
        r = results[e]
        print(f"| {label(e)} | {r['records']:,} | {r['compressed']:,} | {r['compressed'] / r['records']:.1f} | "
              f"{r['input'] / r['compressed']:.3f} | {speed(r['c_mibs'])} | {speed(r['d_mibs'])} |")


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--build", default="build", help="the build directory (default: build)")
    ap.add_argument("--lines", help="a log: its second half measured a record per line, its first half trains")
    ap.add_argument("--pages", nargs="*", default=[], help="files measured in 4 KiB pages")
    ap.add_argument("--rounds", type=int, default=5)
    ap.add_argument("--attempts", type=int, default=3)
    ap.add_argument("--cpu", type=int, help="pin every run to this core")
    ap.add_argument("--dictionary-sizes", default="4096,16384")
    args = ap.parse_args()
    with tempfile.TemporaryDirectory() as work:
        runner = Runner(args.build, args.attempts, args.cpu, work)
        print(f"rounds {args.rounds}, attempts {args.attempts}, "
              f"{'pinned to core ' + str(args.cpu) if args.cpu is not None else 'not pinned'}; medians")
        if args.lines:
            measured, train, kib = lines_file(args.lines, work)
            res = measure(runner, [(e, (e, measured, kib, "lines")) for e in ENTRIES], args.rounds)
            table(f"{os.path.basename(args.lines)}, its second half a record per line ({kib} KiB blocks)", res,
                  ENTRIES)
        for path in args.pages:
            res = measure(runner, [(e, (e, path, 4)) for e in ENTRIES], args.rounds)
            table(f"{os.path.basename(path)} in 4 KiB pages", res, ENTRIES)
        if args.lines:
            for size in [int(s) for s in args.dictionary_sizes.split(",")]:
                dictionary = os.path.join(work, f"trained-{size}.dict")
                env = dict(os.environ, BLOCKTALLY_RECORDS="lines")
                t = subprocess.run([runner.programs["peer"], "--train-dictionary", dictionary, str(size), train],
                                   env=env, capture_output=True, text=True, cwd=work)
                if t.returncode != 0:
                    sys.exit(t.stderr.strip())
                combos = []
                for plain, with_dict in DICTIONARY_PAIRS:
                    combos.append((plain, (plain, measured, kib, "lines")))
                    combos.append((with_dict, (with_dict, measured, kib, "lines", dictionary)))
                res = measure(runner, combos, args.rounds)
                order = [e for pair in DICTIONARY_PAIRS for e in pair]
                said = t.stderr.strip().splitlines()[-1]
                table(f"the same lines with a dictionary of {size} bytes trained on the first half ({said})", res,
                      order)


if __name__ == "__main__":
    main()
