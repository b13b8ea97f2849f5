#!/usr/bin/python3
"""Writes a bumpy, stretched sphere (binary little-endian PLY) as a sample input."""
import math
import struct
import sys


def icosphere(levels):
    t = (1 + 5 ** 0.5) / 2
    verts = [(-1, t, 0), (1, t, 0), (-1, -t, 0), (1, -t, 0), (0, -1, t), (0, 1, t),
             (0, -1, -t), (0, 1, -t), (t, 0, -1), (t, 0, 1), (-t, 0, -1), (-t, 0, 1)]
    faces = [(0, 11, 5), (0, 5, 1), (0, 1, 7), (0, 7, 10), (0, 10, 11), (1, 5, 9), (5, 11, 4),
             (11, 10, 2), (10, 7, 6), (7, 1, 8), (3, 9, 4), (3, 4, 2), (3, 2, 6), (3, 6, 8),
             (3, 8, 9), (4, 9, 5), (2, 4, 11), (6, 2, 10), (8, 6, 7), (9, 8, 1)]
    norm = lambda p: tuple(c / math.sqrt(sum(x * x for x in p)) for c in p)
    verts = [norm(v) for v in verts]
    for _ in range(levels):
        cache = {}

        def mid(a, b):
            key = (min(a, b), max(a, b))
            if key not in cache:
                verts.append(norm(tuple((verts[a][i] + verts[b][i]) / 2 for i in range(3))))
                cache[key] = len(verts) - 1
            return cache[key]

        new = []
        for a, b, c in faces:
            ab, bc, ca = mid(a, b), mid(b, c), mid(c, a)
            new += [(a, ab, ca), (b, bc, ab), (c, ca, bc), (ab, bc, ca)]
        faces = new
    return verts, faces


def main():
    levels = int(sys.argv[2]) if len(sys.argv) > 2 else 4
    verts, faces = icosphere(levels)
    shaped = []
    for x, y, z in verts:
        r = 1 + 0.15 * math.sin(3 * x) * math.cos(4 * y) * math.sin(2 * z + 1)
        shaped.append((1.0 * r * x, 2.0 * r * y, 0.7 * r * z))
    with open(sys.argv[1], "wb") as f:
        f.write(b"ply\nformat binary_little_endian 1.0\n")
        f.write(b"element vertex %d\nproperty float x\nproperty float y\nproperty float z\n" % len(shaped))
        f.write(b"element face %d\nproperty list uchar int vertex_indices\nend_header\n" % len(faces))
        f.write(b"".join(struct.pack("<3f", *v) for v in shaped))
        f.write(b"".join(struct.pack("<B3i", 3, *t) for t in faces))


main()
