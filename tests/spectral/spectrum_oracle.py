"""Smallest generalized eigenvalues of S x = lambda M x with scipy, from "M i j v" / "S i j v" lines.

Usage: spectrum_oracle.py matrices.txt k -> k eigenvalues, ascending, one per line. scipy.linalg.eigh
solves the dense pencil; scipy.sparse.linalg.eigsh in shift-invert mode must agree with it."""
import sys
import numpy as np
import scipy.linalg
import scipy.sparse as sp
import scipy.sparse.linalg

entries = {"M": ([], [], []), "S": ([], [], [])}
with open(sys.argv[1]) as f:
    for line in f:
        name, i, j, v = line.split()
        r, c, x = entries[name]
        r.append(int(i)); c.append(int(j)); x.append(float(v))
k = int(sys.argv[2])
n = 1 + max(max(entries["M"][0]), max(entries["S"][0]))
M = sp.coo_matrix((entries["M"][2], (entries["M"][0], entries["M"][1])), shape=(n, n)).tocsc()
S = sp.coo_matrix((entries["S"][2], (entries["S"][0], entries["S"][1])), shape=(n, n)).tocsc()
dense = scipy.linalg.eigh(S.toarray(), M.toarray(), eigvals_only=True, subset_by_index=[0, k - 1])
sparse = np.sort(scipy.sparse.linalg.eigsh(S, k=k, M=M, sigma=-1.0, which="LM", return_eigenvectors=False))
if np.max(np.abs(dense - sparse)) > 1e-8 * max(1.0, np.max(np.abs(dense))):
    sys.exit("dense and sparse references disagree")
sys.stdout.write("".join("%.17g\n" % x for x in dense))
