"""What a sweep keeps and never touches, through the real sweep and the
stand-in programs: bad names, output folders and indexes, a full disk, the
three signals, a second sweep on the same folder, --resume and --replace.
Every case checks that the user's files are byte for byte as they were."""
import csv
import hashlib
import json
import os
import resource
import shutil
import signal
import stat
import subprocess
import sys
import tempfile
import time
import unittest

from test_sweep_cli import SWEEP, StandInCase, read_outputs, run_sweep

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools"))
from sweep_lib import journal  # noqa: E402
from sweep_lib.shown import name_bytes  # noqa: E402

# File names a user can have: bytes that are not UTF-8, an OSC sequence,
# CR and LF, a table's |, and what TeX or mathtext would read.
BAD_NAMES = [b"bad\xff\xfe.log", b"esc\x1b]0;owned\x07.log", b"cr\rlf\n.log", b"pipe|x.log",
             b"dollar$x.log", b"$\\frac{$.log", b"back\\slash.log", b"tab\tdel\x7f.log"]
LINE = b"2024-05-17 12:00:01 INFO request id=42 path=/api/v1/items status=200\n"
SMALL = ["--attempts", "1", "--codecs", "zstd,qlfc", "--levels", "zstd=1,3", "qlfc=1",
         "--blocks", "4,8", "--peers", "lz4=1", "--seed", "7"]  # 24 runs in 3 rounds


def snapshot(root):
    """{path as bytes: SHA-256} of every regular file under root (what
    anything else is, for the others); a sweep's lock file left out."""
    out = {}
    for top, _, names in os.walk(os.fsencode(root)):
        for n in names:
            if n == b"sweep.lock":
                continue
            path = os.path.join(top, n)
            if not stat.S_ISREG(os.lstat(path).st_mode):
                out[path] = stat.filemode(os.lstat(path).st_mode)
                continue
            with open(path, "rb") as f:
                out[path] = hashlib.sha256(f.read()).hexdigest()
    return out


def sizes_and_speeds(out):
    """The CSV's rows without their speeds, and the speeds apart."""
    with open(os.path.join(out, "results.csv"), newline="") as f:
        rows = list(csv.DictReader(f))
    speed = [k for k in rows[0] if "mbps" in k]
    return ([{k: v for k, v in r.items() if k not in speed} for r in rows],
            [float(r[k]) for r in rows for k in speed])


def journal_lines(out):
    with open(os.path.join(out, "journal.jsonl"), "rb") as f:
        raw = f.read()
    assert raw.endswith(b"\n"), raw[-80:]
    return [json.loads(line) for line in raw.splitlines()]


class Journal(StandInCase):
    def setUp(self):
        super().setUp()
        self.user = os.path.join(self.dir, "user")
        os.mkdir(self.user)
        self.input = os.path.join(self.user, "input.dat")
        with open(self.input, "wb") as f:
            f.write((LINE * 300)[:20000])
        self.calls = os.path.join(self.dir, "calls")
        # The scratch folder goes here, to see it removed.
        self.tmp_dir = os.path.join(self.dir, "tmp")
        os.mkdir(self.tmp_dir)

    def env(self, **more):
        return dict(os.environ, FAKE_CALLS=self.calls, TMPDIR=self.tmp_dir, **more)

    def run_small(self, *extra, out=None, env=None, **kwargs):
        return run_sweep(self.input, "--blocktally", self.fake, "--out", out or self.out,
                         *SMALL, *extra, env=env or self.env(), **kwargs)

    def calls_made(self):
        with open(self.calls) as f:
            return len(f.readlines())

    def assert_refused(self, p, says, status=2):
        self.assertEqual(p.returncode, status, p.stderr)
        self.assertEqual(len(p.stderr.splitlines()), 1, p.stderr)
        self.assertIn(says, p.stderr)

    def test_bad_outputs_and_indexes(self):
        """Each refused in one line before any run, the user's files as they were."""
        def out_is_a_file():
            return {"out": self.input}

        def out_inside_the_measured_folder():
            return {"paths": [self.user], "out": os.path.join(self.user, "deep", "out")}

        def out_holds_files_of_its_own():
            os.makedirs(self.out)
            with open(os.path.join(self.out, "notes.txt"), "w") as f:
                f.write("mine\n")

        def out_of_an_earlier_sweep():
            os.makedirs(self.out)
            with open(os.path.join(self.out, "journal.jsonl"), "w") as f:
                f.write('{"format": "blocktally-sweep journal 1"}\n')

        def a_journal_not_of_a_sweep():
            os.makedirs(self.out)
            with open(os.path.join(self.out, "journal.jsonl"), "w") as f:
                f.write('{"mine": 1}\n')
            return {"extra": ["--replace"]}

        def a_report_name_the_journal_does_not_list():
            out_of_an_earlier_sweep()
            with open(os.path.join(self.out, "results.md"), "w") as f:
                f.write("my own notes\n")
            return {"extra": ["--resume"]}

        def index_a_fifo():
            fifo = os.path.join(self.user, "index.fifo")
            os.mkfifo(fifo)
            return {"extra": ["--records", "index:" + fifo]}

        def index_dev_zero():
            link = os.path.join(self.user, "zero.index")
            os.symlink("/dev/zero", link)
            return {"extra": ["--records", "index:" + link]}

        def resume_a_build_with_changes():
            return {"extra": ["--resume"], "env": {"FAKE_COMMIT": "0123456789ab-dirty"}}
        cases = [
            (out_is_a_file, "is not a folder"),
            (out_inside_the_measured_folder, "is inside the folder"),
            (out_holds_files_of_its_own, "holds files that no sweep made"),
            (out_of_an_earlier_sweep, "give --resume to reuse its runs, or --replace"),
            (a_journal_not_of_a_sweep, "is not a sweep's journal"),
            (a_report_name_the_journal_does_not_list, "results.md' was not made by a sweep"),
            (index_a_fifo, "is a FIFO, not a regular file"),
            (index_dev_zero, "is a character device, not a regular file"),
            (resume_a_build_with_changes, "changes not committed (0123456789ab-dirty)"),
        ]
        for setup, says in cases:
            with self.subTest(setup.__name__):
                shutil.rmtree(self.out, ignore_errors=True)
                got = setup() or {}
                before = snapshot(self.dir)
                p = run_sweep(*got.get("paths", [self.input]), "--blocktally", self.fake,
                              "--out", got.get("out", self.out), *SMALL, *got.get("extra", []),
                              env=self.env(**got.get("env", {})))
                self.assert_refused(p, says)
                self.assertEqual(snapshot(self.dir), before)
                self.assertFalse(os.path.exists(self.calls))
                for name in ("zero.index", "index.fifo"):
                    if os.path.lexists(os.path.join(self.user, name)):
                        os.remove(os.path.join(self.user, name))

    def test_names_that_are_not_text(self):
        """Every name reaches every output, shown escaped, and maps back to its bytes."""
        folder = os.path.join(self.user, "names")
        os.mkdir(folder)
        for n in BAD_NAMES:
            with open(os.path.join(os.fsencode(folder), n), "wb") as f:
                f.write(LINE * 40)
        before = snapshot(self.user)
        p = run_sweep(folder, "--blocktally", self.fake, "--out", self.out, "--attempts", "1",
                      "--rounds", "1", "--codecs", "zstd", "--levels", "zstd=1,3", "--blocks",
                      "4", "--peers", "none", env=self.env())
        self.assertEqual(p.returncode, 0, p.stderr)
        self.assertEqual(snapshot(self.user), before)
        self.assertNotRegex(p.stderr, "[\x00-\x09\x0b-\x1f\x7f\udc80-\udcff]")
        rows, _, md = read_outputs(self.out)
        files = {name_bytes(r["file"]) for r in rows} - {b"(all 8 files)"}
        self.assertEqual(files, {os.path.join(os.fsencode(folder), n) for n in BAD_NAMES})
        self.assertNotRegex(md, "[\x00-\x09\x0b-\x1f\x7f]")
        self.assertIn("## " + folder + "/pipe\\|x.log\n", md)
        self.assertIn("## " + folder + "/\\$\\\\frac{\\$.log\n", md)
        self.assertIn("## " + folder + "/bad\\\\xff\\\\xfe.log\n", md)
        self.assertTrue(os.path.exists(os.path.join(self.out, "ratio-by-block.png")))
        self.assertTrue(md.startswith("# Sweep of 8 files"))
        # A name alone in the title of the charts, read as it is.
        p = run_sweep(os.path.join(os.fsencode(folder), b"$\\frac{$.log").decode(
            "utf-8", "surrogateescape"), "--blocktally", self.fake, "--out", self.out,
            "--replace", "--attempts", "1", "--rounds", "1", "--codecs", "zstd", "--levels",
            "zstd=1,3", "--blocks", "4", "--peers", "none", env=self.env())
        self.assertEqual(p.returncode, 0, p.stderr)
        self.assertNotIn("not written", p.stderr)
        self.assertIn("# Sweep of \\$\\\\frac{\\$.log (", read_outputs(self.out)[2])

    def test_a_signal_mid_sweep_keeps_every_finished_run(self):
        for sig, status in (("SIGTERM", 143), ("SIGHUP", 129), ("SIGINT", 130)):
            with self.subTest(sig):
                shutil.rmtree(self.out, ignore_errors=True)
                if os.path.exists(self.calls):
                    os.remove(self.calls)
                before = snapshot(self.user)
                # The third run sends the signal to the sweep and waits to be ended.
                p = self.run_small(env=self.env(FAKE_STOP=f"3 {sig}"))
                self.assertEqual(p.returncode, status, p.stderr)
                self.assertEqual(snapshot(self.user), before)
                self.assertEqual(os.listdir(self.tmp_dir), [])  # the scratch folder went
                runs = [r for r in journal_lines(self.out) if "run" in r]
                self.assertEqual([r["run"]["level"] for r in runs], [1, 3])
                rows, _, md = read_outputs(self.out)
                self.assertEqual([(r["codec"], r["level"]) for r in rows],
                                 [("zstd", "1"), ("zstd", "3")])
                self.assertIn("**Interrupted** in the round 1", md)
                self.assertIn("stopped in run 3 of 24", p.stderr)

    def test_resume_after_a_signal_gives_the_tables_of_an_unbroken_sweep(self):
        whole = os.path.join(self.dir, "whole")
        for extra in ([], ["--min-time", "0.05"]):
            with self.subTest(extra=extra):
                for d in (self.out, whole):
                    shutil.rmtree(d, ignore_errors=True)
                p = self.run_small(*extra, out=whole)
                self.assertEqual(p.returncode, 0, p.stderr)
                os.remove(self.calls)
                p = self.run_small(*extra, env=self.env(FAKE_STOP="3 SIGTERM"))
                self.assertEqual(p.returncode, 143, p.stderr)
                planned = 24 + (8 if extra else 0)
                p = self.run_small(*extra, "--resume")
                self.assertEqual(p.returncode, 0, p.stderr)
                self.assertIn(f"--resume: 2 runs reused from the journal, {planned - 2} to run",
                              p.stderr)
                self.assertEqual(self.calls_made(), planned + 1)  # the run stopped ran again
                self.assertNotIn("Interrupted", read_outputs(self.out)[2])
                (rows, speeds), (rows_whole, _) = sizes_and_speeds(self.out), \
                    sizes_and_speeds(whole)
                self.assertEqual(rows, rows_whole)
                self.assertTrue(all(s > 0 for s in speeds))
                # Resumed again: nothing left to run, the same tables.
                os.remove(self.calls)
                p = self.run_small(*extra, "--resume")
                self.assertIn("reused from the journal, 0 to run", p.stderr)
                self.assertFalse(os.path.exists(self.calls))
                self.assertEqual(sizes_and_speeds(self.out)[0], rows_whole)
                # Other options reuse nothing.
                p = self.run_small(*extra, "--resume", "--attempts", "2")
                self.assertIn(f"0 runs reused from the journal, {planned} to run", p.stderr)

    def test_replace_removes_only_what_the_journal_lists(self):
        p = self.run_small("--rounds", "1")
        self.assertEqual(p.returncode, 0, p.stderr)
        mine = os.path.join(self.out, "notes.txt")
        with open(mine, "w") as f:
            f.write("mine\n")
        old = snapshot(self.out)
        p = run_sweep(self.input, "--blocktally", self.fake, "--out", self.out, "--replace",
                      "--rounds", "1", "--codecs", "zstd", "--levels", "zstd=1", "--peers", "none",
                      env=self.env())
        self.assertEqual(p.returncode, 0, p.stderr)
        self.assertEqual(snapshot(self.out)[os.fsencode(mine)], old[os.fsencode(mine)])
        self.assertFalse(os.path.exists(os.path.join(self.out, "latency.png.partial")))
        rows, _, _ = read_outputs(self.out)
        self.assertEqual({(r["codec"], r["level"]) for r in rows}, {("zstd", "1")})
        self.assertEqual(sum("sweep" in r for r in journal_lines(self.out)), 1)

    def test_a_second_sweep_on_the_same_folder_is_refused(self):
        # The first sweep's only run says it has started, then waits to be ended.
        first = subprocess.Popen([sys.executable, SWEEP, self.input, "--blocktally", self.fake,
                                  "--out", self.out, "--codecs", "zstd", "--levels", "zstd=1",
                                  "--blocks", "4", "--peers", "none", "--rounds", "1"],
                                 stderr=subprocess.PIPE, text=True,
                                 env=self.env(FAKE_STOP="1 SIGCONT"))
        self.addCleanup(first.stderr.close)
        self.addCleanup(first.kill)
        deadline = time.monotonic() + 300  # as long as run_sweep waits for a sweep
        while not os.path.exists(self.calls):
            self.assertLess(time.monotonic(), deadline, "the first sweep never started its run")
            time.sleep(0.05)
        before = snapshot(self.out)
        for extra in ([], ["--resume"], ["--replace"]):
            p = self.run_small(*extra)
            self.assert_refused(p, "is in use by another sweep")
        self.assertEqual(snapshot(self.out), before)
        first.send_signal(signal.SIGTERM)
        self.assertEqual(first.wait(timeout=300), 143, first.stderr.read())

    def test_a_full_disk_stops_the_sweep_in_one_line_and_resume_goes_on(self):
        def small_files():
            # Files past 6 KiB cannot grow: the journal stops after a few runs.
            resource.setrlimit(resource.RLIMIT_FSIZE, (6 << 10, 6 << 10))
        before = snapshot(self.user)
        p = self.run_small(preexec_fn=small_files)
        self.assertEqual(p.returncode, 1, p.stderr)
        said = [line for line in p.stderr.splitlines() if not line.startswith("sweep: [")
                and "rounds 2 to 3" not in line]
        self.assertEqual(len(said), 1, p.stderr)
        self.assertIn("cannot write the journal", said[0])
        self.assertIn("--resume goes on from there", said[0])
        self.assertEqual(snapshot(self.user), before)
        self.assertEqual(os.listdir(self.tmp_dir), [])
        kept = [r for r in journal_lines(self.out) if "run" in r]
        self.assertGreater(len(kept), 0)
        self.assertFalse(os.path.exists(os.path.join(self.out, "results.csv")))
        p = self.run_small("--resume")
        self.assertEqual(p.returncode, 0, p.stderr)
        self.assertIn(f"--resume: {len(kept)} runs reused", p.stderr)
        whole = os.path.join(self.dir, "whole")
        self.assertEqual(self.run_small(out=whole).returncode, 0)
        self.assertEqual(sizes_and_speeds(self.out)[0], sizes_and_speeds(whole)[0])

    def test_an_out_on_a_small_tmpfs(self):
        """A real full filesystem, where this user can mount one (root, in a
        mount namespace of its own): refused at the start when full, stopped
        in one line when it fills."""
        if os.geteuid() != 0 or not shutil.which("unshare"):
            self.skipTest("mounting a tmpfs needs root and unshare")
        mnt = os.path.join(self.dir, "mnt")
        os.mkdir(mnt)
        probe = subprocess.run(["unshare", "-m", "sh", "-c", f"mount -t tmpfs -o size=64k tmpfs "
                                f"'{mnt}'"], capture_output=True)
        if probe.returncode != 0:
            self.skipTest(f"cannot mount a tmpfs here: {probe.stderr.decode()[:200]}")
        out = os.path.join(mnt, "out")
        sweep = " ".join(f"'{w}'" for w in [sys.executable, SWEEP, self.input, "--blocktally",
                                            self.fake, "--out", out, *SMALL])
        for left_kib, status, says in ((0, 2, "cannot write into"),
                                       (8, 1, "cannot write the journal")):
            with self.subTest(left_kib=left_kib):
                before = snapshot(self.user)
                fill = (f"head -c {(1024 - left_kib) << 10} /dev/zero > '{mnt}/fill'; "
                        if left_kib else f"cat /dev/zero > '{mnt}/fill' 2>/dev/null; ")
                p = subprocess.run(["unshare", "-m", "sh", "-c",
                                    f"mount -t tmpfs -o size=1m tmpfs '{mnt}' && {fill}"
                                    f"exec {sweep}"], capture_output=True, text=True,
                                   env=self.env(), timeout=300)
                self.assertEqual(p.returncode, status, p.stderr)
                said = [line for line in p.stderr.splitlines() if "sweep: [" not in line
                        and "rounds 2 to 3" not in line]
                self.assertEqual(len(said), 1, p.stderr)
                self.assertIn(says, said[0])
                self.assertEqual(snapshot(self.user), before)


class JournalFile(unittest.TestCase):
    def setUp(self):
        tmp = tempfile.TemporaryDirectory(prefix="sweep-journal-")
        self.addCleanup(tmp.cleanup)
        self.out = tmp.name

    def test_a_line_cut_short_is_left_out_and_cut_off(self):
        path = os.path.join(self.out, journal.JOURNAL)
        whole = '{"format": "blocktally-sweep journal 1"}\n{"run": {"a": 1}, "round": 1}\n'
        with open(path, "w") as f:
            f.write(whole + '{"run": {"a": 2}, "rou')
        with journal.open_out(self.out, True, False, [], []) as j:
            self.assertEqual([r.get("round") for r in j.earlier], [None, 1])
            j.append({"made": "results.csv"})
            j.append({"made": "../outside"})  # never a name outside the folder
        with open(path) as f:
            self.assertEqual(f.read(), whole + '{"made":"results.csv"}\n{"made":"../outside"}\n')
        self.assertEqual(journal.made_names(journal.read_records(path)[0]), {"results.csv"})

    def test_a_failed_write_leaves_the_journal_as_it_was(self):
        with journal.open_out(self.out, False, False, [], []) as j:
            before = os.path.getsize(j.path)
            os.close(j.fd)
            j.fd = os.open("/dev/full", os.O_WRONLY)
            with self.assertRaises(journal.JournalError):
                j.append({"run": {}, "round": 1})
        self.assertEqual(os.path.getsize(os.path.join(self.out, journal.JOURNAL)), before)


class ReportsEachOnTheirOwn(StandInCase):
    def test_a_failing_report_is_named_and_the_others_written(self):
        broken = os.path.join(self.dir, "broken")
        os.makedirs(os.path.join(broken, "matplotlib"))
        with open(os.path.join(broken, "matplotlib", "__init__.py"), "w") as f:
            f.write("raise RuntimeError('a chart library that fails')\n")
        p = self.sweep("--rounds", "1", "--codecs", "zstd", "--levels", "zstd=1", "--blocks", "4",
                       "--peers", "none", env=dict(os.environ, PYTHONPATH=broken))
        self.assertEqual(p.returncode, 1, p.stderr)
        self.assertIn("sweep: chart.png not written: RuntimeError: a chart library that fails",
                      p.stderr)
        self.assertIn("3 of 7 reports not written: chart.png, ratio-by-block.png, latency.png",
                      p.stderr)
        with open(os.path.join(self.out, "results.csv")) as f:
            self.assertEqual(len(f.readlines()), 2)
        for name in ("results.md", "report.html"):
            self.assertTrue(os.path.exists(os.path.join(self.out, name)), name)
        self.assertEqual(sorted(n for n in os.listdir(self.out) if n.endswith(".png")), [])


if __name__ == "__main__":
    unittest.main()
