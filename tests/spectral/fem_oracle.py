"""Independent linear-element mass and cotangent stiffness matrices with scipy.sparse.

Input file: "V T", V lines "x y z", T lines "a b c". The mesh is scaled to total area 1
(cotangents do not change). Prints "M i j value" lines for the full mass matrix, "L i j value"
for the lumped one and "S i j value" for the stiffness matrix, one per stored coefficient
(explicit zeros kept)."""
import sys
import numpy as np
import scipy.sparse as sp

with open(sys.argv[1]) as f:
    V, T = map(int, f.readline().split())
    P = np.array([list(map(float, f.readline().split())) for _ in range(V)])
    F = np.array([list(map(int, f.readline().split())) for _ in range(T)], dtype=np.int64)

n = F.max() + 1
a, b, c = P[F[:, 0]], P[F[:, 1]], P[F[:, 2]]
area = 0.5 * np.linalg.norm(np.cross(b - a, c - a), axis=1)
area = area / area.sum()

rows, cols, vals = [], [], []
for j in range(3):
    for k in range(3):
        rows.append(F[:, j]); cols.append(F[:, k]); vals.append(area * (2.0 if j == k else 1.0) / 12.0)
M = sp.coo_matrix((np.concatenate(vals), (np.concatenate(rows), np.concatenate(cols))), shape=(n, n)).tocsr()
L = sp.coo_matrix((np.repeat(area / 3.0, 3), (F.ravel(), F.ravel())), shape=(n, n)).tocsr()

# Cotangent of the angle at corner j, opposite the edge between the other two corners.
rows, cols, vals = [], [], []
for j in range(3):
    p, q, r = P[F[:, j]], P[F[:, (j + 1) % 3]], P[F[:, (j + 2) % 3]]
    u, v = q - p, r - p
    cot = np.einsum('ij,ij->i', u, v) / np.linalg.norm(np.cross(u, v), axis=1)
    w = 0.5 * cot
    i1, i2 = F[:, (j + 1) % 3], F[:, (j + 2) % 3]
    rows += [i1, i2, i1, i2]; cols += [i2, i1, i1, i2]; vals += [-w, -w, w, w]
S = sp.coo_matrix((np.concatenate(vals), (np.concatenate(rows), np.concatenate(cols))), shape=(n, n)).tocsr()

out = []
for name, A in (("M", M), ("L", L), ("S", S)):
    A.sum_duplicates()
    coo = A.tocoo()
    for i, j, x in zip(coo.row, coo.col, coo.data):
        out.append("%s %d %d %.17g" % (name, i, j, x))
sys.stdout.write("\n".join(out) + "\n")
