#!/usr/bin/env python3
"""Golden bytes for the PLY writer tests, built independently with struct/numpy.

The layout is the spherical mesh file: float x y z, double px py pz, uchar red
green blue (colours truncated toward zero and clamped to [0, 255]), faces as
"vertex_indices" lists with int counts and int indices, binary little-endian.

usage: ply_golden.py small OUT      the octahedron fixture of ply_write_test.cpp
       ply_golden.py large N OUT    the generated N-vertex mesh of ply_write_test.cpp
       ply_golden.py empty OUT      no vertices, no faces
"""
import math
import struct
import sys

import numpy as np


def header(nv, nf, colours=True):
    lines = ["ply", "format binary_little_endian 1.0", "element vertex %d" % nv,
             "property float x", "property float y", "property float z",
             "property double px", "property double py", "property double pz"]
    if colours:
        lines += ["property uchar red", "property uchar green", "property uchar blue"]
    lines += ["element face %d" % nf, "property list int int vertex_indices", "end_header"]
    return "".join(l + "\n" for l in lines).encode()


def colour_byte(c):
    return int(min(255, max(0, math.trunc(c))))


def faces_bytes(polygons):
    out = bytearray()
    for p in polygons:
        out += struct.pack("<i", len(p))
        out += struct.pack("<%di" % len(p), *p)
    return bytes(out)


def small():
    # Must match the fixture in ply_write_test.cpp.
    pos = [(1, 0, 0), (-1, 0, 0), (0, 1, 0), (0, -1, 0), (0, 0, 1), (0, 0, -1)]
    sphere = [(0.1, 1.0 / 3.0, -0.0), (1e-300, -2.5, 7.0), (0.5, 0.25, 0.125),
              (-1.0, 2.0, -3.0), (math.pi, math.e, 1.0), (0.0, 0.0, -1.0)]
    colours = [(0, 128, 255), (300, -5, 254.9), (12.7, 0.2, 255.5), (1, 2, 3), (100, 100, 100), (255, 255, 255)]
    polygons = [[0, 2, 4], [2, 1, 4], [1, 3, 4], [3, 0, 4], [2, 0, 5], [1, 2, 5], [3, 1, 5], [0, 3, 5],
                [], [0, 1, 2, 3, 4, 5, 0]]
    out = bytearray(header(len(pos), len(polygons)))
    for p, s, c in zip(pos, sphere, colours):
        out += struct.pack("<fffdddBBB", *p, *s, *[colour_byte(x) for x in c])
    out += faces_bytes(polygons)
    return bytes(out)


def large(n):
    # Vertex i: x = i/2, y = i mod 7 - 3, z = i/1024; p = (i, -i/4, 1/(i+1)) as doubles;
    # colour (i mod 256, 255 - i mod 256, 7). Face k: (k, k+1, k+2) mod n.
    i = np.arange(n, dtype=np.int64)
    v = np.zeros(n, dtype=[("x", "<f4"), ("y", "<f4"), ("z", "<f4"), ("px", "<f8"), ("py", "<f8"),
                           ("pz", "<f8"), ("r", "u1"), ("g", "u1"), ("b", "u1")])
    v["x"], v["y"], v["z"] = i / 2.0, i % 7 - 3, i / 1024.0
    v["px"], v["py"], v["pz"] = i.astype(np.float64), -i / 4.0, 1.0 / (i + 1)
    v["r"], v["g"], v["b"] = i % 256, 255 - i % 256, 7
    f = np.zeros((n, 4), dtype="<i4")
    f[:, 0] = 3
    f[:, 1], f[:, 2], f[:, 3] = i, (i + 1) % n, (i + 2) % n
    return header(n, n) + v.tobytes() + f.tobytes()


def main():
    mode = sys.argv[1]
    if mode == "small":
        data, out = small(), sys.argv[2]
    elif mode == "large":
        data, out = large(int(sys.argv[2])), sys.argv[3]
    else:
        data, out = header(0, 0), sys.argv[2]
    with open(out, "wb") as fh:
        fh.write(data)


if __name__ == "__main__":
    main()
