#!/usr/bin/env python3
"""Reads a PLY file with meshio (an independent reader) and prints what it found:
"v x y z px py pz red green blue" per vertex (repr of each value), then
"f i0 i1 ..." per polygon, in file order.

usage: ply_meshio_read.py FILE
"""
import sys

import meshio


def main():
    mesh = meshio.read(sys.argv[1], file_format="ply")
    data = mesh.point_data
    extra = [data[k] for k in ("px", "py", "pz")]
    # This meshio reads "uchar" as a signed byte: take the bits back as unsigned.
    colours = [data[k].astype("int64") % 256 for k in ("red", "green", "blue")]
    for i, p in enumerate(mesh.points):
        values = ([float(p[0]), float(p[1]), float(p[2])] + [float(e[i]) for e in extra] +
                  [float(c[i]) for c in colours])
        print("v", *[repr(x) for x in values])
    for block in mesh.cells:
        for cell in block.data:
            print("f", *[int(x) for x in cell])


if __name__ == "__main__":
    main()
