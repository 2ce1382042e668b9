"""Reading blocktally's report lines, and telling a measured run from a
refused or failed one."""
import math
import os
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools"))

from sweep_lib.blocktally_run import FAILED, MEASURED, REFUSED, classify  # noqa: E402
from sweep_lib.report_lines import ReportError, parse_report  # noqa: E402

NORMAL = (
    "read 4194304 bytes to inpbuf; blksize=8192; crc32=1C291CA3\n"
    '"zstd" level 19: time=0.412s; compress 4194304 to 1234567, 9.7MB/s\n'
    '"zstd" level 19: time=0.010s; decompress 1234567 to 4194304, 400.0MB/s; crc32=1C291CA3\n')
# A small file: both passes under a millisecond.
INF = (
    "read 5000 bytes to inpbuf; blksize=1024; crc32=0000ABCD\n"
    '"ppmd" level 5: time=0.000s; compress 5000 to 2100, infMB/s\n'
    '"ppmd" level 5: time=0.000s; decompress 2100 to 5000, infMB/s; crc32=0000ABCD\n')
# An empty file: no bytes in no time.
EMPTY = (
    "read 0 bytes to inpbuf; blksize=65536; crc32=00000000\n"
    '"qlfc" level 2: time=0.000s; compress 0 to 0, -nanMB/s\n'
    '"qlfc" level 2: time=0.000s; decompress 0 to 0, -nanMB/s; crc32=00000000\n')
# blocktally-peers' note after a run whose library needed more memory.
MEMORY_NOTE = ("zstd: the library took up to 1616464 bytes more than the 2777088 bytes of its "
               "codec memory; they came from a reserve outside it, first touched in the first "
               "pass\n")
MISMATCH = NORMAL.replace("400.0MB/s; crc32=1C291CA3", "400.0MB/s; crc32=DEADBEEF")
SHORT_RESTORE = NORMAL.replace("decompress 1234567 to 4194304", "decompress 1234567 to 4190000")


class ParseReport(unittest.TestCase):
    def test_normal_run(self):
        r = parse_report(NORMAL)
        self.assertEqual((r.codec, r.level, r.block_bytes), ("zstd", 19, 8192))
        self.assertEqual((r.input_bytes, r.compressed_bytes, r.restored_bytes),
                         (4194304, 1234567, 4194304))
        self.assertEqual(r.input_crc, 0x1C291CA3)
        self.assertTrue(r.round_trip_exact)
        self.assertEqual(r.mismatch_text(), "")
        # The printed speeds are exact (the times are rounded to milliseconds).
        self.assertEqual((r.compress_mbps, r.decompress_mbps), (9.7, 400.0))
        self.assertAlmostEqual(r.pass_seconds(), 4 / 9.7 + 4 / 400.0)

    def test_untimeable_speeds(self):
        r = parse_report(INF)
        self.assertTrue(math.isinf(r.compress_mbps) and math.isinf(r.decompress_mbps))
        self.assertTrue(r.round_trip_exact)
        self.assertEqual(r.pass_seconds(), 0.0)
        e = parse_report(EMPTY)
        self.assertTrue(math.isnan(e.compress_mbps) and math.isnan(e.decompress_mbps))
        self.assertEqual((e.input_bytes, e.compressed_bytes), (0, 0))
        self.assertTrue(e.round_trip_exact)
        self.assertEqual(e.pass_seconds(), 0.0)
        # No bytes in a pass the clock saw.
        zero = parse_report(EMPTY.replace("-nan", "0.0"))
        self.assertEqual((zero.compress_mbps, zero.pass_seconds()), (0.0, 0.0))

    def test_round_trip_faults(self):
        for text, says in ((MISMATCH, "DEADBEEF"), (SHORT_RESTORE, "4190000 bytes restored")):
            r = parse_report(text)
            self.assertFalse(r.round_trip_exact)
            self.assertIn(says, r.mismatch_text())
        # The decoder stopped early: same CRC cannot hide unread records.
        r = parse_report(NORMAL.replace("decompress 1234567", "decompress 1000000"))
        self.assertFalse(r.round_trip_exact)

    def test_other_lines_are_ignored(self):
        noisy = "==1234== some sanitizer note\n" + NORMAL.replace("\n", "\r\n", 1) + "bye\n"
        self.assertEqual(parse_report(noisy), parse_report(NORMAL))

    def test_broken_reports(self):
        lines = NORMAL.splitlines(keepends=True)
        cases = {
            "no decompress line": "".join(lines[:2]),
            "no read line": "".join(lines[1:]),
            "out of order": lines[1] + lines[0] + lines[2],
            "twice": NORMAL + lines[2],
            "other level": NORMAL.replace('"zstd" level 19: time=0.010s',
                                          '"zstd" level 3: time=0.010s'),
            "input sizes differ": NORMAL.replace("compress 4194304 to", "compress 4194303 to"),
            "lower-case crc": NORMAL.replace("crc32=1C291CA3\n", "crc32=1c291ca3\n", 1),
            "empty": "",
        }
        for name, text in cases.items():
            with self.subTest(name):
                with self.assertRaises(ReportError):
                    parse_report(text)


class Classify(unittest.TestCase):
    def test_outcomes(self):
        cases = [
            # (what, args of classify, kind, message part)
            ("measured", ("zstd", 19, 8, 0, NORMAL), MEASURED, ""),
            ("measured, with the memory note", ("zstd", 19, 8, 0, NORMAL + MEMORY_NOTE), MEASURED,
             ""),
            ("codec not built", ("ppmd", 5, 8, 1, "ppmd: this codec is not built yet\n"),
             REFUSED, "not built"),
            ("block size refused", ("zstd", 3, 256, 1,
                                    "zstd: block sizes are powers of two from 1 to 128 KiB\n"),
             REFUSED, "128 KiB"),
            # Not the codec's own refusal: the sweep itself went wrong.
            ("log not writable", ("zstd", 3, 8, 1,
                                  'cannot open "log.txt" for appending: Permission denied\n'),
             FAILED, "log.txt"),
            ("stopped after reading", ("zstd", 3, 8, 1, NORMAL.splitlines()[0] + "\n"
                                       "zstd: the decoder could not be set up\n"),
             FAILED, "decoder"),
            ("failed after an exact report", ("zstd", 19, 8, 1, NORMAL + 'could not write '
                                              '"log.txt": No space left on device\n'),
             FAILED, "No space left"),
            ("the memory note is no reason", ("zstd", 19, 8, 1, NORMAL + 'could not write '
                                              '"log.txt": No space left on device\n' +
                                              MEMORY_NOTE),
             FAILED, "No space left"),
            ("crashed", ("qlfc", 1, 8, -11, NORMAL.splitlines()[0] + "\n"), FAILED, "SIGSEGV"),
            ("aborted", ("qlfc", 1, 8, 134, ""), FAILED, "exit status 134"),
            ("no report", ("zstd", 3, 8, 0, ""), FAILED, "read"),
            ("other level ran", ("zstd", 1000, 8, 0, NORMAL), FAILED, "level 19"),
            ("other block size ran", ("zstd", 19, 0, 0, NORMAL), FAILED, "8192"),
        ]
        for what, args, kind, part in cases:
            with self.subTest(what):
                out = classify(*args)
                self.assertEqual(out.kind, kind, out.message)
                self.assertIn(part, out.message)
                self.assertEqual(out.report is not None, kind == MEASURED)

    def test_mismatch_is_measured_not_hidden(self):
        # Whether or not blocktally itself fails the run for it.
        failed_line = ("zstd: round trip failed: 4194304 of 4194304 bytes restored, crc32 "
                       "DEADBEEF instead of 1C291CA3\n")
        for status, text in ((0, MISMATCH), (1, MISMATCH + failed_line)):
            with self.subTest(status=status):
                out = classify("zstd", 19, 8, status, text)
                self.assertEqual(out.kind, MEASURED)
                self.assertFalse(out.report.round_trip_exact)


if __name__ == "__main__":
    unittest.main()
