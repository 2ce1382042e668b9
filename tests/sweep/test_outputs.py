"""The table and chart writers on rows that a real sweep can produce but a
clean one does not: untimeable and empty runs, a mismatch, many panels; and
the seams between them: one column list for both tables, the charts' looks
by list position, every report written on its own."""
import contextlib
import csv
import io
import json
import math
import os
import sys
import tempfile
import unittest
from unittest import mock

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools"))

from sweep_lib import chart, details, journal, palette, report, tables  # noqa: E402
from sweep_lib.shown import md_text, name_bytes, name_field, shown_name  # noqa: E402
from sweep_lib.chart import (draw_chart, draw_dictionaries, draw_latency,  # noqa: E402
                             draw_ratio_by_block)
from sweep_lib.columns import BY_NAME, COLUMNS, MAIN_TABLE, Column, against_cell  # noqa: E402
from sweep_lib.results import (Row, frontier, frontier_kinds, frontier_marks,  # noqa: E402
                               partners, peer_label, summarise)
from sweep_lib.tables import write_csv, write_markdown  # noqa: E402


def rows():
    inf, nan = math.inf, math.nan
    return [
        Row("f", "zstd", 1, 4, 1000, 400, 50.0, 200.0, True),
        Row("f", "zstd", 19, 4, 1000, 300, inf, inf, True),          # under a millisecond
        Row("f", "ppmd", 5, 4, 1000, 250, 4.0, 4.0, False),          # a mismatch
        Row("f", "qlfc", 1, 8, 0, 0, nan, nan, True),                # an empty input
        Row("f", peer_label("deflate"), 6, 8, 1000, 500, 20.0, 90.0, True, peer=True),
        Row("f", "zstddict", 3, 16, 1000, 350, 80.0, 300.0, True),
        Row("f", "zstddate", 3, 32, 1000, 380, 70.0, 250.0, True),
        Row("f", peer_label("xz"), 6, 64, 1000, 260, 3.0, 25.0, True, peer=True),
    ]


class Outputs(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory(prefix="sweep-out-")
        self.addCleanup(self.tmp.cleanup)

    def path(self, name):
        return os.path.join(self.tmp.name, name)

    def test_tables(self):
        write_csv(self.path("r.csv"), rows())
        with open(self.path("r.csv"), newline="") as f:
            got = {(r["codec"], r["level"]): r for r in csv.DictReader(f)}
        self.assertEqual(got[("zstd", "19")]["compress_mbps"], "inf")
        self.assertEqual(got[("qlfc", "1")]["ratio"], "nan")
        self.assertEqual(got[("ppmd", "5")]["crc_match"], "no")
        self.assertEqual(got[("zstd", "1")]["ratio"], "2.5000")
        write_markdown(self.path("r.md"), rows(), "T", ["note"], ["a skip"], ["a failure"])
        with open(self.path("r.md")) as f:
            md = f.read()
        lines = [line for line in md.splitlines() if line.startswith("| 4 KiB")]
        # Best ratio first within a block size.
        self.assertEqual([line.split("|")[2].strip() for line in lines], ["ppmd", "zstd", "zstd"])
        self.assertIn("**MISMATCH**", lines[0])
        self.assertIn("| 8 KiB | deflate (peer) | 6 | 2.000 |", md)
        self.assertLess(md.index("| 8 KiB | deflate"), md.index("| 8 KiB | qlfc"))
        self.assertIn("## Skipped (refused by blocktally or blocktally-peers)\n\n- a skip", md)
        self.assertIn("## Failed\n\n- a failure", md)

    def test_frontier(self):
        inf, nan = math.inf, math.nan
        # (ratio, speed): which points no other beats on both.
        cases = [
            ([(2.0, 10.0)], {0}),
            ([(2.0, 10.0), (3.0, 5.0), (1.0, 20.0)], {0, 1, 2}),      # a trade-off each
            ([(2.0, 10.0), (2.0, 5.0), (1.0, 10.0)], {0}),            # beaten on one, tied on the other
            ([(2.0, 10.0), (2.0, 10.0)], {0, 1}),                     # equal points beat neither
            ([(2.0, 10.0), (1.5, inf), (3.0, 1.0), (2.5, 0.5)], {0, 1, 2}),
            ([(nan, 100.0), (2.0, nan), (1.0, 1.0)], {2}),            # no ratio or no speed
            ([(2.0, 10.0), (2.1, 11.0), (2.2, 12.0), (1.0, 50.0)], {2, 3}),
        ]
        for points, want in cases:
            with self.subTest(points=points):
                self.assertEqual(frontier(points), want)
        table = rows()
        marks = frontier_marks(table)
        by = {(r.codec, r.level, r.block_kib): marks[id(r)] for r in table}
        # 4 KiB: zstd 1 fastest to compress, zstd 19 faster still, ppmd smallest.
        self.assertEqual(by[("zstd", 19, 4)], "C D")
        self.assertEqual(by[("ppmd", 5, 4)], "C D")
        self.assertEqual(by[("zstd", 1, 4)], "")
        # Alone in its block size, a row is its own frontier.
        self.assertEqual(by[("zstddict", 3, 16)], "C D")

    def test_frontier_within_noise(self):
        # (ratio, min speed, max speed): {index: "" clearly on, "~" within noise}.
        cases = [
            ("apart, a trade-off each", [(2.0, 10, 12), (3.0, 5, 6)], {0: "", 1: ""}),
            ("a better ratio whose max reaches this min", [(2.0, 10, 12), (3.0, 5, 10)],
             {0: "~", 1: ""}),
            ("a better ratio, min at this max: clearly beaten", [(2.0, 10, 12), (3.0, 12, 13)],
             {1: ""}),
            ("the same ratio, min at this max: not clearly", [(2.0, 10, 12), (2.0, 12, 13)],
             {0: "~", 1: "~"}),
            ("the same ratio, min above this max", [(2.0, 10, 12), (2.0, 12.5, 13)], {1: ""}),
            ("one round: equal points are both within noise", [(2.0, 10, 10), (2.0, 10, 10)],
             {0: "~", 1: "~"}),
            ("overlapping chain", [(1.0, 100, 140), (2.0, 90, 110), (3.0, 20, 30)],
             {0: "~", 1: "", 2: ""}),
            ("no speed takes no part", [(2.0, math.nan, math.nan), (1.0, 1, 2)], {1: ""}),
            ("untimeable runs are fastest", [(1.5, math.inf, math.inf), (2.0, 10, 11)],
             {0: "", 1: ""}),
        ]
        for name, points, want in cases:
            with self.subTest(name):
                self.assertEqual(frontier_kinds(points), want)
        # A row that failed in a round takes no part; its neighbour is then clear.
        a = Row("f", "zstd", 1, 4, 1000, 400, 50.0, 200.0, True, compress_min=45.0,
                compress_max=55.0, rounds={1: (45.0, 200.0), 2: (55.0, 200.0)})
        b = Row("f", "zstd", 3, 4, 1000, 300, 48.0, 100.0, True, compress_min=47.0,
                compress_max=49.0, rounds={1: (47.0, 100.0), 2: (49.0, 100.0)})
        self.assertEqual([frontier_marks([a, b])[id(r)] for r in (a, b)], ["C~ D", "C D"])
        b.failed = "round 2: killed by SIGSEGV"
        self.assertEqual([frontier_marks([a, b])[id(r)] for r in (a, b)], ["C D", ""])

    def test_summary_of_rounds(self):
        # Per round, speeds over the total time of the files; then the median
        # and spread over the rounds both files measured.
        a = Row("a", "zstd", 1, 4, 1000, 400, 10.0, 100.0, True, rounds={
            1: (10.0, 100.0), 2: (20.0, 100.0), 3: (5.0, 50.0)})
        b = Row("b", "zstd", 1, 4, 1000, 500, 10.0, 100.0, True, rounds={
            1: (30.0, 100.0), 2: (20.0, 100.0)}, failed="round 3: killed by SIGSEGV")
        (s,), partial = summarise([a, b], 2)
        self.assertEqual(partial, [])
        self.assertEqual(sorted(s.rounds), [1, 2])
        self.assertAlmostEqual(s.compress_min, 15.0)    # round 1: 2000 bytes in 1/10 + 1/30
        self.assertAlmostEqual(s.compress_max, 20.0)
        self.assertAlmostEqual(s.compress_mbps, 17.5)
        self.assertEqual(s.failed, "b: round 3: killed by SIGSEGV")

    def test_details_files(self):
        def doc(**parts):
            d = {"format": "blocktally-details 1"}
            d.update(parts)
            return d
        latency = {"compress": {"reset_p50_ns": 120}, "decompress": {
            "p50_ns": 300, "p99_ns": 500, "reset_p50_ns": 100}}
        cases = [
            ("used state beside the bound", doc(memory={"state_bytes": 4096, "state_used_bytes":
                                                        1234}, latency=latency,
                                                run={"reset": "restore"}),
             details.Figures(1234, 300, 500, 120, 100, "restore")),
            ("the bound where use is unknown", doc(memory={"state_bytes": 4096,
                                                          "state_used_bytes": None}),
             details.Figures(state_bytes=4096)),
            ("a reset inside coding has no setup", doc(latency=latency,
                                                       run={"reset": "inside-coding"}),
             details.Figures(None, 300, 500, None, None, "inside-coding")),
            ("nothing known", doc(), details.Figures()),
        ]
        for name, content, want in cases:
            with self.subTest(name):
                with open(self.path("d.json"), "w") as f:
                    json.dump(content, f)
                self.assertEqual(details.figures(details.read(self.path("d.json"))), want)
        self.assertIsNone(details.read(self.path("none.json")))
        for bad in (b"{", b'{"format": "something else"}', b"[1]", b"\xff"):
            with self.subTest(bad=bad):
                with open(self.path("d.json"), "wb") as f:
                    f.write(bad)
                with self.assertRaises(details.DetailsError):
                    details.read(self.path("d.json"))
        # Rounds combine into medians; a summary keeps the worst file's p99.
        many = [details.Figures(10, 100, 900, 5, 6, "rebuild"),
                details.Figures(12, 300, 400, 7, 8, "rebuild"), None]
        self.assertEqual(details.combine(many), details.Figures(12, 200, 650, 6, 7, "rebuild"))
        self.assertEqual(details.combine(many, worst_p99=True).decode_p99_ns, 900)
        self.assertIsNone(details.combine([None]))

    def test_summary_adds_files_up(self):
        a = [Row("a", "zstd", 1, 4, 1000, 400, 10.0, 100.0, True),
             Row("a", "zstd", 3, 4, 1000, 300, 5.0, 50.0, True)]
        b = [Row("b", "zstd", 1, 4, 3000, 1000, 30.0, 300.0, True),
             Row("b", "qlfc", 1, 4, 3000, 900, 2.0, 2.0, False)]
        summary, partial = summarise(a + b, 2)
        self.assertEqual(partial, [("zstd", 3, 4), ("qlfc", 1, 4)])
        (s,) = summary
        self.assertEqual((s.file, s.input_bytes, s.compressed_bytes), ("(all 2 files)", 4000, 1400))
        # 1000 bytes at 10 MiB/s and 3000 at 30: 4000 bytes in the time of 2000 at 10.
        self.assertAlmostEqual(s.compress_mbps, 20.0)
        self.assertAlmostEqual(s.decompress_mbps, 200.0)
        write_markdown(self.path("s.md"), a + b, "T", summary=summary)
        with open(self.path("s.md")) as f:
            md = f.read()
        self.assertLess(md.index("## All 2 files"), md.index("## a"))
        self.assertLess(md.index("## a"), md.index("## b"))

    def test_dictionaries_beside_none(self):
        def row(codec, level, size, cut="", dictionary="", peer=False):
            # The partners as the programs list them.
            partner = {"zstddict": "zstd",
                       "zstdframedict": "zstdframe"}.get(codec.split("+")[0], "")
            return Row("f", peer_label(codec) if peer else codec, level, 1, 1000, size, 50.0,
                       200.0, True, peer=peer, cut=cut, dictionary=dictionary,
                       dictionary_bytes=1024 if dictionary else None, partner=partner)
        table = [row("zstd", 3, 400), row("zstddict", 3, 450, dictionary="built-in"),
                 row("zstddict+trained 1 KiB", 3, 300, dictionary="trained"),
                 row("zstddict+trained 1 KiB", 9, 300, dictionary="trained"),
                 row("zstdframe", 3, 410, peer=True),
                 row("zstdframedict+trained 1 KiB", 3, 420, dictionary="trained", peer=True),
                 row("zstd", 3, 900, cut="lines"),
                 row("zstddict+trained 1 KiB", 3, 600, cut="lines", dictionary="trained")]
        paired = partners(table)
        # Each beside the run of its level, kind (codec or peer) and cut without one.
        self.assertEqual([(against_cell(r, paired.get(id(r))), paired.get(id(r)))
                          for r in table if r.dictionary],
                         [("**loses**: 12.5% larger", table[0]), ("25.0% smaller", table[0]),
                          ("no zstd run to compare", None), ("**loses**: 2.4% larger", table[4]),
                          ("33.3% smaller", table[6])])
        self.assertTrue(draw_dictionaries(self.path("d.png"), table, "t"))
        self.assertFalse(draw_dictionaries(self.path("e.png"), table[:1] + table[3:4], "t"))
        # A record cut has no block size to draw against.
        self.assertFalse(draw_ratio_by_block(self.path("b.png"), table[6:], "t"))
        write_markdown(self.path("t.md"), table, "T")
        with open(self.path("t.md")) as f:
            md = f.read()
        self.assertLess(md.index("## Records: a record per line\n"),
                        md.index("## Records: a record per line: dictionaries beside none"))
        self.assertLess(md.index("## Records: a record per line: dictionaries beside none"),
                        md.index("## Fixed blocks\n"))

    def test_chart_layouts(self):
        noisy = rows()
        noisy[0].compress_min, noisy[0].compress_max = 40.0, 60.0
        noisy[0].details = details.Figures(4096, 2000, 9000, 100, 50, "rebuild")
        noisy[4].details = details.Figures(None, 800, None, None, None, "inside-coding")
        for blocks in (1, 4, 5):
            for draw in (draw_chart, draw_ratio_by_block, draw_latency):
                with self.subTest(panels=blocks, chart=draw.__name__):
                    kept = sorted({r.block_kib for r in noisy})[:blocks]
                    wrote = draw(self.path("c.png"), [r for r in noisy if r.block_kib in kept],
                                 "t")
                    self.assertTrue(wrote)
                    with open(self.path("c.png"), "rb") as f:
                        self.assertEqual(f.read(8), b"\x89PNG\r\n\x1a\n")
                    os.remove(self.path("c.png"))
        # Without details there is no latency to draw.
        self.assertFalse(draw_latency(self.path("c.png"), rows(), "t"))
        self.assertFalse(os.path.exists(self.path("c.png")))



    def test_a_column_defined_once_reaches_both_tables(self):
        extra = Column("records_per_kib", lambda r, _: f"{r.input_bytes / 1024:.2f}",
                       "KiB in", lambda r, _: f"{r.input_bytes / 1024:.1f} KiB")
        with mock.patch.object(tables, "COLUMNS", COLUMNS + (extra,)), \
                mock.patch.object(tables, "BY_NAME", dict(BY_NAME, records_per_kib=extra)), \
                mock.patch.object(tables, "MAIN_TABLE", MAIN_TABLE + ("records_per_kib",)):
            write_csv(self.path("r.csv"), rows())
            write_markdown(self.path("r.md"), rows(), "T")
        with open(self.path("r.csv"), newline="") as f:
            got = list(csv.reader(f))
        self.assertEqual(got[0], [c.name for c in COLUMNS] + ["records_per_kib"])
        self.assertEqual([r[-1] for r in got[1:]], ["0.98"] * 3 + ["0.00"] + ["0.98"] * 4)
        with open(self.path("r.md")) as f:
            table = [line for line in f.read().splitlines() if line.startswith("|")]
        self.assertTrue(table[0].endswith("| frontier | KiB in |"), table[0])
        self.assertTrue(table[1].endswith("|---|---:|"), table[1])
        self.assertTrue(all(line.endswith(" KiB |") for line in table[2:]))

    def test_looks_follow_the_list_positions(self):
        def row(codec, position, peer=False, size=None):
            return Row("f", codec, 1, 4, 1000, 400, 50.0, 200.0, True, peer=peer,
                       position=position, dictionary="trained" if size else "",
                       dictionary_bytes=size)
        swept = [row("zstd", 0), row("qlfc", 4), row(peer_label("lz4"), 9, True),
                 row(peer_label("lz4dict"), 23, True),
                 row(peer_label("lz4dict+trained 1 KiB"), 23, True, 1024),
                 row(peer_label("lz4dict+trained 4 KiB"), 23, True, 4096),
                 row(peer_label("newpeer"), 40, True), row("unlisted", None)]
        styles = chart._styles(swept)
        for r in swept[:4] + swept[6:7]:
            with self.subTest(r.codec):
                self.assertEqual(styles[r.codec]["color"], palette.colour(r.position))
                # The same whatever else is swept.
                self.assertEqual(chart._styles([r])[r.codec], styles[r.codec])
        self.assertEqual(styles["lz4 (peer)"]["linestyle"], "--")
        self.assertEqual(styles["zstd"]["linestyle"], "-")
        # A dictionary's series: the entry's colour, hollow, dotted, a marker per size.
        mine = [styles[f"lz4dict{s} (peer)"] for s in ("", "+trained 1 KiB", "+trained 4 KiB")]
        self.assertEqual({m["color"] for m in mine}, {palette.colour(23)})
        self.assertEqual([m["markerfacecolor"] for m in mine[1:]], ["white", "white"])
        self.assertEqual([m["linestyle"] for m in mine[1:]], [":", ":"])
        self.assertEqual(len({m["marker"] for m in mine[1:]}), 2)
        # What the programs did not list comes after the last place listed.
        self.assertEqual(styles["unlisted"]["color"], palette.colour(41))

    def test_a_failing_report_is_named_and_the_others_written(self):
        rep = report.Report(rows(), None, rows(), "t", "t", [], [], [], [])

        def broken(path, rep):
            raise RuntimeError("a chart that fails")
        registry = report.REPORTS[:3] + (report.Output("broken.png", broken),) + \
            report.REPORTS[3:]
        said = io.StringIO()
        with journal.open_out(self.path("out"), False, False, [], []) as j, \
                contextlib.redirect_stderr(said):
            failed = report.write_all(j, rep, registry)
        self.assertEqual(failed, ["broken.png"])
        self.assertEqual(said.getvalue(),
                         "sweep: broken.png not written: RuntimeError: a chart that fails\n")
        # Every other one written (no details or dictionaries here to draw).
        self.assertEqual(sorted(os.listdir(self.path("out"))),
                         ["chart.png", "journal.jsonl", "ratio-by-block.png", "report.html",
                          "results.csv", "results.md", "sweep.lock"])


# Names as a file system can hold them: not UTF-8, terminal sequences, CR
# and LF, a table's |, TeX and mathtext, a backslash that looks like an escape.
NAMES = [b"bad\xff\xfe.log", b"esc\x1b]0;owned\x07.log", b"cr\rlf\n.log", b"pipe|x.log",
         b"dollar$x.log", b"$\\frac{$.log", b"back\\x41slash.log", b"\xe2\x82\xac.log",
         b"<b>[x](y)`z`</b>.log"]


def unescaped_pipes(line):
    return len(line.replace("\\\\", "").replace("\\|", "").split("|")) - 1


class Names(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory(prefix="sweep-names-")
        self.addCleanup(self.tmp.cleanup)

    def test_the_reversible_form_maps_back_to_every_byte(self):
        names = [bytes([b]) for b in range(1, 256)] + NAMES + [bytes(range(1, 256))]
        for raw in names:
            with self.subTest(raw=raw):
                name = os.fsdecode(raw)
                self.assertEqual(name_bytes(name_field(name)), raw)
                for shown in (shown_name(name), name_field(name), md_text(name)):
                    self.assertNotRegex(shown, "[\x00-\x1f\x7f\ud800-\udfff]")
                    shown.encode("utf-8")  # never raises
        self.assertEqual(name_field(os.fsdecode(b"a\\x41\xff\n")), "a\\\\x41\\xff\\x0a")
        self.assertEqual(shown_name(os.fsdecode(b"a\\x41\xff\n")), "a\\x41\\xff\\x0a")

    def test_names_through_every_writer(self):
        files = [os.fsdecode(b"/data/" + n) for n in NAMES]
        rows = [Row(f, "zstd", 1, 4, 1000, 400, 50.0, 200.0, True, failed=f"round 2: {f}: x|y",
                    dictionary=f, dictionary_bytes=100) for f in files]
        rows += [Row(f, "zstd", 3, 1, 1000, 500, 40.0, 100.0, True, cut="index:" + f)
                 for f in files]
        summary, _ = summarise(rows, len(files))
        path = os.path.join(self.tmp.name, "r.csv")
        write_csv(path, rows + summary)
        with open(path, newline="", encoding="utf-8") as f:
            got = list(csv.DictReader(f))
        self.assertEqual([name_bytes(r["file"]) for r in got[:len(rows)]],
                         [os.fsencode(r.file) for r in rows])
        self.assertEqual({name_bytes(r["dictionary"]) for r in got[:len(files)]},
                         {os.fsencode(f) for f in files})
        self.assertEqual([name_bytes(r["cut"]) for r in got[len(files):len(rows)]],
                         [b"index:" + os.fsencode(f) for f in files])
        path = os.path.join(self.tmp.name, "r.md")
        write_markdown(path, rows, "T", ["note"], [files[3]], [files[2]], summary)
        with open(path, encoding="utf-8") as f:
            md = f.read()
        self.assertNotRegex(md, "[\x00-\x09\x0b-\x1f\x7f]")
        for table in md.split("\n\n"):
            lines = [line for line in table.splitlines() if line.startswith("|")]
            self.assertEqual(len({unescaped_pipes(line) for line in lines}), len(lines) > 0, table)
        for f in files:
            self.assertIn("## " + md_text(f) + "\n", md)
        self.assertIn("## Records: cut by \\$\\\\frac{\\$.log\n", md)
        self.assertIn("- /data/pipe\\|x.log\n", md)
        # Charts: a title and a panel of such names drawn as they are.
        for name in (files[5], files[0], files[1]):
            with self.subTest(chart=name):
                mine = [r for r in rows if name in (r.file, r.cut[6:])]
                for draw in (draw_chart, draw_ratio_by_block):
                    out = os.path.join(self.tmp.name, "c.png")
                    draw(out, mine, shown_name(name))
                    with open(out, "rb") as f:
                        self.assertEqual(f.read(8), b"\x89PNG\r\n\x1a\n")


if __name__ == "__main__":
    unittest.main()
