#!/usr/bin/python3
"""Independent checks of calvex's correspondence files.

format ENTRIES OUT
    ENTRIES holds lines "triangle w0 w1 w2" with the weights as float.hex() text;
    writes the file that the correspondence format asks for (each weight rounded to
    single precision, then printed in fixed notation with six decimals).
check SOURCE.ply TARGET.ply SOURCE_TO_TARGET TARGET_TO_SOURCE
    Reads two triangle spherical mesh files (binary little-endian PLY) and checks
    that every line of each file names a triangle of the other mesh whose weighted
    point lies as near to the vertex as the nearest point of any triangle (found by
    brute force over all triangles), within the six printed decimals.
Prints OK and exits 0, or prints the problems and exits 1.
"""
import re
import struct
import sys

import numpy as np

PLY_TYPES = {
    "char": "b", "int8": "b", "uchar": "B", "uint8": "B", "short": "h", "int16": "h", "ushort": "H",
    "uint16": "H", "int": "i", "int32": "i", "uint": "I", "uint32": "I", "float": "f", "float32": "f",
    "double": "d", "float64": "d",
}


def read_ply(path):
    data = open(path, "rb").read()
    end = data.index(b"end_header\n") + len(b"end_header\n")
    header = data[:end].decode("ascii").splitlines()
    assert header[0] == "ply" and header[1] == "format binary_little_endian 1.0", header[:2]
    elements = []
    for line in header[2:]:
        words = line.split()
        if words[0] == "element":
            elements.append((words[1], int(words[2]), []))
        elif words[0] == "property":
            elements[-1][2].append(words[1:])
    offset = end
    result = {}
    for name, count, props in elements:
        if all(p[0] != "list" for p in props):
            fmt = "<" + "".join(PLY_TYPES[p[0]] for p in props)
            size = struct.calcsize(fmt)
            rows = [struct.unpack_from(fmt, data, offset + i * size) for i in range(count)]
            offset += count * size
            result[name] = {p[1]: np.array([r[k] for r in rows], dtype=float) for k, p in enumerate(props)}
        else:
            assert len(props) == 1, "one list property per element"
            _, count_type, item_type, pname = props[0]
            lists = []
            for _ in range(count):
                (n,) = struct.unpack_from("<" + PLY_TYPES[count_type], data, offset)
                offset += struct.calcsize(PLY_TYPES[count_type])
                fmt = "<%d%s" % (n, PLY_TYPES[item_type])
                lists.append(list(struct.unpack_from(fmt, data, offset)))
                offset += struct.calcsize(fmt)
            result[name] = {pname: lists}
    assert offset == len(data), "trailing bytes"
    v = result["vertex"]
    sphere = np.stack([v["px"], v["py"], v["pz"]], axis=1)
    faces = result["face"]["vertex_indices"]
    assert all(len(f) == 3 for f in faces), "triangle meshes only"
    return sphere, np.array(faces, dtype=int)


def closest_distances(queries, A, B, C):
    """Exact distance from every query to every triangle: min over triangles."""
    e1, e2 = B - A, C - A
    a = np.einsum("ij,ij->i", e1, e1)
    b = np.einsum("ij,ij->i", e1, e2)
    c = np.einsum("ij,ij->i", e2, e2)
    det = a * c - b * b
    best = np.empty(len(queries))
    for start in range(0, len(queries), 256):
        q = queries[start:start + 256][:, None, :]
        d = q - A[None]
        r1 = np.einsum("qij,ij->qi", d, e1)
        r2 = np.einsum("qij,ij->qi", d, e2)
        with np.errstate(divide="ignore", invalid="ignore"):
            s = (c * r1 - b * r2) / det
            t = (a * r2 - b * r1) / det
        inside = (det > 0) & (s >= 0) & (t >= 0) & (s + t <= 1)
        m = A[None] + s[..., None] * e1[None] + t[..., None] * e2[None]
        dist = np.where(inside, np.linalg.norm(m - q, axis=2), np.inf)
        for S, T in ((A, B), (B, C), (C, A)):
            u = T - S
            uu = np.einsum("ij,ij->i", u, u)
            with np.errstate(divide="ignore", invalid="ignore"):
                lam = np.where(uu > 0, np.einsum("qij,ij->qi", q - S[None], u) / uu, 0.0)
            lam = np.clip(lam, 0, 1)
            m = S[None] + lam[..., None] * u[None]
            dist = np.minimum(dist, np.linalg.norm(m - q, axis=2))
        best[start:start + 256] = dist.min(axis=1)
    return best


LINE = re.compile(r"^ (\d+) (-?\d+\.\d{6}) (-?\d+\.\d{6}) (-?\d+\.\d{6})$")


def check_file(path, queries, sphere, faces, problems):
    text = open(path, "rb").read().decode("ascii")
    lines = text.split("\n")
    if lines[-1] != "":
        problems.append("%s: no line end at the end" % path)
    lines = lines[:-1]
    if len(lines) != len(queries):
        problems.append("%s: %d lines for %d vertices" % (path, len(lines), len(queries)))
        return
    tri = np.empty(len(lines), dtype=int)
    w = np.empty((len(lines), 3))
    for i, line in enumerate(lines):
        m = LINE.match(line)
        if not m:
            problems.append("%s line %d malformed: %r" % (path, i, line))
            return
        tri[i] = int(m.group(1))
        w[i] = [float(m.group(k)) for k in (2, 3, 4)]
    if (tri >= len(faces)).any():
        problems.append("%s: triangle index past the %d triangles" % (path, len(faces)))
        return
    if (np.abs(w.sum(axis=1) - 1) > 2e-6).any() or (w < -1e-6).any():
        problems.append("%s: weights not a convex combination" % path)
    corners = sphere[faces[tri]]
    points = np.einsum("ij,ijk->ik", w, corners)
    got = np.linalg.norm(points - queries, axis=1)
    truth = closest_distances(queries, sphere[faces[:, 0]], sphere[faces[:, 1]], sphere[faces[:, 2]])
    bad = np.nonzero(got > truth + 5e-6)[0]
    for i in bad[:5]:
        problems.append("%s vertex %d: distance %.9g, nearest triangle at %.9g" % (path, i, got[i], truth[i]))


def main():
    if sys.argv[1] == "format":
        out = []
        for line in open(sys.argv[2]):
            words = line.split()
            if not words:
                continue
            ws = [float(np.float32(float.fromhex(x))) for x in words[1:4]]
            out.append(" %d %f %f %f\n" % (int(words[0]), ws[0], ws[1], ws[2]))
        open(sys.argv[3], "w").write("".join(out))
        print("OK")
        return 0
    if sys.argv[1] == "check":
        s_sphere, s_faces = read_ply(sys.argv[2])
        t_sphere, t_faces = read_ply(sys.argv[3])
        problems = []
        check_file(sys.argv[4], s_sphere, t_sphere, t_faces, problems)
        check_file(sys.argv[5], t_sphere, s_sphere, s_faces, problems)
        if problems:
            print("\n".join(problems))
            return 1
        print("OK")
        return 0
    print("unknown mode")
    return 1


if __name__ == "__main__":
    sys.exit(main())
