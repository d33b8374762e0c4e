"""Tests of the grid file reader. With QUOR_BIN_DIR set to a build's bin folder, grids made by
trisdf and slicesdf are also checked against gridtool's .npy conversion, bit for bit."""

import os
import shutil
import struct
import subprocess
import sys
import tempfile
import unittest
import zlib

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import quorgrid  # noqa: E402

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
IDENTITY = "1.000000 0.000000 0.000000 0.000000\n0.000000 1.000000 0.000000 0.000000\n" \
           "0.000000 0.000000 1.000000 0.000000\n0.000000 0.000000 0.000000 1.000000\n"


def grid_bytes(res, samples, transform_text=IDENTITY):
    header = f"G3\n1 FLOAT\n{res[0]} {res[1]} {res[2]}\n{transform_text}".encode()
    return header + struct.pack(f"<{len(samples)}f", *samples)


class Scratch(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="quorgrid-")

    def tearDown(self):
        shutil.rmtree(self.dir)

    def write(self, name, data):
        path = os.path.join(self.dir, name)
        with open(path, "wb") as f:
            f.write(data)
        return path


class LoadTest(Scratch):
    def test_layout_and_transform(self):
        # Sample (x, y, z) holds 100 z + 10 y + x, so the axis order is visible.
        res = (4, 3, 2)
        values = [100 * z + 10 * y + x for z in range(2) for y in range(3) for x in range(4)]
        values[1] = -0.0
        values[2] = float("inf")
        transform = "0.500000 0.000000 0.000000 -1.000000\n0.000000 0.333333 0.000000 2.000000\n" \
                    "0.000000 0.000000 2.000000 3.500000\n0.000000 0.000000 0.000000 1.000000\n"
        samples, xform = quorgrid.load(self.write("g.grid", grid_bytes(res, values, transform)))
        self.assertEqual(samples.shape, (2, 3, 4))
        self.assertEqual(samples.dtype, np.float32)
        self.assertEqual(samples[1, 2, 3], 123)
        self.assertEqual(samples[0, 1, 0], 10)
        self.assertTrue(np.signbit(samples[0, 0, 1]))
        self.assertEqual(samples[0, 0, 2], np.inf)
        self.assertEqual(xform.shape, (4, 4))
        np.testing.assert_allclose(xform @ [3, 2, 1, 1], [0.5, 2.666666, 5.5, 1])

    def test_empty_grid(self):
        samples, _ = quorgrid.load(self.write("e.grid", grid_bytes((0, 5, 2), [])))
        self.assertEqual(samples.shape, (2, 5, 0))

    def test_malformed_files(self):
        good = grid_bytes((2, 1, 1), [1.0, 2.0])
        cases = {
            "empty": (b"", "header ends in line 1"),
            "magic": (b"G2" + good[2:], "not a grid file"),
            "type": (good.replace(b"FLOAT", b"DOUBLE"), "line 2"),
            "resolution": (good.replace(b"2 1 1", b"2 -1 1"), "three resolutions"),
            "transform": (good.replace(b"0.000000 1.000000 0.000000 0.000000", b"0 1 0"), "transform line 2"),
            "nan entry": (good.replace(b"0.000000 1.000000 0.000000 0.000000", b"0 1 0 nan"), "transform line 2"),
            "last row": (good.replace(b"0.000000 0.000000 0.000000 1.000000", b"0 0 1 1"), "last row"),
            "short": (good[:-1], "7 bytes follow"),
            "long": (good + b"\0", "9 bytes follow"),
            "garbage": (b"\x01" * 5000, "longer than 1024"),
        }
        for name, (data, message) in cases.items():
            with self.subTest(name):
                with self.assertRaisesRegex(ValueError, message):
                    quorgrid.load(self.write("bad.grid", data))


def png_rgb(path, width, height, rgb):
    rows = b"".join(b"\0" + bytes(rgb[y * width * 3:(y + 1) * width * 3]) for y in range(height))

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))

    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0))
                + chunk(b"IDAT", zlib.compress(rows)) + chunk(b"IEND", b""))


@unittest.skipUnless(os.environ.get("QUOR_BIN_DIR"), "QUOR_BIN_DIR names no build")
class ProgramGridsTest(Scratch):
    def run_tool(self, *args):
        subprocess.run([os.path.join(os.environ["QUOR_BIN_DIR"], args[0]), *args[1:]], check=True,
                       stdout=subprocess.DEVNULL, cwd=self.dir)

    def check_against_npy(self, grid):
        samples, xform = quorgrid.load(grid)
        self.run_tool("gridtool", "convert", grid, grid + ".npy")
        converted = np.load(grid + ".npy")
        self.assertEqual(converted.shape, samples.shape)
        self.assertEqual(converted.tobytes(), samples.tobytes())
        return samples, xform

    def test_trisdf_bunny(self):
        grid = os.path.join(self.dir, "bunny.grid")
        self.run_tool("trisdf", "--in", os.path.join(ROOT, "data", "bunny.ply"), "--depth", "5", "--radius", "2",
                      "--out", grid)
        samples, xform = self.check_against_npy(grid)
        self.assertEqual(samples.shape, (32, 32, 32))
        self.assertGreater(xform[0, 0], 0)
        self.assertTrue((samples[np.isfinite(samples)] >= 0).all())

    def test_slicesdf_stack(self):
        width, height = 6, 5
        with open(os.path.join(self.dir, "list.txt"), "w") as f:
            for z in range(3):
                rgb = [255 if (i % 3 == 0 and 1 <= (i // 3) % width <= 3 and z > 0) else 0
                       for i in range(width * height * 3)]
                png_rgb(os.path.join(self.dir, f"s{z}.png"), width, height, rgb)
                f.write(f"s{z}.png\n")
        grid = os.path.join(self.dir, "stack.grid")
        self.run_tool("slicesdf", "--in", "list.txt", "--id", "255", "0", "0", "--out", grid)
        samples, xform = self.check_against_npy(grid)
        self.assertEqual(samples.shape, (3, height, width))
        np.testing.assert_array_equal(xform, np.eye(4))
        self.assertTrue(np.signbit(samples[1, 0, 1]))  # a boundary voxel holds -0
        self.assertLess(samples.min(), 0)


if __name__ == "__main__":
    unittest.main()
