"""The table and chart writers on rows that a real sweep can produce but a
clean one does not: untimeable and empty runs, a mismatch, many panels."""
import csv
import math
import os
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools"))

from sweep_lib.chart import draw_chart  # noqa: E402
from sweep_lib.results import Row, peer_label, write_csv, write_markdown  # noqa: E402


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

    def test_chart_layouts(self):
        for blocks in (1, 4, 5):
            with self.subTest(panels=blocks):
                kept = sorted({r.block_kib for r in rows()})[:blocks]
                draw_chart(self.path("c.png"), [r for r in rows() if r.block_kib in kept], "t")
                with open(self.path("c.png"), "rb") as f:
                    self.assertEqual(f.read(8), b"\x89PNG\r\n\x1a\n")
                os.remove(self.path("c.png"))


if __name__ == "__main__":
    unittest.main()
