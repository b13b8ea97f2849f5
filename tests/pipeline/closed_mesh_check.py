#!/usr/bin/env python3
"""Checks that a triangle PLY is a closed, consistently and outward oriented genus-0 mesh
around the origin, read with meshio: every directed edge once and its reverse once, Euler
characteristic 2, every vertex in a triangle, every triangle facing away from the origin.
Prints the vertex count on success.

usage: closed_mesh_check.py FILE
"""
import sys

import meshio
import numpy as np

mesh = meshio.read(sys.argv[1])
p = mesh.points.astype(float)
t = mesh.cells_dict["triangle"]
directed = np.vstack([t[:, [0, 1]], t[:, [1, 2]], t[:, [2, 0]]])
pairs, counts = np.unique(directed, axis=0, return_counts=True)
reverse = {tuple(e) for e in pairs[:, ::-1]}
problems = []
if (counts != 1).any():
    problems.append("a directed edge occurs twice")
if any(tuple(e) not in reverse for e in pairs):
    problems.append("an edge lacks its opposite")
if len(p) - len(pairs) // 2 + len(t) != 2:
    problems.append("Euler characteristic %d" % (len(p) - len(pairs) // 2 + len(t)))
if len(np.unique(t)) != len(p):
    problems.append("vertices in no triangle")
normals = np.cross(p[t[:, 1]] - p[t[:, 0]], p[t[:, 2]] - p[t[:, 0]])
if (np.einsum("ij,ij->i", normals, p[t].mean(axis=1)) <= 0).any():
    problems.append("triangles facing inwards or of zero area")
if problems:
    sys.exit("; ".join(problems))
print(len(p))
