"""Independent reader and re-encoder of spherical mesh PLY files (numpy only).

  dump FILE           prints the header counts, the vertex properties, every vertex
                      (values as Python reprs, exact for float and double) and every face
  convert IN OUT ENC  rewrites IN (binary little-endian, as the suite writes it) as OUT in
                      the encoding ENC (ascii or binary_big_endian), same properties
"""
import sys

import numpy as np

TYPES = {"char": "i1", "uchar": "u1", "short": "i2", "ushort": "u2", "int": "i4", "uint": "u4",
         "float": "f4", "double": "f8", "int8": "i1", "uint8": "u1", "int16": "i2", "uint16": "u2",
         "int32": "i4", "uint32": "u4", "float32": "f4", "float64": "f8"}


def parse(path):
    data = open(path, "rb").read()
    end = data.index(b"end_header\n") + len(b"end_header\n")
    lines = data[:end].decode("ascii").split("\n")
    assert lines[0] == "ply"
    fmt = None
    elements = []
    for line in lines[1:]:
        words = line.split()
        if not words:
            continue
        if words[0] == "format":
            fmt = words[1]
        elif words[0] == "element":
            elements.append([words[1], int(words[2]), []])
        elif words[0] == "property":
            elements[-1][2].append(words[1:])
    assert fmt == "binary_little_endian", fmt
    assert [e[0] for e in elements] == ["vertex", "face"], elements
    vprops = elements[0][2]
    dtype = np.dtype([(p[1], "<" + TYPES[p[0]]) for p in vprops])
    nv = elements[0][1]
    vertices = np.frombuffer(data, dtype=dtype, count=nv, offset=end)
    pos = end + nv * dtype.itemsize
    assert elements[1][2] == [["list", "int", "int", "vertex_indices"]], elements[1][2]
    faces = []
    for _ in range(elements[1][1]):
        n = int(np.frombuffer(data, "<i4", 1, pos)[0])
        faces.append([int(i) for i in np.frombuffer(data, "<i4", n, pos + 4)])
        pos += 4 + 4 * n
    assert pos == len(data), (pos, len(data))
    return vprops, vertices, faces


def dump(path):
    vprops, vertices, faces = parse(path)
    print("counts", len(vertices), len(faces))
    for p in vprops:
        print("property", p[0], p[1])
    for v in vertices:
        print("v", " ".join(repr(float(x)) if isinstance(x, np.floating) else str(int(x)) for x in v))
    for f in faces:
        print("f", len(f), " ".join(str(i) for i in f))


def convert(src, dst, encoding):
    vprops, vertices, faces = parse(src)
    header = ["ply", "format %s 1.0" % encoding, "comment converted by the test oracle",
              "element vertex %d" % len(vertices)]
    header += ["property %s %s" % (p[0], p[1]) for p in vprops]
    header += ["element face %d" % len(faces), "property list int int vertex_indices", "end_header"]
    with open(dst, "wb") as out:
        out.write(("\n".join(header) + "\n").encode("ascii"))
        if encoding == "ascii":
            for v in vertices:
                out.write((" ".join(repr(float(x)) if isinstance(x, np.floating) else str(int(x)) for x in v) + "\n").encode())
            for f in faces:
                out.write((" ".join(str(i) for i in [len(f)] + f) + "\n").encode())
        else:
            out.write(vertices.astype(vertices.dtype.newbyteorder(">")).tobytes())
            for f in faces:
                out.write(np.array([len(f)] + f, dtype=">i4").tobytes())


if __name__ == "__main__":
    if sys.argv[1] == "dump":
        dump(sys.argv[2])
    else:
        convert(sys.argv[2], sys.argv[3], sys.argv[4])
