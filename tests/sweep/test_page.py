"""report.html in headless Chromium with its network off: after its scripts
ran, no error, every run in the table, a chart per block size and record cut
with a point per measured level, filters and sorts that change what is
shown, hover and legend, hostile names shown as text and made into nothing;
without the chart library, the table and facts alone. The page's data comes
from rows made here (page_data called directly), and once from a real sweep
of the built programs.

Without a browser the tests are skipped, saying why, except in CI (CI set),
where that fails them. Each prints the page's size and the time from the
navigation's start to the charts drawn: figures, never a pass or fail."""
import contextlib
import csv
import io
import json
import math
import os
import random
import subprocess
import sys
import tempfile
import types
import unittest
from typing import Optional
from unittest import mock

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "tools"))
sys.path.insert(0, HERE)

import browser  # noqa: E402
from sweep_lib import page, page_data  # noqa: E402
from sweep_lib.details import Figures  # noqa: E402
from sweep_lib.results import (BUILT_IN, Row, frontier_marks, group_title, peer_label,  # noqa: E402
                               summarise, summary_name)
from sweep_lib.tables import write_markdown  # noqa: E402
from sweep_lib.shown import md_code, name_field, shown_name  # noqa: E402

HOSTILE = "x</script>/<img src=x onerror=alert(1)>.txt"
FILES = ["logs/app.log", HOSTILE, os.fsdecode(b"odd \xff & \"quoted\" ${x}.log")]
# (codec label, peer, levels, dictionary)
COMBOS = [("zstd", False, (1, 3, 19), ""), ("zstddict", False, (3,), BUILT_IN),
          ("qlfc", False, (1, 2), ""), (peer_label("lz4"), True, (1,), ""),
          (peer_label("xz"), True, (6,), ""), (peer_label("brotli"), True, (1, 11), ""),
          (peer_label("zstdframe"), True, (3,), ""),
          (peer_label("zstdframedict"), True, (3,), BUILT_IN),
          (peer_label("zstdframedict+trained 4 KiB"), True, (3,), "trained")]
# Thirty combinations, as a default sweep has about.
MANY = [("zstd", False, (1, 3, 5, 9, 12, 19), ""), ("zstddict", False, (1, 3, 9, 19), BUILT_IN),
        ("zstddate", False, (1, 3, 9, 19), ""), ("ppmd", False, (2, 5, 8), ""),
        ("qlfc", False, (1, 2), ""), (peer_label("lz4"), True, (1,), ""),
        (peer_label("zstdframe"), True, (1, 3, 19), ""),
        (peer_label("brotli"), True, (1, 5, 11), ""),
        (peer_label("deflate"), True, (6,), ""), (peer_label("bzip2"), True, (9,), ""),
        (peer_label("xz"), True, (1, 6), "")]


def make_rows(files: list, blocks: tuple = (4, 64), cut: bool = True, combos: list = COMBOS,
              seed: int = 1) -> list:
    """Rows as a sweep of these files gives them: a few codecs and peers at
    fixed blocks and one record cut, spread over the rounds, details."""
    rng = random.Random(seed)
    out = []
    groups = [(b, "") for b in blocks] + ([(4, "lines")] if cut else [])
    for f in files:
        size = rng.randrange(20000, 90000)
        for block, cut_form in groups:
            for codec, peer, levels, dictionary in combos:
                for level in levels:
                    strength = level + (3 if codec.startswith("xz") else 0)
                    packed = int(size / (1.5 + strength * rng.uniform(0.3, 0.6)))
                    c = 400 / (1 + strength) * rng.uniform(0.8, 1.2)
                    d = 1500 / (1 + strength / 4) * rng.uniform(0.8, 1.2)
                    out.append(Row(
                        f, codec, level, block, size, packed, c, d, True, peer=peer,
                        compress_min=c * 0.97, compress_max=c * 1.04, decompress_min=d * 0.95,
                        decompress_max=d * 1.02, rounds={1: (c, d), 2: (c, d), 3: (c, d)},
                        details=Figures(4096 * level, 1000.0 * strength, 3000.0 * strength,
                                        None if peer else 200.0, None if peer else 150.0,
                                        "inside-coding" if peer else "rebuild"),
                        cut=cut_form, records=size // 70 if cut_form else -(-size // block // 1024),
                        payload_bytes=packed - 5 * (size // 70),
                        dictionary=dictionary, dictionary_bytes=112640 if dictionary else None))
    return out


def report_of(rows: list, files: list, answers: Optional[list] = None) -> types.SimpleNamespace:
    """What cli.make_report hands the reports, for these rows."""
    summary = summarise(rows, len(files))[0] if len(files) > 1 else None
    command = "tools/sweep " + " ".join(f"'{f}'" for f in files) + " --out o"
    rep = types.SimpleNamespace(
        rows=rows, summary=summary, shown=summary or rows, title=f"{len(files)} files <b>",
        head=["- blocktally (`build/blocktally`): version 9.9; commit abc1234\n"
              f"- Machine: Scripted CPU, 2 cores\n- Command: {md_code(command)}"],
        notes=["Speeds in MB/s (2^20 bytes per second), **bold** and \\<escaped\\>."],
        skip_lines=[f"ppmd level 2 with 4 KiB blocks: {HOSTILE}"], failed=[])
    if answers:
        rep.answers = list(answers)
    return rep


def shown_speed(r: Row, speed: str) -> bool:
    v = getattr(r, speed)
    return math.isfinite(v) and v > 0 and math.isfinite(r.ratio)


# What the page's charts hold, read from the chart library's objects.
CHARTS = """[...document.querySelectorAll('#charts canvas')].map(c => {
  const ch = Chart.getChart(c), sets = ch.data.datasets;
  const pick = label => sets.filter(d => d.label === label);
  return {kind: c.dataset.chart, group: c.dataset.group,
          series: sets.filter(d => d.series || d.data[0]?.row).map(d => [d.label, d.data.length]),
          clear: pick('Pareto frontier').flatMap(d => d.pointRadius.filter(r => r > 0)).length,
          noisy: pick('frontier within noise').reduce((n, d) => n + d.data.length, 0),
          ticks: c.dataset.chart === 'latency' ? ch.scales.y.ticks.map(t => t.label) : []};
})"""
TABLE = "[...document.querySelectorAll('#runs-table tbody tr')].map(tr => " \
        "[...tr.cells].map(td => td.textContent))"
COLUMN = "[...document.querySelectorAll('#runs-table th')].map(th => th.textContent)"


def choose(page_: browser.Page, what: str, value: str) -> None:
    page_.eval(f"(s => {{ s.value = {json.dumps(value)}; s.dispatchEvent(new Event('change')); }})"
               f"(document.querySelector({json.dumps(what)}))")


class BrowserCase(unittest.TestCase):
    chromium: browser.Browser

    @classmethod
    def setUpClass(cls) -> None:
        try:
            cls.chromium = browser.Browser()
        except browser.BrowserError as e:
            if os.environ.get("CI"):
                raise
            raise unittest.SkipTest(f"no headless Chromium: {e}")
        cls.addClassCleanup(cls.chromium.close)

    def setUp(self) -> None:
        self.tmp = tempfile.TemporaryDirectory(prefix="page-test-")
        self.addCleanup(self.tmp.cleanup)

    def write(self, rep: types.SimpleNamespace, library: bool = True,
              name: str = "report.html") -> str:
        path = os.path.join(self.tmp.name, name)
        page.write(path, page_data.page_value(rep), page.chart_library() if library else None)
        return path

    def open(self, path: str) -> browser.Page:
        """The page once its scripts ran, checked clean: no error, no
        dialog, no request but for the page itself."""
        p = self.chromium.open(path)
        p.wait_for("document.documentElement.dataset.drawn")
        drawn = p.eval("performance.getEntriesByName('report-drawn')[0].startTime")
        print(f"{os.path.basename(path)}: {os.path.getsize(path):,} bytes, drawn {drawn:.0f} ms "
              "after the navigation's start")
        self.assertEqual(p.errors, [])
        self.assertEqual(p.dialogs, [])
        self.assertEqual(p.requests, [p.eval("location.href")])
        return p

    def assert_charts(self, p: browser.Page, shown: list) -> int:
        """A pair of speed panels per block size and record cut, a point per
        row it can show, the frontier rings as the marks say; a latency
        panel per group with decode times; the ratio-by-block lines of fixed
        blocks. Returns the rings drawn."""
        charts = p.eval(CHARTS)
        marks = frontier_marks(shown)
        groups = sorted({r.group for r in shown})
        speed = [c for c in charts if c["kind"].startswith("speed")]
        rings = 0
        self.assertEqual([(c["group"], c["kind"]) for c in speed],
                         [(name_field(group_title(g)), k) for g in groups
                          for k in ("speed-C", "speed-D")])
        for c in speed:
            letter, attr = (("C", "compress_mbps") if c["kind"] == "speed-C"
                            else ("D", "decompress_mbps"))
            mine = [r for r in shown if name_field(group_title(r.group)) == c["group"]]
            with self.subTest(group=c["group"], panel=letter):
                self.assertEqual(sum(n for _, n in c["series"]),
                                 sum(shown_speed(r, attr) for r in mine))
                words = [w for r in mine if shown_speed(r, attr) for w in marks[id(r)].split()
                         if w[0] == letter]
                self.assertEqual((c["clear"], c["noisy"]),
                                 (words.count(letter), words.count(letter + "~")))
                rings += len(words)
        latency = [c for c in charts if c["kind"] == "latency"]
        self.assertEqual(len(latency), len({r.group for r in shown
                                             if r.details and r.details.decode_p50_ns}))
        for c in latency:
            self.assertEqual(len(set(c["ticks"])), len(c["ticks"]))  # a label per row
            self.assertEqual(sum(n for _, n in c["series"]),
                             sum(name_field(group_title(r.group)) == c["group"] for r in shown))
        blocks = [c for c in charts if c["kind"] == "blocks"]
        fixed = [r for r in shown if not r.cut]
        self.assertEqual(sorted(len(c["series"]) for c in blocks),
                         sorted(n for n in (len({(r.codec, r.level) for r in fixed
                                                 if r.peer == peer and math.isfinite(r.ratio)})
                                            for peer in (False, True)) if n))
        return rings


class Page(BrowserCase):
    def setUp(self) -> None:
        super().setUp()
        self.rows = make_rows(FILES)
        self.rows[0].crc_match = False
        self.rows[1].failed = "round 2: killed by SIGSEGV"
        self.rows[2].compress_mbps = self.rows[2].compress_min = math.inf
        self.rows[2].compress_max = math.inf
        self.rows[3].dictionary = "nan"  # a name, whatever it reads like
        self.rep = report_of(self.rows, FILES)

    def test_every_run_in_the_table_and_a_chart_per_block_size(self) -> None:
        p = self.open(self.write(self.rep))
        self.assertEqual(p.eval("document.documentElement.dataset.drawn"), "charts")
        # 3 files x 3 groups x 13 combinations: a page of 100 rows, then the rest.
        self.assertEqual(len(self.rows), 117)
        self.assertEqual(len(p.eval(TABLE)), 100)
        self.assertEqual(p.eval("document.getElementById('run-count').dataset.rows"), "117")
        p.eval("document.querySelector('[data-page=next]').click()")
        self.assertEqual(len(p.eval(TABLE)), 17)
        p.eval("document.querySelector('[data-page=first]').click()")
        choose(p, "[data-page-size]", "500")
        self.assertEqual(len(p.eval(TABLE)), 117)
        self.assertGreater(self.assert_charts(p, self.rep.summary), 20)
        # A file's own charts: its rows and its own frontier.
        choose(p, "#chart-source", HOSTILE)
        self.assertGreater(self.assert_charts(p, [r for r in self.rows if r.file == HOSTILE]), 20)
        self.assertTrue(p.eval("document.getElementById('answers').hidden"))
        # The facts as text: the command with its names, bold, escapes undone.
        self.assertEqual(p.eval("[...document.querySelectorAll('#head code')]"
                                ".map(c => c.textContent)")[-1],
                         shown_name("tools/sweep " + " ".join(f"'{f}'" for f in FILES) +
                                    " --out o"))
        self.assertEqual(p.eval("document.querySelector('#notes p').textContent"),
                         "Speeds in MB/s (2^20 bytes per second), bold and <escaped>.")
        self.assertEqual(p.eval("document.querySelector('#notes strong').textContent"), "bold")

    def test_the_table_says_what_results_md_says(self) -> None:
        # One file's 4 KiB blocks (with the mismatch, the failure and the
        # speed too fast to time): the same cells as its Markdown table.
        mine = [r for r in self.rows if r.file == FILES[0] and r.group == (1, "", 4)]
        md = os.path.join(self.tmp.name, "r.md")
        write_markdown(md, mine, "T")
        with open(md, encoding="utf-8") as f:
            lines = [line for line in f if line.startswith("| 4 KiB |")]
        want = {}
        for line in lines:
            c = [x.strip().replace("**", "") for x in line.strip().strip("|").split("|")]
            want[(c[1], c[2])] = c[3:12] + [c[12]]
        p = self.open(self.write(self.rep))
        header = p.eval(COLUMN)
        choose(p, "[data-filter=file]", FILES[0])
        choose(p, "[data-filter=group]", "1")
        names = ["ratio", "compressed bytes", "payload bytes", "compress MB/s", "decompress MB/s",
                 "state bytes", "decode \u00b5s p50 / p99", "setup \u00b5s c / d", "round trip",
                 "frontier"]
        got = {(row[header.index("codec")], row[header.index("level")]):
               [row[header.index(n)] for n in names] for row in p.eval(TABLE)}
        self.assertEqual(len(got), len(mine))
        self.assertEqual(got, want)
        self.assertIn("inf", got[("zstd", "19")][3])

    def test_filters_and_sorts_change_what_is_shown(self) -> None:
        p = self.open(self.write(self.rep))
        choose(p, "[data-page-size]", "500")
        header = p.eval(COLUMN)
        col = {name: header.index(name) for name in header}
        cases = [("codec", peer_label("xz"), lambda r: r.codec == peer_label("xz")),
                 ("kind", "peer", lambda r: r.peer),
                 ("file", name_field(FILES[2]), lambda r: r.file == FILES[2]),
                 ("dictionary", "\u0000none", lambda r: not r.dictionary),
                 ("group", "0", lambda r: r.cut == "lines")]
        for name, value, keep in cases:
            with self.subTest(filter=name):
                choose(p, f"[data-filter={name}]", value)
                table = p.eval(TABLE)
                self.assertEqual(len(table), sum(map(keep, self.rows)))
                self.assertEqual(p.eval("document.getElementById('run-count').dataset.rows"),
                                 str(len(table)))
                choose(p, f"[data-filter={name}]", "")
        # The summary's rows in place of the runs.
        choose(p, "[data-filter=file]", "\u0000summary")
        self.assertEqual({row[col["file"]] for row in p.eval(TABLE)}, {summary_name(3)})
        self.assertEqual(len(p.eval(TABLE)), len(self.rep.summary))
        choose(p, "[data-filter=file]", "")
        # Sorting by ratio, then the other way; then by compression speed,
        # an unknown figure last either way.
        ratios = sorted(r.ratio for r in self.rows)
        p.eval("document.querySelector('th[data-column=ratio]').click()")
        got = [float(row[col["ratio"]]) for row in p.eval(TABLE)]
        self.assertEqual(got, sorted(got))
        self.assertAlmostEqual(got[0], ratios[0], places=3)
        p.eval("document.querySelector('th[data-column=ratio]').click()")
        got = [float(row[col["ratio"]]) for row in p.eval(TABLE)]
        self.assertEqual(got, sorted(got, reverse=True))
        self.assertEqual(p.eval("document.querySelector('th[data-column=ratio]')"
                                ".getAttribute('aria-sort')"), "descending")
        p.eval("document.querySelector('th[data-column=\"compress MB/s\"]').click()")
        speeds = [row[col["compress MB/s"]].split()[0] for row in p.eval(TABLE)]
        self.assertEqual(speeds[-1], "inf")
        self.assertEqual([float(s) for s in speeds[:-1]], sorted(float(s) for s in speeds[:-1]))

    def test_hovering_a_point_and_clicking_the_legend(self) -> None:
        p = self.open(self.write(self.rep))
        find = ("(() => { const c = document.querySelector('#speed-charts canvas');"
                " c.scrollIntoView();"
                " const ch = Chart.getChart(c), box = c.getBoundingClientRect();"
                " const i = ch.data.datasets.findIndex(d => d.label === 'zstd');"
                " const pt = ch.getDatasetMeta(i).data[1];"
                " return [box.left + pt.x, box.top + pt.y,"
                "         ch.data.datasets[i].data[1].row.level]; })()")
        x, y, level = p.eval(find)
        p.mouse("mouseMoved", x, y)
        active = "Chart.getChart(document.querySelector('#speed-charts canvas')).tooltip"
        p.wait_for(f"{active}.getActiveElements().length > 0")
        title = p.eval(f"{active}.title")
        lines = p.eval(f"{active}.body.flatMap(b => b.lines)")
        self.assertEqual(title, [f"zstd {level}"])
        summary = next(r for r in self.rep.summary if r.codec == "zstd" and r.level == level
                       and r.group == min(x.group for x in self.rep.summary))
        for says in (f"ratio {summary.ratio:.3f}", f"compress {summary.compress_mbps:.1f} MB/s",
                     f"({summary.compress_min:.1f} to {summary.compress_max:.1f} over 3 rounds)",
                     f"decompress {summary.decompress_mbps:.1f} MB/s",
                     "decode per block p50 / p99:", "reset: rebuild",
                     f"state: {summary.details.state_bytes:,} bytes"):
            self.assertTrue(any(says in line for line in lines), (says, lines))
        # A legend entry clicked hides its series in every panel; again shows it.
        legend = ("(() => { const c = document.querySelector('#speed-charts canvas');"
                  " const ch = Chart.getChart(c), box = c.getBoundingClientRect();"
                  " const k = ch.legend.legendItems.findIndex(i => i.text === 'xz (peer)');"
                  " const h = ch.legend.legendHitBoxes[k];"
                  " return [box.left + h.left + 4, box.top + h.top + h.height / 2]; })()")
        hidden = ("[...document.querySelectorAll('#speed-charts canvas, #latency-charts canvas')]"
                  ".map(c => { const ch = Chart.getChart(c);"
                  " const i = ch.data.datasets.findIndex(d => d.label === 'xz (peer)');"
                  " return !ch.isDatasetVisible(i); })")
        p.click(*p.eval(legend))
        p.wait_for(f"{hidden}.every(h => h)")
        self.assertEqual(len(p.eval(hidden)), 9)  # 3 groups: 2 speed panels and a latency one
        p.click(*p.eval(legend))
        p.wait_for(f"{hidden}.every(h => !h)")

    def test_hostile_names_are_text_and_make_no_element(self) -> None:
        path = self.write(self.rep)
        with open(path, encoding="utf-8") as f:
            text = f.read()
        # The data ends nowhere but at its own closing tag.
        self.assertEqual(text.count("</script"), 3)
        data = text[text.index('id="sweep-data">') + 16:text.index("</script>")]
        self.assertNotRegex(data, "[<>&]")
        self.assertEqual(json.loads(data)["files"][1], HOSTILE)
        p = self.open(path)
        self.assertEqual(p.eval("document.querySelectorAll('img, iframe, object, embed, svg')"
                                ".length"), 0)
        self.assertEqual(p.eval("document.scripts.length"), 3)
        self.assertEqual(p.eval("[...document.querySelectorAll('*')]"
                                ".filter(e => [...e.attributes].some(a => a.name.startsWith('on')))"
                                ".length"), 0)
        cells = {c for row in p.eval(TABLE) for c in row}
        self.assertIn(HOSTILE, cells)
        self.assertIn("odd \\xff & \"quoted\" ${x}.log", cells)
        self.assertIn("nan (112,640 B)", cells)
        self.assertEqual(p.eval("document.title"), "3 files <b>")
        self.assertEqual(p.eval("document.getElementById('title').textContent"), "3 files <b>")
        self.assertIn(HOSTILE, p.eval("[...document.querySelectorAll('option')]"
                                      ".map(o => o.textContent)"))
        self.assertEqual(p.eval("document.querySelector('#skipped li').textContent"),
                         f"ppmd level 2 with 4 KiB blocks: {HOSTILE}")

    def test_answers_fill_their_section(self) -> None:
        answer = {"title": "8 KiB blocks: the smallest records",
                  "lines": [f"brotli 11 on `{HOSTILE}`"],
                  "columns": ["codec", "ratio"],
                  "rows": [["brotli 11 (peer)", 4.25], [HOSTILE, None]]}
        p = self.open(self.write(report_of(self.rows, FILES, answers=[answer])))
        self.assertFalse(p.eval("document.getElementById('answers').hidden"))
        self.assertEqual(p.eval("document.querySelector('#answers h3').textContent"),
                         answer["title"])
        self.assertEqual(p.eval("document.querySelector('#answers code').textContent"), HOSTILE)
        self.assertEqual(p.eval("[...document.querySelectorAll('#answers td')]"
                                ".map(td => td.textContent)"),
                         ["brotli 11 (peer)", "4.25", HOSTILE, "\u2014"])

    def test_pages_with_little_to_show(self) -> None:
        nan, inf = math.nan, math.inf
        empty = Row("empty.dat", "zstd", 1, 4, 0, 0, nan, nan, True)
        fast = Row("tiny.dat", "zstd", 1, 4, 10, 15, inf, inf, True, rounds={1: (inf, inf)})
        bare = Row("tiny.dat", peer_label("lz4"), 1, 4, 10, 15, 2.0, 3.0, True, peer=True)
        cases = [("nothing measured", [], ["nothing.dat"]),
                 ("no speed to chart and no details", [empty], ["empty.dat"]),
                 ("speeds too fast to time, a peer without details", [fast, bare], ["tiny.dat"])]
        for what, rows, files in cases:
            with self.subTest(what):
                p = self.open(self.write(report_of(rows, files), name=f"{len(rows)}.html"))
                self.assertEqual(p.eval("document.documentElement.dataset.drawn"), "charts")
                self.assertEqual(len(p.eval(TABLE)), len(rows))
                self.assertTrue(p.eval("document.getElementById('latency').hidden"))
                if rows:
                    self.assert_charts(p, rows)

    def test_without_the_chart_library_the_table_and_facts(self) -> None:
        path = os.path.join(self.tmp.name, "report.html")
        err = io.StringIO()
        with mock.patch.object(page, "LIBRARY_PATHS", ("/nonexistent/chart.min.js",)), \
                contextlib.redirect_stderr(err):
            self.assertTrue(page_data.write_report(path, self.rep))
        self.assertEqual(err.getvalue(), f"sweep: report.html has no charts: {page.NEEDS}\n")
        p = self.open(path)
        self.assertEqual(p.eval("document.documentElement.dataset.drawn"), "table")
        self.assertEqual(p.eval("typeof Chart"), "undefined")
        self.assertIn("libjs-chart.js", p.eval("document.getElementById('charts-missing')"
                                               ".textContent"))
        self.assertFalse(p.eval("document.getElementById('charts-missing').hidden"))
        self.assertEqual(p.eval("document.getElementById('run-count').dataset.rows"),
                         str(len(self.rows)))
        self.assertIn("Scripted CPU", p.eval("document.getElementById('head').textContent"))


class LargeFolder(BrowserCase):
    """160 files, tens of thousands of rows: a page of them at a time."""

    def test_a_folder_of_many_files(self) -> None:
        files = [f"corpus/{i:03d}/module_{i}.py" for i in range(160)]
        rows = make_rows(files, blocks=(4, 8, 64), cut=False, combos=MANY)
        path = self.write(report_of(rows, files))
        self.assertEqual(len(rows), 160 * 3 * 30)
        self.assertLess(os.path.getsize(path), 12 << 20)
        p = self.open(path)
        self.assertEqual(p.eval("document.getElementById('run-count').dataset.rows"),
                         str(len(rows)))
        self.assertEqual(len(p.eval(TABLE)), 100)
        p.eval("document.querySelector('[data-page=last]').click()")
        self.assertEqual(len(p.eval(TABLE)), len(rows) % 100 or 100)
        choose(p, "[data-filter=file]", files[7])
        self.assertEqual(len(p.eval(TABLE)), 90)
        self.assert_charts(p, summarise(rows, len(files))[0])


class EndToEnd(BrowserCase):
    """A sweep of the built programs over a folder whose names are hostile."""

    def test_the_page_of_a_real_sweep(self) -> None:
        exe, sample = os.environ.get("BLOCKTALLY_EXE"), os.environ.get("BLOCKTALLY_SAMPLE")
        peers = os.environ.get("BLOCKTALLY_PEERS_EXE")
        if not exe or not sample or not peers:
            self.skipTest("BLOCKTALLY_EXE, BLOCKTALLY_PEERS_EXE and BLOCKTALLY_SAMPLE are set by "
                          "CTest")
        folder = os.path.join(self.tmp.name, "in")
        hostile = os.path.join(folder, HOSTILE)
        os.makedirs(os.path.dirname(hostile))
        with open(sample, "rb") as f:
            data = f.read(120000)
        for path, part in ((hostile, data[:50000]), (os.path.join(folder, "plain.dat"),
                                                     data[50000:])):
            with open(path, "wb") as f:
                f.write(part)
        out = os.path.join(self.tmp.name, "out")
        sweep = os.path.join(HERE, "..", "..", "tools", "sweep")
        run = subprocess.run([sys.executable, sweep, folder, "--blocktally", exe,
                              "--blocktally-peers", peers, "--out", out, "--attempts", "1",
                              "--rounds", "2", "--codecs", "zstd,qlfc", "--levels", "zstd=1,9",
                              "qlfc=1", "--blocks", "4,64", "--peers", "lz4=1", "--timeout", "300"],
                             capture_output=True, text=True, timeout=600)
        self.assertEqual(run.returncode, 0, run.stderr)
        with open(os.path.join(out, "results.csv"), newline="") as f:
            csv_rows = [r for r in csv.DictReader(f) if not r["file"].startswith("(all")]
        p = self.open(os.path.join(out, "report.html"))
        self.assertEqual(p.eval("document.documentElement.dataset.drawn"), "charts")
        header = p.eval(COLUMN)
        table = p.eval(TABLE)
        self.assertEqual(len(table), len(csv_rows))
        self.assertEqual(
            sorted((row[header.index("file")], row[header.index("codec")],
                    row[header.index("compressed bytes")].replace(",", "")) for row in table),
            sorted((r["file"], r["codec"], r["compressed_bytes"]) for r in csv_rows))
        self.assertIn(hostile, {row[header.index("file")] for row in table})
        self.assertEqual(p.eval("document.querySelectorAll('img').length"), 0)
        groups = p.eval("[...document.querySelectorAll('#speed-charts canvas')]"
                        ".map(c => c.dataset.group)")
        self.assertEqual(groups, ["4 KiB blocks"] * 2 + ["64 KiB blocks"] * 2)


if __name__ == "__main__":
    unittest.main()
