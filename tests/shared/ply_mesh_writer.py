#!/usr/bin/env python3
"""Independent PLY writer for the reader tests.

Writes one mesh in ascii, binary big-endian and binary little-endian with struct,
using many property types and list count types, an element to skip before the
faces, a "tristrips" element and another element to skip at the end. Prints the
records a reader must produce: "v x y z red green blue px py pz" per vertex, then
"p n i0 i1 ..." per polygon (the faces, then the strip triangles, cut here).

usage: ply_mesh_writer.py OUTDIR
"""
import os
import struct
import sys

FMT = {"char": "b", "uchar": "B", "short": "h", "ushort": "H", "int": "i", "uint": "I",
       "float": "f", "double": "d", "int8": "b", "uint8": "B", "int16": "h", "uint16": "H",
       "int32": "i", "uint32": "I", "float32": "f", "float64": "d"}

N = 7
# (name, type) of the vertex scalars, in file order; "nbrs" is a list nobody asks for.
VERTEX_PROPS = [("x", "double"), ("confidence", "ushort"), ("y", "float32"), ("z", "short"),
                ("red", "uchar"), ("green", "uint8"), ("blue", "float"), ("nbrs", ("uchar", "int")),
                ("px", "float64"), ("py", "float"), ("pz", "int8"), ("flags", "int")]


def vertex_values(i):
    return {"x": i * 0.25 - 0.5, "confidence": 1000 + i, "y": i * 1.5, "z": i - 3,
            "red": 10 * i, "green": 255 - i, "blue": 100.0 + i, "nbrs": [i, (i + 1) % N][: i % 3],
            "px": i / 8.0, "py": -i * 0.125, "pz": i - 2, "flags": -i}


MATERIALS = [{"ids": [1, 2, 3], "shininess": 0.5, "tag": -7}, {"ids": [], "shininess": 2.0, "tag": 9}]
FACES = [[0, 1, 2], [2, 3, 4, 5], [], [6, 5, 4, 3, 2, 1, 0], [1, 6, 3]]
STRIPS = [[0, 1, 2, 3, -1, 4, 5, 6], [6, 5], [3, 4, 5, 6, 0]]
EDGES = [(0, 1), (5, 6)]


def cut_strip(v):
    tris, made = [], 0
    for k in range(len(v) - 2):
        a, b, c = v[k], v[k + 1], v[k + 2]
        if a < 0 or b < 0 or c < 0:
            continue
        tris.append([b, a, c] if made % 2 else [a, b, c])
        made += 1
    return tris


def header(fmt):
    lines = ["ply", "format %s 1.0" % fmt, "comment written by the test-side writer",
             "element vertex %d" % N]
    for name, t in VERTEX_PROPS:
        lines.append("property list %s %s %s" % (t[0], t[1], name) if isinstance(t, tuple)
                     else "property %s %s" % (t, name))
    lines += ["obj_info a line the reader keeps and ignores",
              "element material %d" % len(MATERIALS), "property list ushort uint16 ids",
              "property float shininess", "property char tag",
              "element face %d" % len(FACES), "property uchar intensity",
              "property list ushort uint vertex_indices", "property float area",
              "element tristrips %d" % len(STRIPS), "property list int int vertex_indices",
              "element edge %d" % len(EDGES), "property int vertex1", "property int32 vertex2",
              "end_header"]
    return "".join(l + "\n" for l in lines).encode()


def records():
    """Every instance as a list of (type, value) and list markers, in file order."""
    out = []
    for i in range(N):
        vals = vertex_values(i)
        rec = []
        for name, t in VERTEX_PROPS:
            if isinstance(t, tuple):
                rec.append((t[0], len(vals[name])))
                rec += [(t[1], x) for x in vals[name]]
            else:
                rec.append((t, vals[name]))
        out.append(rec)
    for m in MATERIALS:
        out.append([("ushort", len(m["ids"]))] + [("uint16", x) for x in m["ids"]] +
                   [("float", m["shininess"]), ("char", m["tag"])])
    for j, f in enumerate(FACES):
        out.append([("uchar", 200 + j), ("ushort", len(f))] + [("uint", x) for x in f] +
                   [("float", 0.5 * j)])
    for s in STRIPS:
        out.append([("int", len(s))] + [("int", x) for x in s])
    for a, b in EDGES:
        out.append([("int", a), ("int32", b)])
    return out


def write_binary(path, endian, fmt):
    with open(path, "wb") as f:
        f.write(header(fmt))
        for rec in records():
            for t, v in rec:
                f.write(struct.pack(endian + FMT[t], v))


def write_ascii(path):
    with open(path, "wb") as f:
        f.write(header("ascii"))
        for k, rec in enumerate(records()):
            words = [repr(float(v)) if FMT[t] in "fd" else str(int(v)) for t, v in rec]
            # Mixed separators and a carriage return on some lines: same words.
            sep = [" ", "\t", "  \t "][k % 3]
            end = "\r\n" if k % 2 else "\n"
            f.write((sep.join(words) + end).encode())


def main():
    out = sys.argv[1]
    write_ascii(os.path.join(out, "mesh_ascii.ply"))
    write_binary(os.path.join(out, "mesh_be.ply"), ">", "binary_big_endian")
    write_binary(os.path.join(out, "mesh_le.ply"), "<", "binary_little_endian")
    for i in range(N):
        v = vertex_values(i)
        print("v", *[repr(float(v[k])) for k in ("x", "y", "z", "red", "green", "blue", "px", "py", "pz")])
    polys = [list(f) for f in FACES]
    for s in STRIPS:
        polys += cut_strip(s)
    for p in polys:
        print("p", len(p), *p)


if __name__ == "__main__":
    main()
