#!/usr/bin/python3
"""Independent numpy/scipy reference for the conformal flow tests.

Input file (text): "n m", then n lines "x y z", then m lines "a b c".

  flow_oracle.py assemble MESH      prints the mass and stiffness matrices of
                                    the mesh as it stands, each as CSR:
                                    "name rows nnz", indptr, indices, data
  flow_oracle.py flow MESH h STEPS  normalises the mesh, runs STEPS backward
                                    Euler steps (M(x) + h S) x' = M(x) x, each
                                    followed by normalisation, and prints the
                                    positions after every step listed in the
                                    comma-separated STEPS (e.g. 1,20)
  flow_oracle.py stats MESH h STEPS the same flow; after every listed step
                                    prints "stats k delta qc radial": the
                                    mass-norm of the step's displacement over
                                    that of the positions before it, the
                                    area-weighted mean ratio of the singular
                                    values of each triangle's map from the
                                    normalised input (by SVD), and the
                                    deviation of the vertex-area-weighted
                                    distances from the centroid over their mean
"""
import sys

import numpy as np
import scipy.sparse as sp
import scipy.sparse.linalg as spla


def read_mesh(path):
    with open(path) as f:
        tokens = f.read().split()
    n, m = int(tokens[0]), int(tokens[1])
    pos = np.array(tokens[2:2 + 3 * n], dtype=float).reshape(n, 3)
    tri = np.array(tokens[2 + 3 * n:2 + 3 * n + 3 * m], dtype=np.int64).reshape(m, 3)
    return pos, tri


def areas(pos, tri):
    p0, p1, p2 = pos[tri[:, 0]], pos[tri[:, 1]], pos[tri[:, 2]]
    return 0.5 * np.linalg.norm(np.cross(p1 - p0, p2 - p0), axis=1)


def mass(pos, tri):
    a = areas(pos, tri)
    n = len(pos)
    rows, cols, vals = [], [], []
    for j in range(3):
        for k in range(3):
            rows.append(tri[:, j])
            cols.append(tri[:, k])
            vals.append(a / 6.0 if j == k else a / 12.0)
    return sp.coo_matrix((np.concatenate(vals), (np.concatenate(rows), np.concatenate(cols))),
                         shape=(n, n)).tocsr()


def stiffness(pos, tri):
    """Four times the cotangent Laplacian: off-diagonal -2 cot of the opposite angle."""
    n = len(pos)
    p = [pos[tri[:, i]] for i in range(3)]
    cross = np.cross(p[1] - p[0], p[2] - p[0])
    twice_area = np.linalg.norm(cross, axis=1)
    rows, cols, vals = [], [], []
    for i, j, k in ((1, 2, 0), (0, 2, 1), (0, 1, 2)):
        cot = np.einsum("ij,ij->i", p[i] - p[k], p[j] - p[k]) / twice_area
        w = -2.0 * cot
        rows += [tri[:, i], tri[:, j], tri[:, i], tri[:, j]]
        cols += [tri[:, j], tri[:, i], tri[:, i], tri[:, j]]
        vals += [w, w, -w, -w]
    return sp.coo_matrix((np.concatenate(vals), (np.concatenate(rows), np.concatenate(cols))),
                         shape=(n, n)).tocsr()


def normalize(pos, tri):
    a = areas(pos, tri)
    cen = (pos[tri[:, 0]] + pos[tri[:, 1]] + pos[tri[:, 2]]) / 3.0
    c = (a[:, None] * cen).sum(axis=0) / a.sum()
    return (pos - c) / np.sqrt(a.sum())


def singular_value_ratios(start, pos, tri):
    """Ratio of the larger to the smaller singular value of the linear map taking each
    triangle of `start` onto the same triangle of `pos`."""
    ratios = np.empty(len(tri))
    for t, (a, b, c) in enumerate(tri):
        e = np.column_stack([start[b] - start[a], start[c] - start[a]])
        f = np.column_stack([pos[b] - pos[a], pos[c] - pos[a]])
        q, r = np.linalg.qr(e)
        s = np.linalg.svd(f @ np.linalg.inv(r), compute_uv=False)
        ratios[t] = s[0] / s[1]
    return ratios


def statistics(start, prev, pos, tri):
    m = mass(prev, tri)
    d = prev - pos
    delta = np.sqrt(sum(d[:, c] @ (m @ d[:, c]) for c in range(3)) /
                    sum(prev[:, c] @ (m @ prev[:, c]) for c in range(3)))
    a0 = areas(start, tri)
    qc = (a0 * singular_value_ratios(start, pos, tri)).sum() / a0.sum()
    a = areas(pos, tri)
    w = np.zeros(len(pos))
    for j in range(3):
        np.add.at(w, tri[:, j], a / 3.0)
    c = (w[:, None] * pos).sum(axis=0) / a.sum()
    dist = np.linalg.norm(pos - c, axis=1)
    mean = (w * dist).sum() / a.sum()
    var = (w * dist * dist).sum() / a.sum() - mean * mean
    return delta, qc, np.sqrt(max(0.0, var)) / mean


def print_csr(name, mat):
    mat = mat.tocsr()
    mat.sort_indices()
    print(name, mat.shape[0], mat.nnz)
    print(" ".join(str(v) for v in mat.indptr))
    print(" ".join(str(v) for v in mat.indices))
    print(" ".join(repr(float(v)) for v in mat.data))


def main():
    mode, path = sys.argv[1], sys.argv[2]
    pos, tri = read_mesh(path)
    if mode == "assemble":
        print_csr("mass", mass(pos, tri))
        print_csr("stiffness", stiffness(pos, tri))
        return
    h = float(sys.argv[3])
    report = sorted(int(s) for s in sys.argv[4].split(","))
    pos = normalize(pos, tri)
    start = pos
    s = stiffness(pos, tri)
    for step in range(1, report[-1] + 1):
        m = mass(pos, tri)
        lu = spla.splu((m + h * s).tocsc())
        prev = pos
        pos = np.column_stack([lu.solve(m @ pos[:, c]) for c in range(3)])
        pos = normalize(pos, tri)
        if step in report and mode == "stats":
            print("stats %d %.17g %.17g %.17g" % ((step,) + statistics(start, prev, pos, tri)))
        elif step in report:
            print("step", step)
            for x in pos:
                print("%.17g %.17g %.17g" % tuple(x))


main()
