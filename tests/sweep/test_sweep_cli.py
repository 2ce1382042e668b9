"""tools/sweep as a user runs it: against stand-ins for blocktally and
blocktally-peers whose behaviour the test picks (refusals, CRC mismatches, a
crash, a hang, an interrupt), and once end to end against the built
programs."""
import csv
import json
import math
import os
import re
import random
import signal
import subprocess
import sys
import tempfile
import textwrap
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
SWEEP = os.path.join(HERE, "..", "..", "tools", "sweep")

# Stands in for blocktally and blocktally-peers: their lists (the commit
# FAKE_COMMIT, FAKE_PEERS_COMMIT for blocktally-peers when set; framing,
# partners and default levels as the programs list them), real sizes
# and CRC of the file, invented timings, names printed as the programs print
# them. ppmd refuses every run, zstd refuses blocks
# above 128 KiB, zstddict level 2
# restores wrong bytes, zstddate level 4 misreads the input (both CRCs agree,
# on the wrong bytes), qlfc level 7 crashes, qlfc level 9 hangs, and qlfc
# level 5 stands for a user pressing Ctrl-C (it interrupts its process group).
# FAKE_SPEEDS scripts a combination's runs: {"KiB codec level": [[compress
# MB/s, decompress MB/s] or "crash", ...]}, the n-th run taking the n-th entry
# (counted in FAKE_CALLS). A details file goes where BLOCKTALLY_DETAILS says,
# unless FAKE_NO_DETAILS is set (FAKE_NO_PAYLOAD: without the payload); FAKE_ENV
# collects the BLOCKTALLY_* variables each run saw (and an index's lengths).
# FAKE_STOP="N SIGNAME": the N-th run counted in FAKE_CALLS sends SIGNAME to
# the sweep and waits to be ended (a signal at a point the test knows).
# BLOCKTALLY_RECORDS cuts as
# the programs do (a record longer than the block is refused); a dictionary
# halves the payload, but one of 4 KiB or more doubles it.
# blocktally-peers --train-dictionary writes a dictionary of the size asked
# (logging its command, BLOCKTALLY_RECORDS and sample count in FAKE_TRAIN),
# warns like zstd when the samples are under ten times that size, and fails
# like zstd below 256 bytes.
FAKE = textwrap.dedent("""\
    import json, os, re, signal, sys, time, zlib
    def shown(name):  # as the programs print names
        return re.sub("[\\x00-\\x1f\\x7f]", lambda m: "\\\\x%02x" % ord(m.group()), name)
    peers = os.path.basename(sys.argv[0]) == "blocktally-peers"
    if sys.argv[1:] == ["--list"] or os.environ.get("BLOCKTALLY_LIST"):
        commit = os.environ.get("FAKE_COMMIT", "0123456789ab")
        commit = os.environ.get("FAKE_PEERS_COMMIT", commit) if peers else commit
        print("kind\tname\tlevel_min\tlevel_max\tlevel_usual\tblock_kib_min\tblock_kib_max\t"
              "block_kib_powers_of_two\tdictionary_bytes\tcommit\tframing\tpartner\t"
              "sweep_levels\ttrain_levels\tdictionary_max_bytes\tlevels")
        most = 2**31 - 1
        rows = ["codec zstd 0 999 3 1 128 yes 0 5 - 1,3,9,19 1,3,9,19 0",
                f"codec zstddict 0 999 3 1 128 yes 112640 5 zstd 1,3,9,19 1,3,9,19 {most}",
                "codec zstddate 0 999 3 1 64 yes 0 5 - 1,3,9,19 - 0",
                "codec ppmd 1 254 5 1 1048576 no 0 5 - 2,5,8 - 0",
                "codec qlfc 0 999 1 1 1048576 no 0 4 - 1,2 - 0"]
        if peers:
            rows += [f"peer {p} {lo} {hi} {lo} 1 1048576 no {112640 * (p == 'zstdframedict')} 5 "
                     f"{partner} {swept} {trained} {most * (p == 'zstdframedict')}"
                     for p, lo, hi, partner, swept, trained in [
                         ("deflate", 0, 9, "-", "6", "6"), ("libdeflate", 0, 12, "-", "-", "-"),
                         ("bzip2", 1, 9, "-", "9", "-"), ("xz", 0, 9, "-", "1,6", "-"),
                         ("lz4", 1, 65537, "-", "1", "1"), ("lz4hc", 1, 12, "-", "-", "-"),
                         ("brotli", 0, 11, "-", "1,5,11", "-"), ("snappy", 1, 1, "-", "-", "-"),
                         ("zstdframe", -131072, 22, "-", "1,3,19", "1,3,9,19"),
                         ("zstdframedict", -131072, 22, "zstdframe", "-", "1,3,9,19")]]
        for r in rows:
            cells = r.split()
            print("\t".join(cells[:9] + [commit] + cells[9:] + ["what a level means"]))
        sys.exit(0)
    def cut(data, block):
        form = os.environ.get("BLOCKTALLY_RECORDS", "")
        if not form:
            return [len(data[i:i + block]) for i in range(0, len(data), block)]
        if form == "lines":
            out = [len(x) + 1 for x in data.split(b"\\n")]
            out[-1] -= 1
            return [n for n in out if n]
        if form.startswith("index:"):
            return [int(x) for x in open(form[6:]).read().split()]
        n = int(form)
        return [len(data[i:i + n]) for i in range(0, len(data), n)]
    if sys.argv[1] == "--train-dictionary":
        out, size, data = sys.argv[2], sys.argv[3], open(sys.argv[4], "rb").read()
        size = int(size[:-1]) * 1024 if size.endswith("K") else int(size)
        samples = cut(data, 1024 * int(sys.argv[5]))
        if os.environ.get("FAKE_TRAIN"):
            open(os.environ["FAKE_TRAIN"], "a").write(" ".join(sys.argv[2:] + [
                os.environ.get("BLOCKTALLY_RECORDS", "-"), str(len(samples))]) + "\\n")
        if len(data) < 10 * size:
            print("WARNING: The maximum dictionary size %d is too large compared to the source "
                  "size %d!" % (size, len(data)), file=sys.stderr)
        if size < 256:
            print("dictBufferCapacity must be at least 256", file=sys.stderr)
            sys.exit(print('blocktally-peers --train-dictionary: cannot train a dictionary from '
                           '%d samples of %d bytes in all: zstd says "Destination buffer is too '
                           'small"' % (len(samples), len(data)), file=sys.stderr) or 1)
        open(out, "wb").write(b"\\x37\\xa4\\x30\\xec" + bytes(size - 4))
        sys.exit(print('trained "%s": %d bytes, ID 99, from %d samples of %d bytes in all'
                       % (out, size, len(samples), len(data)), file=sys.stderr))
    path, kib, codec, level = sys.argv[1], int(sys.argv[2]), sys.argv[3], int(sys.argv[4])
    data = open(path, "rb").read()
    lengths = cut(data, kib * 1024)
    form = os.environ.get("BLOCKTALLY_RECORDS")
    if form and max(lengths, default=0) > kib * 1024:
        sys.exit(print("%s: BLOCKTALLY_RECORDS %s: a record of %d bytes, longer than the block "
                       "size" % (codec, form, max(lengths)), file=sys.stderr) or 1)
    if codec == "ppmd":
        sys.exit(print("ppmd: this codec is not built yet", file=sys.stderr) or 1)
    if codec == "zstd" and kib > 128:
        sys.exit(print("zstd: block sizes are powers of two from 1 to 128 KiB",
                       file=sys.stderr) or 1)
    if os.environ.get("FAKE_ENV"):
        seen = sorted(k + "=" + v for k, v in os.environ.items() if k.startswith("BLOCKTALLY_"))
        if form and form.startswith("index:"):
            seen.append("lengths=" + ",".join(map(str, lengths)))
        open(os.environ["FAKE_ENV"], "a").write(" ".join([codec] + seen) + "\\n")
    crc = zlib.crc32(data) ^ (0x100 if (codec, level) == ("zstddate", 4) else 0)
    if form:
        print('records "%s": %d records, %d to %d bytes each' % (
            shown(form), len(lengths), min(lengths, default=0), max(lengths, default=0)),
            file=sys.stderr)
    print("read %d bytes to inpbuf; blksize=%d; crc32=%08X" % (len(data), kib * 1024, crc),
          file=sys.stderr)
    if codec == "qlfc" and level == 7:
        os.kill(os.getpid(), signal.SIGSEGV)
    if codec == "qlfc" and level == 9:
        signal.pause()
    if codec == "qlfc" and level == 5:
        os.killpg(os.getpgrp(), signal.SIGINT)
        time.sleep(20)
    blocks = len(lengths)
    framing = 4 if codec == "qlfc" else 5
    payload = len(data) // (level + 1)
    dictionary = os.environ.get("BLOCKTALLY_DICTIONARY")
    if dictionary and codec in ("zstddict", "zstdframedict"):
        print('dictionary "%s": %d bytes, ID 7' % (shown(dictionary), os.path.getsize(dictionary)),
              file=sys.stderr)
        payload = payload * 2 if os.path.getsize(dictionary) >= 4096 else payload // 2
    size = payload + framing * blocks
    out_crc = crc ^ 0x10 if (codec, level) == ("zstddict", 2) else crc
    key = "%d %s %d" % (kib, codec, level)
    calls = os.environ.get("FAKE_CALLS")
    earlier = 0
    if calls:
        if os.path.exists(calls):
            earlier = sum(" ".join(line.split()[1:4]) == key for line in open(calls))
        open(calls, "a").write(
            " ".join([os.path.basename(sys.argv[0])] + sys.argv[2:]) + "\\n")
        stop = os.environ.get("FAKE_STOP", "").split()
        if stop and sum(1 for _ in open(calls)) == int(stop[0]):
            os.kill(os.getppid(), getattr(signal, stop[1]))
            signal.pause()  # until the sweep ends this run
    mb = len(data) / 2**20
    t, td = 0.001 * (level + 1), 0.0005 * (level + 1)
    script = json.loads(os.environ.get("FAKE_SPEEDS", "{}")).get(key)
    if script:
        step = script[earlier % len(script)]
        if step == "crash":
            os.kill(os.getpid(), signal.SIGSEGV)
        t, td = mb / step[0], mb / step[1]
    print('"%s" level %d: time=%.3fs; compress %d to %d, %.1fMB/s'
          % (codec, level, t, len(data), size, mb / t), file=sys.stderr)
    print('"%s" level %d: time=%.3fs; decompress %d to %d, %.1fMB/s; crc32=%08X'
          % (codec, level, td, size, len(data), mb / td, out_crc), file=sys.stderr)
    peer = os.path.basename(sys.argv[0]) == "blocktally-peers"
    if os.environ.get("BLOCKTALLY_DETAILS") and not os.environ.get("FAKE_NO_DETAILS"):
        reset = "inside-coding" if peer else ("rebuild" if level % 2 else "restore")
        setup = None if peer else 100 * (level + 1)
        doc = {"format": "blocktally-details 1", "program": os.path.basename(sys.argv[0]),
               "run": {"name": codec, "kind": "peer" if peer else "codec", "reset": reset,
                       "block_size": kib * 1024, "blocks": blocks},
               "sizes": {"compressed_bytes": size,
                         "payload_bytes": None if os.environ.get("FAKE_NO_PAYLOAD") else payload},
               "build": {"project_version": "9.9", "commit": "abc1234", "compiler": "GNU 12.2.0",
                         "flags": "-O3", "build_type": "Release",
                         "libraries": [{"name": "zstd", "version": "1.5.4",
                                        "source": "run-time"}]},
               "machine": {"cpu": "Scripted CPU", "cores": 2, "load_average": [0.5, 0.4, 0.3]},
               "memory": {"state_bytes": 4096 * (level + 1),
                          "state_used_bytes": None if peer else 1000 * (level + 1)},
               "latency": {"warm_cache": True,
                           "compress": {"p50_ns": 9000, "reset_p50_ns": setup},
                           "decompress": {"p50_ns": 1500 * (level + 1),
                                          "p99_ns": 4000 * (level + 1), "reset_p50_ns": setup}},
               "some_later_key": [1, 2]}
        open(os.environ["BLOCKTALLY_DETAILS"], "w").write(json.dumps(doc))
    if out_crc != crc:
        sys.exit(print("%s: round trip failed" % codec, file=sys.stderr) or 1)
    open("log.txt", "a").write("{ %2d, %d,   1.0,   1.0 },\\n" % (level, size))
""")


def run_sweep(*args, **kwargs):
    return subprocess.run([sys.executable, SWEEP, *args], capture_output=True, text=True,
                          timeout=300, **kwargs)


def like_a_terminal():
    """Ctrl-C at a terminal: its own process group, which gets SIGINT. The
    test may run in the background with SIGINT ignored, which Python keeps."""
    os.setpgrp()
    signal.signal(signal.SIGINT, signal.SIG_DFL)


def read_outputs_md(out):
    with open(os.path.join(out, "results.md")) as f:
        return f.read()


def read_outputs(out):
    """(csv rows, markdown table rows as lists of cells, markdown text), after
    checking that the chart is a PNG."""
    with open(os.path.join(out, "chart.png"), "rb") as f:
        assert f.read(8) == b"\x89PNG\r\n\x1a\n"
    with open(os.path.join(out, "results.csv"), newline="") as f:
        rows = list(csv.DictReader(f))
    with open(os.path.join(out, "results.md")) as f:
        md = f.read()
    table = [[c.strip() for c in line.strip().strip("|").split("|")]
             for line in md.splitlines() if re.match(r"\| \d+ KiB \|", line)]
    return rows, table, md


class SweepCase(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory(prefix="sweep-test-")
        self.addCleanup(self.tmp.cleanup)
        self.dir = self.tmp.name
        self.out = os.path.join(self.dir, "out")

    def make_file(self, size):
        path = os.path.join(self.dir, "input.dat")
        line = b"2024-05-17 12:00:01 INFO request id=42 path=/api/v1/items status=200\n"
        with open(path, "wb") as f:
            f.write((line * (size // len(line) + 1))[:size])
        return path

    def assert_consistent(self, rows, table, file_size):
        """The CSV and the Markdown table hold the same runs with the same
        figures; the table is sorted by block size, then ratio."""
        self.assertEqual(len(rows), len(table))
        for r in rows:
            self.assertEqual(int(r["input_bytes"]), file_size)
            ratio = int(r["input_bytes"]) / int(r["compressed_bytes"])
            self.assertAlmostEqual(float(r["ratio"]), ratio, places=3)
            speed = float(r["compress_mbps"])
            self.assertTrue(speed > 0 or math.isnan(speed))
        key = lambda c: (int(c[0].split()[0]), c[1], int(c[2]), int(c[4].replace(",", "")))
        self.assertEqual(sorted(key(c) for c in table),
                         sorted((int(r["block_kib"]), r["codec"], int(r["level"]),
                                 int(r["compressed_bytes"])) for r in rows))
        order = [(int(c[0].split()[0]), -float(c[3])) for c in table]
        self.assertEqual(order, sorted(order))


class StandInCase(SweepCase):
    def setUp(self):
        super().setUp()
        self.fake = os.path.join(self.dir, "blocktally")
        for name in ("blocktally", "blocktally-peers"):
            with open(os.path.join(self.dir, name), "w") as f:
                f.write(f"#!{sys.executable}\n{FAKE}")
            os.chmod(os.path.join(self.dir, name), 0o755)

    def sweep(self, *args, **kwargs):
        return run_sweep(self.make_file(20000), "--blocktally", self.fake, "--out", self.out,
                         "--attempts", "1", *args, **kwargs)


class WithStandIn(StandInCase):
    def test_clean_sweep(self):
        calls, seen = os.path.join(self.dir, "calls"), os.path.join(self.dir, "env")
        mine = os.path.join(self.dir, "my.dict")
        with open(mine, "wb") as f:
            f.write(b"\x37\xa4\x30\xec" + bytes(100))
        # Whatever the caller exports, a run sees only what the sweep sets:
        # its own details path, and the caller's dictionary where it is used.
        env = dict(os.environ, FAKE_CALLS=calls, FAKE_ENV=seen, BLOCKTALLY_DETAILS="/dev/full",
                   BLOCKTALLY_SOMETHING_NEW="1", BLOCKTALLY_DICTIONARY=mine)
        p = self.sweep("--codecs", "zstd,zstddict", "--levels", "zstd=1,3", "zstddict=3",
                       "--blocks", "4,8", "--peers", "lz4=1", "xz=1", env=env)
        self.assertEqual(p.returncode, 0, p.stderr)
        # Codecs run in blocktally, peers in blocktally-peers (found beside it).
        with open(calls) as f:
            programs = {line.split()[2]: line.split()[0] for line in f}
        self.assertEqual(programs, {"zstd": "blocktally", "zstddict": "blocktally",
                                    "lz4": "blocktally-peers", "xz": "blocktally-peers"})
        with open(seen) as f:
            runs = [line.split() for line in f]
        self.assertEqual(len(runs), 3 * 10)
        paths = set()
        for codec, *variables in runs:
            names = {v.split("=")[0]: v.split("=", 1)[1] for v in variables}
            want = {"BLOCKTALLY_DETAILS"} | ({"BLOCKTALLY_DICTIONARY"} if codec == "zstddict"
                                             else set())
            self.assertEqual(set(names), want, codec)
            self.assertNotEqual(names["BLOCKTALLY_DETAILS"], "/dev/full")
            paths.add(names["BLOCKTALLY_DETAILS"])
            if codec == "zstddict":
                self.assertEqual(names["BLOCKTALLY_DICTIONARY"], mine)
        self.assertEqual(len(paths), len(runs))  # a fresh file every run
        rows, table, md = read_outputs(self.out)
        self.assert_consistent(rows, table, 20000)
        self.assertEqual(len(rows), 2 * (3 + 2))
        self.assertEqual({r["crc_match"] for r in rows}, {"yes"})
        by = {(r["codec"], r["level"], r["block_kib"]): r for r in rows}
        zstd3 = by[("zstd", "3", "8")]
        self.assertEqual(int(zstd3["compressed_bytes"]), 20000 // 4 + 5 * 3)
        self.assertAlmostEqual(float(zstd3["compress_mbps"]), 20000 / 2**20 / 0.004, delta=0.05)
        self.assertEqual(zstd3["rounds"], "3")
        self.assertIn("xz (peer)", {r["codec"] for r in rows})
        self.assertNotIn("Skipped", md)
        self.assertIn("BLOCKTALLY_DICTIONARY was set", md)
        # The details: the state the codec used (the reserved bound where the
        # program does not know it), decode p50 / p99 and setup per block.
        self.assertEqual((zstd3["state_bytes"], zstd3["decode_p50_us"], zstd3["decode_p99_us"],
                          zstd3["setup_compress_us"], zstd3["reset"]),
                         ("4000", "6.000", "16.000", "0.400", "rebuild"))
        lz4 = by[("lz4 (peer)", "1", "4")]
        self.assertEqual((lz4["state_bytes"], lz4["setup_compress_us"], lz4["reset"]),
                         ("8192", "", "inside-coding"))
        cells = {(c[1], c[2], c[0]): c for c in table}
        self.assertEqual(cells[("zstd", "3", "8 KiB")][8:11], ["4,000", "6.00 / 16.0", "0.40 / 0.40"])
        self.assertEqual(cells[("lz4 (peer)", "1", "4 KiB")][8:11],
                         ["8,192", "3.00 / 8.00", "inside coding"])
        # The head: the programs' build, the machine, the command.
        self.assertTrue(md.startswith("# Sweep of input.dat"))
        head = md[:md.index("| block |")]
        for says in ("version 9.9; commit abc1234; GNU 12.2.0 (Release); flags `-O3`; "
                     "libraries: zstd 1.5.4 (run-time)", "Scripted CPU, 2 cores",
                     "1-minute load of 0.50 to 0.50", "Command: `tools/sweep ",
                     "(`" + self.fake + "`)"):
            self.assertIn(says, head)
        self.assertTrue(os.path.exists(os.path.join(self.out, "latency.png")))
        self.assertTrue(os.path.exists(os.path.join(self.out, "ratio-by-block.png")))
        # Progress: every run counted, with the time left estimated.
        self.assertIn("[30/30]", p.stderr)
        self.assertIn("left", p.stderr)

    def test_rounds_give_a_median_a_spread_and_marks_within_noise(self):
        calls = os.path.join(self.dir, "calls")
        # At 8 KiB, ratios about 2, 4, 10 and 20 for levels 1, 3, 9 and 19.
        # Compression: level 9's speeds overlap level 3's, so no one can say
        # level 3 is on the frontier or off it; decompression: level 9 is
        # faster than 1 and 3 in every round. Level 19 crashes in round 2.
        speeds = {"8 zstd 1": [[100, 400], [120, 400], [110, 400]],
                  "8 zstd 3": [[50, 300], [60, 300], [55, 300]],
                  "8 zstd 9": [[45, 600], [58, 620], [52, 610]],
                  "8 zstd 19": [[900, 900], "crash", [1000, 1000]]}
        env = dict(os.environ, FAKE_CALLS=calls, FAKE_SPEEDS=json.dumps(speeds),
                   FAKE_NO_DETAILS="1")
        p = self.sweep("--codecs", "zstd", "--levels", "zstd=1,3,9,19", "--blocks", "8",
                       "--peers", "none", "--seed", "5", env=env)
        self.assertEqual(p.returncode, 1, p.stderr)
        self.assertIn("seed 5", p.stderr)
        self.assertIn("FAILED: zstd level 19, 8 KiB blocks: round 2: killed by SIGSEGV", p.stderr)
        with open(calls) as f:
            order = [line.split()[3] for line in f]
        rounds = [order[i:i + 4] for i in (0, 4, 8)]
        self.assertEqual(rounds[0], ["1", "3", "9", "19"])  # the planned order first
        for before, after in zip(rounds, rounds[1:]):
            self.assertEqual(sorted(after), sorted(before))
            self.assertNotEqual(after, before)
        rows, table, md = read_outputs(self.out)
        by = {r["level"]: r for r in rows}
        self.assertEqual([by["1"][k] for k in ("compress_mbps", "compress_mbps_min",
                                               "compress_mbps_max", "decompress_mbps")],
                         ["110.00", "100.00", "120.00", "400.00"])
        self.assertEqual({k: by[k]["frontier"] for k in by},
                         {"1": "C", "3": "C~", "9": "C D", "19": ""})
        # The failed combination is named, and its other rounds still count.
        self.assertEqual((by["19"]["rounds"], by["19"]["compress_mbps"]), ("2", "950.00"))
        self.assertIn("round 2: killed by SIGSEGV", by["19"]["failed"])
        cells = {c[2]: c for c in table}
        self.assertEqual(cells["1"][6:8], ["110.0 ±9.1%", "400.0 ±0.0%"])
        self.assertIn("**FAILED** round 2: killed by SIGSEGV", cells["19"][11])
        self.assertIn("- zstd level 19, 8 KiB blocks: round 2: killed by SIGSEGV", md)
        self.assertIn("Frontier: 4 marks over 4 rows, 1 of them within noise (~).", md)
        self.assertIn("`--seed 5` repeats the order", md)
        # No details written: the columns say so.
        self.assertEqual(cells["1"][8:11], ["—", "—", "—"])

    def test_min_time_chooses_the_attempts_from_a_first_run(self):
        calls = os.path.join(self.dir, "calls")
        env = dict(os.environ, FAKE_CALLS=calls, FAKE_NO_DETAILS="1")
        # Level 1 passes take 2 + 1 ms, level 3 ones 4 + 2 ms: 34 and 17 attempts
        # make 0.1 s; a level 1 run of 40 attempts already lasts long enough.
        p = self.sweep("--codecs", "zstd", "--levels", "zstd=1,3", "--blocks", "8",
                       "--peers", "none", "--min-time", "0.1", env=env)
        self.assertEqual(p.returncode, 0, p.stderr)
        p = run_sweep(self.make_file(20000), "--blocktally", self.fake, "--out", self.out,
                      "--replace", "--attempts", "40", "--codecs", "zstd", "--levels", "zstd=1",
                      "--blocks", "8", "--peers", "none", "--min-time", "0.1", env=env)
        self.assertEqual(p.returncode, 0, p.stderr)
        # A calibration run of each, then every round with the attempts chosen.
        with open(calls) as f:
            got = [line.split(" ", 1)[1] for line in f.read().splitlines()]
        self.assertEqual(got[:2], ["8 zstd 1 1", "8 zstd 3 1"])
        self.assertEqual(sorted(got[2:8]), ["8 zstd 1 34"] * 3 + ["8 zstd 3 17"] * 3)
        self.assertEqual(got[8:], ["8 zstd 1 40"] * 4)
        rows, table, md = read_outputs(self.out)
        self.assertEqual(len(rows), 1)
        self.assertIn("under 0.1 s", md)
        self.assertIn("calibration run before the rounds", md)
        # Without details files the head says what the sweep found itself.
        self.assertIn("build not reported", md)
        self.assertFalse(os.path.exists(os.path.join(self.out, "latency.png")))

    def test_refusals_are_skipped_and_a_mismatch_fails_the_sweep(self):
        p = self.sweep("--codecs", "zstd,zstddict,ppmd,zstddate", "--levels", "zstd=1",
                       "zstddict=1,2", "ppmd=2,5", "zstddate=3,4", "--blocks", "8,256",
                       "--peers", "snappy=1")
        self.assertEqual(p.returncode, 1, p.stderr)
        self.assertIn("ROUND TRIP MISMATCH: zstddict level 2, 8 KiB blocks", p.stderr)
        self.assertIn("did NOT restore", p.stderr)
        rows, table, md = read_outputs(self.out)
        self.assert_consistent(rows, table, 20000)
        got = {(r["codec"], r["level"], r["block_kib"]): r["crc_match"] for r in rows}
        self.assertEqual(got, {("zstd", "1", "8"): "yes", ("zstddict", "1", "8"): "yes",
                               ("zstddict", "2", "8"): "no", ("zstddict", "1", "256"): "yes",
                               ("zstddict", "2", "256"): "no", ("zstddate", "3", "8"): "yes",
                               ("zstddate", "3", "256"): "yes", ("zstddate", "4", "8"): "no",
                               ("zstddate", "4", "256"): "no", ("snappy (peer)", "1", "8"): "yes",
                               ("snappy (peer)", "1", "256"): "yes"})
        self.assertEqual(md.count("**MISMATCH**"), 4)
        self.assertIn("zstddate level 4, 8 KiB blocks: round 1: blocktally read 20000 bytes", p.stderr)
        # One line per codec and reason, naming what was left out.
        skips = ["ppmd levels 2,5 with 8,256 KiB blocks: ppmd: this codec is not built yet",
                 "zstd level 1 with 256 KiB blocks: zstd: block sizes are powers of two from "
                 "1 to 128 KiB"]
        for s in skips:
            self.assertIn("sweep: skipped: " + s, p.stderr)
            self.assertIn("- " + s, md)

    def test_a_crash_or_hang_is_reported_and_the_rest_kept(self):
        p = self.sweep("--codecs", "qlfc", "--levels", "qlfc=1,7", "--blocks", "4",
                       "--peers", "none")
        self.assertEqual(p.returncode, 1)
        self.assertIn("FAILED: qlfc level 7, 4 KiB blocks: round 1: killed by SIGSEGV", p.stderr)
        rows, table, md = read_outputs(self.out)
        self.assertEqual([(r["codec"], r["level"]) for r in rows], [("qlfc", "1")])
        self.assertIn("## Failed", md)
        self.assertIn("- qlfc level 7, 4 KiB blocks: rounds 1, 2, 3: killed by SIGSEGV", md)
        # A run that never ends, alone: no other run races the timeout.
        p = self.sweep("--replace", "--codecs", "qlfc", "--levels", "qlfc=9", "--blocks", "4",
                       "--peers", "none", "--rounds", "1", "--timeout", "1")
        self.assertEqual(p.returncode, 1)
        self.assertIn("FAILED: qlfc level 9, 4 KiB blocks: round 1: stopped after 1 s", p.stderr)
        self.assertIn("- qlfc level 9, 4 KiB blocks: round 1: stopped after 1 s without a result",
                      read_outputs_md(self.out))

    def test_an_interrupt_keeps_what_was_measured(self):
        p = self.sweep("--codecs", "qlfc", "--levels", "qlfc=1,3,5,6", "--blocks", "4",
                       "--peers", "none", preexec_fn=like_a_terminal)
        self.assertEqual(p.returncode, 130)
        self.assertIn("stopped in run 3 of 12", p.stderr)
        rows, table, md = read_outputs(self.out)
        self.assertEqual([r["level"] for r in rows], ["1", "3"])
        self.assertIn("**Interrupted** in the round 1", md)

    def test_bad_arguments(self):
        def idx(name):
            return os.path.join(self.dir, name + ".index")
        for name, text in (("short", "19999\n"), ("word", "10\nten\n"), ("zero", "0\n20000\n"),
                           ("whole", "19990\r\n10")):
            with open(idx(name), "w") as f:
                f.write(text)
        copy = os.path.join(self.dir, "copy", "same.dat")
        os.mkdir(os.path.dirname(copy))
        os.rename(self.make_file(20000), copy)
        cases = {
            "unknown codec": (["--codecs", "zstd,lz4"], "unknown codec 'lz4'"),
            "codec names are exact": (["--codecs", "ZSTD"], "unknown codec"),
            "level blocktally would change": (["--levels", "zstd=1000"], "outside 0..999"),
            "negative level": (["--levels", "zstd=-5"], "outside 0..999"),
            "level the codec lacks": (["--levels", "ppmd=255"], "ppmd level 255 is outside 1..254"),
            "level the peer lacks": (["--peers", "snappy=2"], "snappy level 2 is outside 1..1"),
            "block size none takes": (["--codecs", "zstd", "--peers", "none", "--blocks", "256"],
                                      "256 KiB is outside 1..128"),
            "levels of a codec not swept": (["--codecs", "zstd", "--levels", "ppmd=2"],
                                            "not among the codecs"),
            "not a list": (["--levels", "zstd=1,x"], "whole numbers"),
            # What int() takes and blocktally-peers does not.
            "digits with an underscore": (["--levels", "zstd=1_0"], "whole numbers"),
            "spaces around a level": (["--peers", "xz= 3"], "whole numbers"),
            "a sign alone": (["--peers", "zstdframe=-"], "whole numbers"),
            "other digits": (["--blocks", "\u0668"], "whole numbers"),
            "no equals sign": (["--levels", "zstd"], "NAME=L"),
            "block too small": (["--blocks", "0,8"], "outside 1..1048576"),
            "no attempts": (["--attempts", "0"], "at least 1"),
            "no time": (["--min-time", "0"], "--min-time must be above 0"),
            "no codec": (["--codecs", ","], "no codec given"),
            "peer level past 32 bits": (["--peers", "xz=9999999999"], "not a 32-bit number"),
            "no rounds": (["--rounds", "0"], "--rounds must be at least 1"),
            "too many rounds": (["--rounds", "1001"], "--rounds must be at most 1000"),
            "a timeout under a second": (["--timeout", "0.5"], "--timeout must be at least 1"),
            "a timeout of nothing": (["--timeout", "nan"], "--timeout must be at least 1"),
            "resume and replace": (["--resume", "--replace"], "not allowed with argument"),
            "rounds not a number": (["--rounds", "x"], "--rounds: 'x' is not a whole number"),
            "seed not a number": (["--seed", "1.5"], "--seed: '1.5' is not a whole number"),
            "attempts not a number": (["--attempts", "x"], "invalid int value"),
            "unknown peer": (["--peers", "gzip=6"], "unknown name 'gzip'"),
            "a Python peer of old": (["--peers", "bz2=9"], "unknown name 'bz2'"),
            "unknown record cut": (["--records", "words"], "--records: 'words' is not lines"),
            "records of 0 bytes": (["--records", "0"], "--records: 0 bytes is outside"),
            "negative records": (["--records", "-3"], "'-3' is not lines"),
            "index without a file": (["--records", "index:"], "index: names no file"),
            "index missing": (["--records", "index:" + idx("none")], "cannot be opened"),
            "index short": (["--records", "index:" + idx("short")],
                            "adds up to 19,999 bytes, the input has 20,000"),
            "index word": (["--records", "index:" + idx("word")], "line 2: 'ten' is not a length"),
            "index zero": (["--records", "index:" + idx("zero")], "line 1: a record of 0 bytes"),
            "dictionary size not a size": (["--train-dictionary", "--dictionary-sizes", "1K,1M"],
                                           "--dictionary-sizes: '1M' is not a size"),
            "dictionary size 0": (["--train-dictionary", "--dictionary-sizes", "0"],
                                  "'0' is not a size"),
            "dictionary size past 1 GiB": (["--train-dictionary", "--dictionary-sizes",
                                            "1048577K"], "is not a size"),
            "dictionary sizes without training": (["--dictionary-sizes", "1K"],
                                                  "are trained with --train-dictionary"),
            "training files missing": (["--train-from", idx("none")],
                                       "--train-from: '" + idx("none") + "' is not a regular"),
            "training on the measured file": (["--train-from", self.dir],
                                              "is also measured"),
            "training on its bytes": (["--train-from", copy], "holds the same bytes as the "
                                                              "measured"),
            "training beside an index": (["--train-from", idx("short"), "--records",
                                          "index:" + idx("whole")], "describes the measured"),
            "one file is one record": (["--records", "files", "--train-dictionary"],
                                       "one file is one record"),
        }
        for name, (args, says) in cases.items():
            with self.subTest(name):
                p = self.sweep(*args)
                self.assertEqual(p.returncode, 2)
                self.assertIn(says, p.stderr)
                self.assertEqual(len(p.stderr.splitlines()), 1, p.stderr)
                self.assertFalse(os.path.exists(self.out))
        # Peers need their program; without peers blocktally alone does.
        alone = os.path.join(self.dir, "alone")
        os.mkdir(alone)
        os.symlink(self.fake, os.path.join(alone, "blocktally"))
        p = self.sweep("--blocktally", os.path.join(alone, "blocktally"))
        self.assertEqual(p.returncode, 2)
        self.assertIn("no blocktally-peers found", p.stderr)
        p = self.sweep("--blocktally", os.path.join(alone, "blocktally"), "--peers", "none",
                       "--codecs", "zstd", "--levels", "zstd=1", "--blocks", "8")
        self.assertEqual(p.returncode, 0, p.stderr)
        p = run_sweep(os.path.join(self.dir, "missing.dat"), "--blocktally", self.fake)
        self.assertEqual(p.returncode, 2)
        self.assertIn("not a regular file", p.stderr)
        p = run_sweep(self.make_file(20000), copy, "--blocktally", self.fake, "--records",
                      "index:" + idx("whole"))
        self.assertEqual(p.returncode, 2)
        self.assertIn("an index describes one file, 2 files given", p.stderr)
        # The peers must come from blocktally's build.
        p = self.sweep(env=dict(os.environ, FAKE_PEERS_COMMIT="fedcba987654"))
        self.assertEqual(p.returncode, 2)
        self.assertIn("built from different commits (0123456789ab and fedcba987654)", p.stderr)
        self.assertNotIn("[1/", p.stderr)
        # An output directory that cannot be made is found before any run.
        p = self.sweep("--out", os.path.join(self.make_file(10), "sub"))
        self.assertEqual(p.returncode, 2)
        self.assertIn("--out: cannot make", p.stderr)
        self.assertNotIn("[1/", p.stderr)

    def test_names_in_messages_are_escaped(self):
        # An OSC sequence would set the terminal's title; CR and LF would split
        # the progress line.
        # Two files, so that the progress lines name them.
        name = os.path.join(self.dir, "in\x1b]0;owned\x07\r\nx.dat")
        os.rename(self.make_file(5000), name)
        other = self.make_file(3000)
        p = run_sweep(name, other, "--blocktally", self.fake, "--out", self.out, "--attempts",
                      "1", "--rounds", "1", "--codecs", "zstd", "--levels", "zstd=1", "--blocks",
                      "4", "--peers", "none")
        self.assertEqual(p.returncode, 0, p.stderr)
        self.assertNotRegex(p.stderr, "[\x00-\x09\x0b-\x1f\x7f]")
        self.assertIn("in\\x1b]0;owned\\x07\\x0d\\x0ax.dat", p.stderr)
        for line in p.stderr.splitlines():
            self.assertTrue(line.startswith("sweep: "), p.stderr)


class Corpus(StandInCase):
    """Several files, folders, and dictionaries trained on part of them."""

    def make_corpus(self):
        root = os.path.join(self.dir, "corpus")
        os.makedirs(os.path.join(root, "sub"))
        sizes = {"a.log": 3000, "b.log": 7000, os.path.join("sub", "c.log"): 12345}
        for name, size in sizes.items():
            line = f"2024-05-17 {name} request id=42 status=200\n".encode()
            with open(os.path.join(root, name), "wb") as f:
                f.write((line * (size // len(line) + 1))[:size])
        return root, {os.path.join(root, n): v for n, v in sizes.items()}

    def test_a_folder_gives_a_table_per_file_and_a_summary_that_adds_up(self):
        root, sizes = self.make_corpus()
        p = run_sweep(root, "--blocktally", self.fake, "--out", self.out, "--attempts", "1",
                      "--codecs", "zstd", "--levels", "zstd=1,3", "--blocks", "4",
                      "--peers", "lz4=1")
        self.assertEqual(p.returncode, 0, p.stderr)
        rows, table, md = read_outputs(self.out)
        summary = [r for r in rows if r["file"] == "(all 3 files)"]
        per_file = [r for r in rows if r["file"] != "(all 3 files)"]
        self.assertEqual({r["file"] for r in per_file}, set(sizes))
        self.assertEqual(len(per_file), 3 * 3)
        self.assertEqual(len(summary), 3)
        for s in summary:
            mine = [r for r in per_file if (r["codec"], r["level"]) == (s["codec"], s["level"])]
            self.assertEqual(int(s["input_bytes"]), sum(sizes.values()))
            self.assertEqual(int(s["compressed_bytes"]), sum(int(r["compressed_bytes"]) for r in mine))
            seconds = sum(int(r["input_bytes"]) / 2**20 / float(r["compress_mbps"]) for r in mine)
            self.assertAlmostEqual(float(s["compress_mbps"]), sum(sizes.values()) / 2**20 / seconds,
                                   delta=0.02)
        # Each file has its own frontier, and the summary its own.
        self.assertEqual({r["file"]: r["frontier"] for r in rows if r["level"] == "3"},
                         {f: "C D" for f in list(sizes) + ["(all 3 files)"]})
        # The Markdown: the summary's table first, then one per file.
        self.assertLess(md.index("## All 3 files"), md.index("## " + os.path.join(root, "a.log")))
        for f in sizes:
            self.assertIn("## " + f, md)

    def test_split(self):
        root, sizes = self.make_corpus()
        files = sorted(sizes)
        sys.path.insert(0, os.path.join(HERE, "..", "..", "tools"))
        from sweep_lib.corpus import expand_paths, split_for_training
        self.assertEqual(expand_paths([root]), [os.path.join(root, n) for n in
                                                ("a.log", "b.log", os.path.join("sub", "c.log"))])
        training, measured = split_for_training(files, self.dir)
        self.assertEqual(set(training.files) | {m.path for m in measured}, set(files))
        self.assertFalse(set(training.files) & {m.path for m in measured})
        self.assertIn("every other file", training.how)
        # One file: its halves, apart and together the whole file.
        training, measured = split_for_training([files[2]], self.dir)
        with open(files[2], "rb") as f, open(training.files[0], "rb") as t, \
                open(measured[0].path, "rb") as m:
            whole, first, second = f.read(), t.read(), m.read()
        self.assertEqual(first + second, whole)
        self.assertEqual(len(first), len(whole) // 2)
        self.assertEqual(measured[0].label, files[2] + " (second half)")

    def test_train_dictionary_measures_only_what_it_did_not_train_on(self):
        root, sizes = self.make_corpus()
        calls = os.path.join(self.dir, "calls")
        p = run_sweep(root, "--blocktally", self.fake, "--out", self.out, "--attempts", "1",
                      "--train-dictionary", "--levels", "zstd=3", "zstddict=3",
                      "--peers", "zstdframedict=3", "--blocks", "1",
                      env=dict(os.environ, FAKE_CALLS=calls))
        self.assertEqual(p.returncode, 0, p.stderr)
        self.assertIn("trained on every other file (1: " + os.path.join(root, "b.log"), p.stderr)
        rows, table, md = read_outputs(self.out)
        self.assertTrue(os.path.getsize(os.path.join(self.out, "trained-112640.dict")) > 0)
        measured = {os.path.join(root, "a.log"), os.path.join(root, "sub", "c.log")}
        self.assertEqual({r["file"] for r in rows}, measured | {"(all 2 files)"})
        got = {r["codec"] for r in rows}
        # zstdframe joins in: every dictionary run beside its level without one.
        self.assertEqual(got, {"zstd", "zstddict", "zstddict+trained 110 KiB", "zstdframe (peer)",
                               "zstdframedict (peer)", "zstdframedict+trained 110 KiB (peer)"})
        self.assertIn("No measured byte was trained on", md)
        with open(calls) as f:
            runs = [line.split() for line in f]
        self.assertEqual(len(runs), 3 * 2 * 6)

    def test_a_bad_corpus(self):
        empty = os.path.join(self.dir, "empty")
        os.mkdir(empty)
        p = run_sweep(empty, "--blocktally", self.fake, "--out", self.out)
        self.assertEqual(p.returncode, 2)
        self.assertIn("holds no files", p.stderr)
        p = run_sweep(self.make_file(20000), "--blocktally", self.fake, "--out", self.out,
                      "--train-dictionary", "--codecs", "zstd", "--peers", "none")
        self.assertEqual(p.returncode, 2)
        self.assertIn("neither zstddict nor the zstdframedict peer", p.stderr)


def log_lines(seed, count):
    """Log lines of 40 to 130 bytes, like and unlike each other, seeded."""
    rng = random.Random(seed)
    words = ["GET", "POST", "/api/v1/items", "/api/v1/users", "/health", "status=200",
             "status=404", "user=alice", "user=bob", "took=12ms", "cache=hit", "cache=miss"]
    return "".join(f"2024-05-{rng.randint(10, 28)} 12:{rng.randint(10, 59)}:0{rng.randint(0, 9)} "
                   + " ".join(rng.choice(words) for _ in range(rng.randint(2, 9))) + "\n"
                   for _ in range(count)).encode()


def md_section(md, heading):
    """The text under a Markdown heading, to the next heading of any level."""
    start = md.index(heading + "\n")
    end = md.find("\n#", start + len(heading))
    return md[start:end if end >= 0 else len(md)]


class Records(StandInCase):
    """--records: the cut passed on, the block size chosen per codec and
    peer, the rows apart from the fixed blocks'."""

    def write(self, name, data):
        path = os.path.join(self.dir, name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(data)
        return path

    def test_each_entry_gets_the_smallest_block_that_holds_the_longest_record(self):
        # Lines of 1 to 3,000 bytes (the last without its newline): zstd takes
        # powers of two only.
        data = b"".join(b"x" * n + b"\n" for n in (0, 40, 2999, 700, 1023)) + b"tail"
        path = self.write("app.log", data)
        calls, seen = os.path.join(self.dir, "calls"), os.path.join(self.dir, "env")
        for payload_known in (True, False):
            with self.subTest(payload_known=payload_known):
                for f in (calls, seen):
                    if os.path.exists(f):
                        os.remove(f)
                env = dict(os.environ, FAKE_CALLS=calls, FAKE_ENV=seen)
                if not payload_known:
                    env["FAKE_NO_PAYLOAD"] = "1"
                p = run_sweep(path, "--blocktally", self.fake, "--out", self.out, "--replace",
                              "--attempts", "1", "--rounds", "1", "--records", "lines", "--blocks",
                              "4",
                              "--codecs", "zstd,qlfc", "--levels", "zstd=1", "qlfc=1",
                              "--peers", "lz4=1", env=env)
                self.assertEqual(p.returncode, 0, p.stderr)
                self.assertIn("6 records of 1 to 3,000 bytes", p.stderr)
                self.assertIn("block sizes, the smallest each takes that holds the longest record "
                              "(3,000 bytes): qlfc, lz4 (peer) 3 KiB; zstd 4 KiB", p.stderr)
                with open(calls) as f:
                    args = [line.split()[1:3] for line in f]
                with open(seen) as f:
                    cut = [line.split()[1:] for line in f]
                # The records' runs first, each with the cut; then the fixed blocks.
                self.assertEqual([a + [any(v == "BLOCKTALLY_RECORDS=lines" for v in c)]
                                  for a, c in zip(args, cut)],
                                 [["4", "zstd", True], ["3", "qlfc", True], ["3", "lz4", True],
                                  ["4", "zstd", False], ["4", "qlfc", False], ["4", "lz4", False]])
                rows, table, md = read_outputs(self.out)
                by = {(r["cut"], r["codec"]): r for r in rows}
                for (cut, codec), records, framing in (
                        (("lines", "zstd"), 6, 5), (("lines", "qlfc"), 6, 4),
                        (("lines", "lz4 (peer)"), 6, 5), (("blocks", "zstd"), 2, 5),
                        (("blocks", "qlfc"), 2, 4)):
                    r = by[(cut, codec)]
                    self.assertEqual(int(r["records"]), records)
                    self.assertEqual(int(r["payload_bytes"]),
                                     int(r["compressed_bytes"]) - framing * records)
                # Their own tables and frontier: qlfc (the least framing) leads both,
                # though fixed blocks frame fewer records.
                records_table = md_section(md, "## Records: a record per line")
                fixed_table = md_section(md, "## Fixed blocks")
                self.assertEqual(len(re.findall(r"^\| [34] KiB \|", records_table, re.M)), 3)
                self.assertEqual(len(re.findall(r"^\| 4 KiB \|", fixed_table, re.M)), 3)
                self.assertEqual({r["cut"]: r["frontier"] for r in rows if r["codec"] == "qlfc"},
                                 {"lines": "C D", "blocks": "C D"})
        # Without --blocks, the records alone; N under 1 KiB, 1 KiB for all.
        p = run_sweep(path, "--blocktally", self.fake, "--out", self.out, "--replace",
                      "--attempts", "1",
                      "--rounds", "1", "--records", "256", "--codecs", "zstd",
                      "--levels", "zstd=1", "--peers", "none")
        self.assertEqual(p.returncode, 0, p.stderr)
        rows, table, md = read_outputs(self.out)
        self.assertEqual([(r["cut"], r["block_kib"], r["records"]) for r in rows],
                         [("256", "1", str(-(-len(data) // 256)))])
        self.assertNotIn("Fixed blocks", md)

    def test_a_record_too_long_for_an_entry_skips_it(self):
        path = self.write("big.log", b"y" * (200 * 1024) + b"\n" + b"short\n")
        p = run_sweep(path, "--blocktally", self.fake, "--out", self.out, "--attempts", "1",
                      "--rounds", "1", "--records", "lines", "--codecs", "zstd,qlfc",
                      "--levels", "zstd=1,3", "qlfc=1", "--peers", "none")
        self.assertEqual(p.returncode, 0, p.stderr)
        skip = ("zstd levels 1,3 with a record per line: its largest block size, 128 KiB, cannot "
                "hold the longest record (204,801 bytes)")
        self.assertIn("sweep: skipped: " + skip, p.stderr)
        rows, table, md = read_outputs(self.out)
        self.assertIn("- " + skip, md)
        self.assertEqual([(r["codec"], r["block_kib"]) for r in rows], [("qlfc", "201")])

    def test_the_summary_adds_up_the_records_of_every_file(self):
        paths = [self.write(n, log_lines(seed, count)) for n, seed, count in
                 (("a.log", 5, 40), ("b.log", 6, 70))]
        p = run_sweep(*paths, "--blocktally", self.fake, "--out", self.out, "--attempts", "1",
                      "--rounds", "1", "--records", "lines", "--blocks", "1", "--codecs", "zstd",
                      "--levels", "zstd=1", "--peers", "none")
        self.assertEqual(p.returncode, 0, p.stderr)
        rows, table, md = read_outputs(self.out)
        summary = {r["cut"]: r for r in rows if r["file"] == "(all 2 files)"}
        self.assertEqual(set(summary), {"lines", "blocks"})
        self.assertEqual(summary["lines"]["records"], "110")
        self.assertEqual(int(summary["lines"]["payload_bytes"]),
                         sum(int(r["payload_bytes"]) for r in rows
                             if r["cut"] == "lines" and r["file"] != "(all 2 files)"))
        self.assertLess(md.index("## All 2 files"), md.index("### Records: a record per line"))
        self.assertLess(md.index("### Records: a record per line"), md.index("## " + paths[0]))

    def test_files_become_one_input_and_its_index(self):
        folder = os.path.join(self.dir, "msgs")
        parts = {"a.json": b'{"id": 1}', "b.json": b"", "c/d.json": b'{"id": 22, "x": [1, 2]}\n'}
        for name, data in parts.items():
            self.write(os.path.join("msgs", name), data)
        seen = os.path.join(self.dir, "env")
        p = run_sweep(folder, "--blocktally", self.fake, "--out", self.out, "--attempts", "1",
                      "--rounds", "1", "--records", "files", "--codecs", "zstd",
                      "--levels", "zstd=1", "--peers", "none",
                      env=dict(os.environ, FAKE_ENV=seen))
        self.assertEqual(p.returncode, 0, p.stderr)
        self.assertIn("1 empty file left out", p.stderr)
        with open(seen) as f:
            (line,) = f.read().splitlines()
        self.assertIn("lengths=9,24", line)
        rows, table, md = read_outputs(self.out)
        (r,) = rows
        self.assertEqual((r["file"], r["input_bytes"], r["records"], r["cut"]),
                         ("2 files, a record each", "33", "2", "files"))


class Dictionaries(StandInCase):
    """--train-from and --dictionary-sizes with the stand-in trainer."""

    def test_sizes_trained_on_records_each_beside_no_dictionary(self):
        measured = os.path.join(self.dir, "measured.log")
        with open(measured, "wb") as f:
            f.write(log_lines(1, 300))
        training = [os.path.join(self.dir, "train", n) for n in ("a.log", "b.log")]
        os.makedirs(os.path.dirname(training[0]))
        for i, t in enumerate(training):
            with open(t, "wb") as f:
                f.write(log_lines(2 + i, 200))
        log = os.path.join(self.dir, "train.log")
        env = dict(os.environ, FAKE_TRAIN=log)
        common = ["--blocktally", self.fake, "--out", self.out, "--replace", "--attempts", "1",
                  "--rounds",
                  "1", "--records", "lines", "--codecs", "zstddict", "--levels", "zstddict=3",
                  "--peers", "zstdframedict=3"]
        p = run_sweep(measured, *common, "--train-from", training[0],
                      "--dictionary-sizes", "100,1K,4K", env=env)
        self.assertEqual(p.returncode, 0, p.stderr)
        # One file trains as it is, a sample per line.
        with open(log) as f:
            calls = [line.split() for line in f]
        self.assertEqual([c[1:] for c in calls], [[size, training[0], "1", "lines", "200"]
                                                  for size in ("100", "1024", "4096")])
        # zstd's words reach the user and results.md; a size it cannot train is
        # shown as not trained.
        warning = "WARNING: The maximum dictionary size 4096 is too large compared to the source"
        self.assertIn("sweep: training 4 KiB: zstd: " + warning, p.stderr)
        self.assertIn("sweep: NOT trained 100 B: cannot train a dictionary from", p.stderr)
        rows, table, md = read_outputs(self.out)
        self.assertIn(warning, md)
        self.assertIn('- 100 B: **not trained**: cannot train a dictionary from 200 samples of '
                      f'{len(log_lines(2, 200))} bytes in all: zstd says "Destination buffer '
                      'is too small"', md)
        self.assertIn("- zstddict and zstdframedict with a 100 B dictionary: not trained", md)
        # Every dictionary beside its level without one (added to the plan),
        # the 4 KiB one (which the stand-in makes larger) marked as losing.
        versus = {r["codec"]: r["versus_no_dictionary"] for r in rows}
        self.assertEqual(set(versus), {"zstd", "zstddict", "zstddict+trained 1 KiB",
                                       "zstddict+trained 4 KiB", "zstdframe (peer)",
                                       "zstdframedict (peer)",
                                       "zstdframedict+trained 1 KiB (peer)",
                                       "zstdframedict+trained 4 KiB (peer)"})
        self.assertEqual((versus["zstd"], versus["zstddict"]), ("", "1.0000"))
        self.assertLess(float(versus["zstddict+trained 1 KiB"]), 1)
        self.assertGreater(float(versus["zstddict+trained 4 KiB"]), 1)
        beside = md_section(md, "## Records: a record per line: dictionaries beside none")
        order = [line.split("|")[1].strip() for line in beside.splitlines()
                 if line.startswith("| zstd")]
        self.assertEqual(order, ["zstd", "zstddict", "zstddict+trained 1 KiB",
                                 "zstddict+trained 4 KiB", "zstdframe (peer)",
                                 "zstdframedict (peer)", "zstdframedict+trained 1 KiB (peer)",
                                 "zstdframedict+trained 4 KiB (peer)"])
        self.assertIn("| zstddict+trained 4 KiB | 3 | 1 KiB | trained | 4,096 |", beside)
        self.assertEqual(beside.count("**loses**"), 2)
        self.assertIn("trained on the project's synthetic sample", md)
        self.assertIn("tools/sweep FILE --records lines --train-dictionary", md)
        self.assertTrue(os.path.exists(os.path.join(self.out, "dictionaries.png")))
        # Two files: one input of their records; no size trained fails the sweep.
        os.remove(log)
        p = run_sweep(measured, *common, "--train-from", os.path.dirname(training[0]),
                      "--dictionary-sizes", "200", env=env)
        self.assertEqual(p.returncode, 1, p.stderr)
        self.assertIn("no dictionary could be trained", p.stderr)
        with open(log) as f:
            (call,) = [line.split() for line in f]
        self.assertTrue(call[4].startswith("index:"))
        self.assertEqual(call[5], "400")

    def test_one_file_trains_on_its_first_half_of_records(self):
        path = os.path.join(self.dir, "app.log")
        data = log_lines(4, 301)
        with open(path, "wb") as f:
            f.write(data)
        log = os.path.join(self.dir, "train.log")
        for cut in ("lines", "100"):
            with self.subTest(cut=cut):
                if os.path.exists(log):
                    os.remove(log)
                p = run_sweep(path, "--blocktally", self.fake, "--out", self.out, "--replace",
                              "--attempts", "1", "--rounds", "1", "--records", cut,
                              "--train-dictionary",
                              "--codecs", "zstddict", "--levels", "zstddict=3", "--peers", "none",
                              "--dictionary-sizes", "1K", env=dict(os.environ, FAKE_TRAIN=log))
                self.assertEqual(p.returncode, 0, p.stderr)
                records = ([len(x) for x in data.splitlines(keepends=True)] if cut == "lines"
                           else [len(data[i:i + 100]) for i in range(0, len(data), 100)])
                half = len(records) // 2
                with open(log) as f:
                    (call,) = [line.split() for line in f]
                self.assertEqual(call[4:], [cut, str(half)])
                rows, table, md = read_outputs(self.out)
                for r in rows:
                    self.assertEqual((int(r["input_bytes"]), int(r["records"])),
                                     (sum(records[half:]), len(records) - half))
                self.assertIn(f"records 1 to {half}, bytes 0 to {sum(records[:half]) - 1}", md)


class EndToEnd(SweepCase):
    """The built program on a slice of the sample: two codecs, two block
    sizes, one attempt."""

    def built(self):
        exe, peers_exe = os.environ.get("BLOCKTALLY_EXE"), os.environ.get("BLOCKTALLY_PEERS_EXE")
        if not exe or not peers_exe:
            self.skipTest("BLOCKTALLY_EXE and BLOCKTALLY_PEERS_EXE are set by CTest")
        return exe, peers_exe

    def logs(self, training_lines):
        """A log of 1,500 lines to measure, and one to train on of the same kind."""
        paths = [os.path.join(self.dir, n) for n in ("measured.log", "train.log")]
        for path, (seed, count) in zip(paths, ((11, 1500), (12, training_lines))):
            with open(path, "wb") as f:
                f.write(log_lines(seed, count))
        return paths

    def test_sweep_of_the_built_program(self):
        exe, sample = os.environ.get("BLOCKTALLY_EXE"), os.environ.get("BLOCKTALLY_SAMPLE")
        peers_exe = os.environ.get("BLOCKTALLY_PEERS_EXE")
        if not exe or not sample or not peers_exe:
            self.skipTest("BLOCKTALLY_EXE and BLOCKTALLY_SAMPLE are set by CTest")
        size = 100000  # not a multiple of either block size
        path = os.path.join(self.dir, "slice.dat")
        with open(sample, "rb") as f, open(path, "wb") as g:
            g.write(f.read(size))
        p = run_sweep(path, "--blocktally", exe, "--out", self.out, "--attempts", "1",
                      "--codecs", "zstd,qlfc", "--levels", "zstd=1,19", "qlfc=1,2",
                      "--blocks", "4,64", "--peers", "lz4=1", "brotli=5",
                      "--blocktally-peers", peers_exe, "--timeout", "300")
        self.assertEqual(p.returncode, 0, p.stderr)
        rows, table, md = read_outputs(self.out)
        self.assert_consistent(rows, table, size)
        self.assertEqual({r["crc_match"] for r in rows}, {"yes"})
        for peer in ("lz4 (peer)", "brotli (peer)"):
            mine = [r for r in rows if r["codec"] == peer]
            self.assertEqual(len(mine), 2, peer)
            for r in mine:
                self.assertLess(int(r["compressed_bytes"]), size)
        for codec in ("zstd", "qlfc"):
            with self.subTest(codec):
                mine = [r for r in rows if r["codec"] == codec]
                self.assertEqual(len(mine), 4, md)
                for r in mine:
                    self.assertLess(int(r["compressed_bytes"]), size)
        # Again with --resume: every run taken from the journal, where the
        # programs come from a commit without changes.
        again = run_sweep(path, "--blocktally", exe, "--out", self.out, "--attempts", "1",
                          "--codecs", "zstd,qlfc", "--levels", "zstd=1,19", "qlfc=1,2",
                          "--blocks", "4,64", "--peers", "lz4=1", "brotli=5",
                          "--blocktally-peers", peers_exe, "--timeout", "300", "--resume")
        with open(os.path.join(self.out, "results.csv")) as f:
            resumed = list(csv.DictReader(f))
        if "-dirty)" in again.stderr:
            self.assertEqual(again.returncode, 2, again.stderr)
        else:
            self.assertEqual(again.returncode, 0, again.stderr)
            self.assertIn("--resume: 36 runs reused from the journal, 0 to run", again.stderr)
        self.assertEqual(resumed, rows)

    def test_train_dictionary_with_the_built_programs(self):
        exe, sample = os.environ.get("BLOCKTALLY_EXE"), os.environ.get("BLOCKTALLY_SAMPLE")
        if not exe or not sample:
            self.skipTest("BLOCKTALLY_EXE and BLOCKTALLY_SAMPLE are set by CTest")
        path = os.path.join(self.dir, "slice.dat")
        with open(sample, "rb") as f, open(path, "wb") as g:
            g.write(f.read(300000))
        p = run_sweep(path, "--blocktally", exe, "--out", self.out, "--attempts", "1",
                      "--train-dictionary", "--levels", "zstd=3", "zstddict=3",
                      "--peers", "zstdframedict=3", "--blocks", "1", "--timeout", "300")
        self.assertEqual(p.returncode, 0, p.stderr)
        rows, table, md = read_outputs(self.out)
        self.assertEqual({r["crc_match"] for r in rows}, {"yes"})
        self.assertEqual({int(r["input_bytes"]) for r in rows}, {150000})
        size = {r["codec"]: int(r["compressed_bytes"]) for r in rows}
        self.assertEqual(set(size), {"zstd", "zstddict", "zstddict+trained 110 KiB",
                                     "zstdframe (peer)", "zstdframedict (peer)",
                                     "zstdframedict+trained 110 KiB (peer)"})
        self.assertNotEqual(size["zstddict+trained 110 KiB"], size["zstddict"])
        self.assertIn("trained on the first half of " + path, md)

    def test_records_and_dictionaries_with_the_built_programs(self):
        exe, peers_exe = self.built()
        # About 28 KB to train on: ten times what a 1 KiB dictionary asks, too little for 4 KiB.
        measured, training = self.logs(400)
        p = run_sweep(measured, "--blocktally", exe, "--blocktally-peers", peers_exe,
                      "--out", self.out, "--attempts", "1", "--rounds", "1", "--records", "lines",
                      "--blocks", "4", "--train-from", training, "--dictionary-sizes", "100,1K,4K",
                      "--codecs", "zstd,zstddict", "--levels", "zstd=3", "zstddict=3",
                      "--peers", "zstdframedict=3", "lz4=1", "--timeout", "300")
        self.assertEqual(p.returncode, 0, p.stderr)
        rows, table, md = read_outputs(self.out)
        self.assertEqual({r["crc_match"] for r in rows}, {"yes"})
        records = [r for r in rows if r["cut"] == "lines"]
        self.assertEqual(len(records), 9)
        for r in records:
            self.assertEqual((r["block_kib"], r["records"]), ("1", "1500"))
            self.assertEqual(int(r["payload_bytes"]), int(r["compressed_bytes"]) - 5 * 1500)
        by = {(r["cut"], r["codec"]): r for r in rows}
        self.assertLess(float(by[("lines", "zstddict+trained 1 KiB")]["versus_no_dictionary"]), 0.9)
        self.assertIn('- 100 B: **not trained**: cannot train a dictionary from 400 samples', md)
        self.assertIn('zstd says "Destination buffer is too small"', md)
        self.assertIn("WARNING: The maximum dictionary size 4096 is too large", md)
        self.assertNotIn("WARNING: The maximum dictionary size 1024", md)
        self.assertIn("trained on the project's synthetic sample", md)



    def test_default_peers_are_those_the_list_names(self):
        exe, peers_exe = self.built()
        listed = subprocess.run([peers_exe, "--list"], capture_output=True, text=True, check=True)
        lines = [line.split("\t") for line in listed.stdout.splitlines()]
        col = {name: i for i, name in enumerate(lines[0])}
        want = {(f"{r[col['name']]} (peer)", int(lv)) for r in lines[1:] if r[col["kind"]] == "peer"
                for lv in r[col["sweep_levels"]].split(",") if lv != "-"}
        self.assertTrue({("lzo (peer)", 1), ("isal (peer)", 1), ("lz4frame (peer)", 1),
                         ("zstdmin (peer)", 3)} <= want, want)
        path = os.path.join(self.dir, "lines.log")
        with open(path, "wb") as f:
            f.write(log_lines(13, 300))
        p = run_sweep(path, "--blocktally", exe, "--out", self.out, "--attempts", "1",
                      "--rounds", "1", "--codecs", "zstd", "--levels", "zstd=1", "--blocks", "4",
                      "--timeout", "300")
        self.assertEqual(p.returncode, 0, p.stderr)
        rows, table, md = read_outputs(self.out)
        self.assertEqual({(r["codec"], int(r["level"])) for r in rows if "(peer)" in r["codec"]},
                         want)
        self.assertEqual({r["crc_match"] for r in rows}, {"yes"})

    def test_records_with_dictionaries_of_every_framing(self):
        """A training sweep on records with the list's training levels: zstd's
        block API, frames and minimal frames, lz4 and deflate, each with and
        without a dictionary; sizes an entry cannot use skipped and said."""
        exe, peers_exe = self.built()
        measured, training = self.logs(3000)
        p = run_sweep(measured, "--blocktally", exe, "--blocktally-peers", peers_exe,
                      "--out", self.out, "--attempts", "1", "--rounds", "1", "--records", "lines",
                      "--train-from", training, "--dictionary-sizes", "1K,40K,80K",
                      "--levels", "zstd=3", "zstddict=3", "--timeout", "300")
        self.assertEqual(p.returncode, 0, p.stderr)
        rows, table, md = read_outputs(self.out)
        self.assertEqual({r["crc_match"] for r in rows}, {"yes"})
        got = {(r["codec"], int(r["level"])): r for r in rows}
        usable = {"zstddict": ("1", "40", "80"), "zstdframedict": ("1", "40", "80"),
                  "zstdmindict": ("1", "40", "80"), "lz4dict": ("1", "40"), "deflatedict": ("1",)}
        for name, partner, level, peer in (("zstddict", "zstd", 3, False),
                                           ("zstdframedict", "zstdframe", 3, True),
                                           ("zstdmindict", "zstdmin", 3, True),
                                           ("lz4dict", "lz4", 1, True),
                                           ("deflatedict", "deflate", 6, True)):
            with self.subTest(name):
                suffix = " (peer)" if peer else ""
                trained = {f"{name}+trained {k} KiB{suffix}" for k in usable[name]}
                mine = {c for c, lv in got if c.startswith(name) and lv == level}
                self.assertEqual(mine, {name + suffix} | trained)
                self.assertIn((partner + suffix, level), got)
                self.assertEqual(got[(name + suffix, level)]["dictionary"], "built-in")
                self.assertLess(float(got[(f"{name}+trained 1 KiB{suffix}", level)]
                                      ["versus_no_dictionary"]), 1)
        for skip in ("lz4dict (peer) with the 80 KiB dictionary: larger than the 64 KiB it can "
                     "use", "deflatedict (peer) with the 40 KiB and 80 KiB dictionaries: larger "
                     "than the 32 KiB it can use"):
            self.assertIn("sweep: skipped: " + skip, p.stderr)
            self.assertIn("- " + skip, md)


if __name__ == "__main__":
    unittest.main()
