"""The per-block peers: exact round trips, record accounting, best-of
timing."""
import itertools
import os
import random
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools"))

from sweep_lib.peers import DEFAULT_LEVELS, RECORD_OVERHEAD, measure_peer  # noqa: E402


def inputs():
    rng = random.Random(7)
    text = b"".join(b"2024-03-%02d INFO user=%d action=login ok\n"
                    % (i % 28 + 1, rng.randrange(999)) for i in range(300))
    return {
        "empty": b"",
        "one byte": b"x",
        "text": text,
        "random": bytes(rng.randrange(256) for _ in range(9000)),
        "runs": b"a" * 5000 + b"b" * 3333,
        "all byte values": bytes(range(256)) * 17,
        "mixed": text[:3000] + bytes(rng.randrange(256) for _ in range(2500)) + text[3000:6100],
    }


class Peers(unittest.TestCase):
    def test_round_trips(self):
        for (name, data), (peer, levels), block in itertools.product(
                inputs().items(), DEFAULT_LEVELS.items(), (1024, 4096)):
            for level in levels[:1] + levels[-1:]:
                with self.subTest(data=name, peer=peer, level=level, block=block):
                    r = measure_peer(data, block, peer, level, attempts=1)
                    self.assertTrue(r.round_trip_exact)
                    self.assertEqual(r.input_bytes, len(data))
                    blocks = -(-len(data) // block)
                    # Never worse than storing every block.
                    self.assertLessEqual(r.compressed_bytes, len(data) + RECORD_OVERHEAD * blocks)
                    self.assertGreaterEqual(r.compressed_bytes, (RECORD_OVERHEAD + 1) * blocks)

    def test_blocks_are_independent_records(self):
        data = inputs()
        # Random bytes never shrink: every block is stored, the last one short.
        r = measure_peer(data["random"], 4096, "zlib", 9, attempts=1)
        self.assertEqual(r.compressed_bytes, 9000 + 3 * RECORD_OVERHEAD)
        # Each block starts afresh: a repeated block costs as much each time.
        block = data["text"][:4096]
        one = measure_peer(block, 4096, "lzma", 6, attempts=1).compressed_bytes
        four = measure_peer(block * 4, 4096, "lzma", 6, attempts=1).compressed_bytes
        self.assertEqual(four, 4 * one)
        self.assertLess(one, 4096 // 2)

    def test_best_of_attempts(self):
        # Pass lengths 3, 1, 2 s compressing, then 5, 4, 6 s decompressing.
        ticks = iter([0, 3, 10, 11, 20, 22, 30, 35, 40, 44, 50, 56])
        r = measure_peer(b"z" * (1 << 20), 65536, "zlib", 1, attempts=3, clock=lambda: next(ticks))
        self.assertEqual((r.compress_s, r.decompress_s), (1, 4))
        self.assertAlmostEqual(r.compress_mbps, 1.0)
        self.assertAlmostEqual(r.decompress_mbps, 0.25)


if __name__ == "__main__":
    unittest.main()
