"""Heat kernel signature straight from a spectrum file with numpy.

Usage: hks_oracle.py spectrum.bin t1 t2 ... -> for each t, one line of the V signature values."""
import sys
import numpy as np

data = open(sys.argv[1], "rb").read()
tag = np.frombuffer(data, "<i8", 1, 0)[0]
T, = np.frombuffer(data, "<i4", 1, 8)
N, D = np.frombuffer(data, "<u4", 2, 12)
assert tag == 8217
kind = {8: "<f8", 4: "<f4"}[int(T)]
values = np.frombuffer(data, kind, int(N) * (int(D) + 1), 20).astype(np.float64)
lam, phi = values[:N], values[N:].reshape(N, D)
for t in map(float, sys.argv[2:]):
    sig = (np.exp(-t * lam)[:, None] * phi * phi).sum(axis=0)
    print(" ".join("%.17g" % x for x in sig))
