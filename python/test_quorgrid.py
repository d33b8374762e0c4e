"""Tests of the grid file reader. The damaged and the valid files of the shared tables in
tests/grid (also read by the C++ reader's tests) are refused and accepted as listed there. With
QUOR_BIN_DIR set to a build's bin folder, grids made by trisdf and slicesdf are also checked
against gridtool's .npy conversion, bit for bit."""

import os
import shutil
import struct
import subprocess
import sys
import tempfile
import unittest
import warnings
import zlib

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import quorgrid  # noqa: E402

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
IDENTITY = "1.000000 0.000000 0.000000 0.000000\n0.000000 1.000000 0.000000 0.000000\n" \
           "0.000000 0.000000 1.000000 0.000000\n0.000000 0.000000 0.000000 1.000000\n"


def sample_bytes(count):
    """count little-endian floats, sample i worth i - 5.5 (the tables' {samples N})."""
    return struct.pack(f"<{count}f", *(i - 5.5 for i in range(count)))


def decode_bytes(text, where):
    """The bytes a table's "bytes:" text stands for (the format is described at the top of
    tests/grid/bad_grid_headers.txt)."""
    out = bytearray()
    i = 0
    while i < len(text):
        c = text[i]
        if c == "\\":
            e = text[i + 1]
            if e == "x":
                out.append(int(text[i + 2:i + 4], 16))
                i += 4
                continue
            out += {"n": b"\n", "r": b"\r", "t": b"\t", "\\": b"\\"}[e]
            i += 2
        elif c == "{":
            close = text.index("}", i)
            form = text[i + 1:close].split(" ")
            if form == ["identity"]:
                out += IDENTITY.encode()
            elif form[0] == "samples" and len(form) == 2:
                out += sample_bytes(int(form[1]))
            elif form[0] == "repeat" and len(form) == 3:
                out += bytes([int(form[2], 16)]) * int(form[1])
            else:
                raise ValueError(f"{where}: unknown form {{{text[i + 1:close]}}}")
            i = close + 1
        else:
            out += c.encode()
            i += 1
    return bytes(out)


def read_cases(name):
    """The records of one of the shared tables in tests/grid, as dictionaries."""
    path = os.path.join(ROOT, "tests", "grid", name)
    cases = []
    with open(path, encoding="utf-8") as f:
        record = None
        for number, line in enumerate(f, 1):
            line = line.rstrip("\n")
            if not line:
                record = None
                continue
            if line.startswith("#"):
                continue
            key, _, value = line.partition(":")
            value = value[1:] if value.startswith(" ") else value
            if key == "case":
                record = {"case": value, "bytes": b""}
                cases.append(record)
            elif key == "bytes":
                record["bytes"] += decode_bytes(value, f"{path}:{number}")
            else:
                record[key] = value
    return cases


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

    def test_refuses_every_file_of_the_shared_table(self):
        cases = read_cases("bad_grid_headers.txt")
        self.assertGreaterEqual(len(cases), 40)
        for case in cases:
            with self.subTest(case["case"]):
                path = self.write("bad.grid", case["bytes"])
                with self.assertRaises(ValueError) as raised:
                    quorgrid.load(path)
                message = str(raised.exception)
                self.assertIn(case["refusal"], message)
                self.assertIn("bad.grid", message)

    def test_accepts_every_file_of_the_shared_table_with_its_values(self):
        cases = read_cases("good_grid_headers.txt")
        self.assertGreaterEqual(len(cases), 5)
        self.assertGreaterEqual(sum("warning" in case for case in cases), 2)
        for case in cases:
            with self.subTest(case["case"]):
                with warnings.catch_warnings(record=True) as caught:
                    warnings.simplefilter("always")
                    samples, xform = quorgrid.load(self.write("good.grid", case["bytes"]))
                if "warning" in case:
                    self.assertEqual(len(caught), 1)
                    self.assertIs(caught[0].category, quorgrid.SingularTransformWarning)
                    message = str(caught[0].message)
                    self.assertIn("linear part is singular: " + case["warning"], message)
                    self.assertIn("good.grid", message)
                    self.assertEqual(caught[0].filename, __file__)  # points at the caller
                else:
                    self.assertEqual([str(w.message) for w in caught], [])
                nx, ny, nz = (int(w) for w in case["res"].split())
                self.assertEqual(samples.shape, (nz, ny, nx))
                expected = [float(w) for w in case["transform"].split()]
                # Bit for bit, so that -0 and the last ulp count.
                self.assertEqual([v.hex() for v in xform.flatten().tolist()], [v.hex() for v in expected])
                self.assertEqual(samples.tobytes(), sample_bytes(nx * ny * nz))

    def test_writer_forms_read_back_as_the_same_float32(self):
        # The texts the writer prints where six decimals would lose the float, each with the
        # float32 it stands for as bits written out by hand.
        rows = [[("0.0387005", 0x3D1E846A), ("1e-45", 0x00000001), ("-1e-45", 0x80000001),
                 ("1.953125e-06", 0x3603126F)],
                [("1e-40", 0x000116C2), ("0.33333334", 0x3EAAAAAB), ("1.1754944e-38", 0x00800000),
                 ("3.40282347e+38", 0x7F7FFFFF)],
                [("-0.000000", 0x80000000), ("0.000000", 0), ("1.000000", 0x3F800000),
                 ("-30000000.000000", 0xCBE4E1C0)]]
        text = "".join(" ".join(t for t, _ in row) + "\n" for row in rows) + "0 0 0 1\n"
        with warnings.catch_warnings():
            warnings.simplefilter("error")
            _, xform = quorgrid.load(self.write("f.grid", grid_bytes((1, 1, 1), [0.0], text)))
        got = [struct.unpack("<I", struct.pack("<f", v))[0] for v in xform[:3].flatten()]
        self.assertEqual([f"{b:08x}" for b in got], [f"{b:08x}" for row in rows for _, b in row])

    def test_singular_transform_warns_and_still_returns_the_samples(self):
        cases = [("0 0 0 1\n0 1 0 2\n0 0 1 3\n", "column 0 (index axis x) has length 0"),
                 ("1 0 0 0\n0 1 0 0\n0 0 0 0\n", "column 2 (index axis z) has length 0"),
                 ("1 0 0 0\n0 1.5e308 0 0\n0 1.5e308 1 0\n", "column 1 (index axis y) is not finite"),
                 ("1 0 1 0\n0 1 1 0\n0 0 0 0\n", "the columns span no volume"),
                 ("0.6 0 0.3 0\n0.8 0 0.4 0\n0 2.5 1.25 0\n", "the columns span no volume")]
        for rows, reason in cases:
            with self.subTest(reason=reason, rows=rows):
                path = self.write("s.grid", grid_bytes((2, 1, 1), [1.5, -0.0], rows + "0 0 0 1\n"))
                with self.assertWarns(quorgrid.SingularTransformWarning) as caught:
                    samples, _ = quorgrid.load(path)
                self.assertIn("linear part is singular: " + reason, str(caught.warning))
                self.assertEqual(samples.tobytes(), struct.pack("<2f", 1.5, -0.0))
        # Tiny or strongly sheared voxels still span a volume.
        for rows in ["1e-200 0 0 0\n0 1e-200 0 0\n0 0 1e-200 0\n", "1e-40 0 0 0\n0 1e-40 0 0\n0 0 1e-40 0\n",
                     "1 1000 0 0\n0 1 0 0\n0 0 1 0\n"]:
            with self.subTest(rows=rows), warnings.catch_warnings():
                warnings.simplefilter("error")
                quorgrid.load(self.write("t.grid", grid_bytes((1, 1, 1), [0.0], rows + "0 0 0 1\n")))

    def test_refuses_what_is_not_a_regular_file(self):
        with self.assertRaisesRegex(ValueError, "is not a regular file"):
            quorgrid.load(self.dir)
        with self.assertRaises(OSError):
            quorgrid.load(os.path.join(self.dir, "missing.grid"))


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
