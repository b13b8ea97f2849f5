#!/usr/bin/python3
"""Writes a bumpy, stretched sphere (binary little-endian PLY) as a sample input.

    make_sample_mesh.py OUT.ply [LEVELS]        icosphere subdivided LEVELS times (default 4: 2562 vertices)
    make_sample_mesh.py OUT.ply --vertices N    geodesic sphere of about N vertices (needs numpy; for timing runs)
"""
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


def shape(x, y, z, sin=math.sin, cos=math.cos):
    r = 1 + 0.15 * sin(3 * x) * cos(4 * y) * sin(2 * z + 1)
    return 1.0 * r * x, 2.0 * r * y, 0.7 * r * z


def header(vertex_count, face_count):
    return (b"ply\nformat binary_little_endian 1.0\n"
            b"element vertex %d\nproperty float x\nproperty float y\nproperty float z\n"
            b"element face %d\nproperty list uchar int vertex_indices\nend_header\n" % (vertex_count, face_count))


def write_icosphere(path, levels):
    verts, faces = icosphere(levels)
    shaped = [shape(*v) for v in verts]
    with open(path, "wb") as f:
        f.write(header(len(shaped), len(faces)))
        f.write(b"".join(struct.pack("<3f", *v) for v in shaped))
        f.write(b"".join(struct.pack("<B3i", 3, *t) for t in faces))


def write_geodesic_sphere(path, vertices):
    # Every icosahedron face cut into k * k triangles (about 10 k^2 vertices, all of valence 6
    # but the 12 corners), pushed onto the sphere. Points on a shared edge come out bit-identical
    # from both faces, so exact de-duplication joins the faces.
    import numpy as np
    k = max(1, int(round(math.sqrt(max(vertices - 2, 10) / 10))))
    corners, faces = icosphere(0)
    corners = np.array(corners)
    i, j = [a.ravel() for a in np.meshgrid(np.arange(k + 1), np.arange(k + 1), indexing="ij")]
    keep = i + j <= k
    i, j = i[keep], j[keep]
    local = -np.ones((k + 1, k + 1), dtype=np.int64)
    local[i, j] = np.arange(len(i))
    ii, jj = [x.ravel() for x in np.meshgrid(np.arange(k), np.arange(k), indexing="ij")]
    up = ii + jj <= k - 1
    down = ii + jj <= k - 2
    small = np.vstack([np.stack([local[ii[up], jj[up]], local[ii[up] + 1, jj[up]], local[ii[up], jj[up] + 1]], axis=1),
                       np.stack([local[ii[down] + 1, jj[down]], local[ii[down] + 1, jj[down] + 1],
                                 local[ii[down], jj[down] + 1]], axis=1)])
    u, v, w = ((k - i - j) / k)[:, None], (i / k)[:, None], (j / k)[:, None]
    points, triangles = [], []
    for n, (fa, fb, fc) in enumerate(faces):
        points.append(u * corners[fa] + v * corners[fb] + w * corners[fc])
        triangles.append(small + n * len(i))
    points, triangles = np.vstack(points), np.vstack(triangles)
    unique, index = np.unique(points, axis=0, return_inverse=True)
    triangles = index.reshape(-1)[triangles]
    p = unique / np.linalg.norm(unique, axis=1)[:, None]
    x, y, z = shape(p[:, 0], p[:, 1], p[:, 2], np.sin, np.cos)
    vertex = np.stack([x, y, z], axis=-1).astype("<f4")
    face = np.zeros(len(triangles), dtype=[("n", "u1"), ("v", "<i4", 3)])
    face["n"] = 3
    face["v"] = triangles
    with open(path, "wb") as f:
        f.write(header(len(vertex), len(face)))
        f.write(vertex.tobytes())
        f.write(face.tobytes())


def main():
    if len(sys.argv) == 4 and sys.argv[2] == "--vertices":
        write_geodesic_sphere(sys.argv[1], int(sys.argv[3]))
    elif len(sys.argv) in (2, 3) and not sys.argv[1].startswith("-"):
        write_icosphere(sys.argv[1], int(sys.argv[2]) if len(sys.argv) > 2 else 4)
    else:
        sys.exit(__doc__.strip())


main()
