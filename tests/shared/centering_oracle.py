"""Independent numpy implementation of Moebius centring steps.

Usage: centering_oracle.py FILE, where FILE holds:
  V F
  V lines "x y z"                  (sphere positions)
  F lines "w n i_0 ... i_(n-1)"    (weight, corner count, corners)
  "type gaussNewton parameter steps"
and prints, after every step, one line "step k mu m0 m1 m2" with the centre of
mass measured before that step, then one line "v" followed by all vertex
coordinates after it.

Written from the definitions, not from the C++ code: polygon centres are
normalised corner sums, J = 2 sum w (I - p p^T), the Gauss-Newton step solves
(J^T J) d = -J^T mu with numpy, and the golden-section search follows the
bracket rules (upper end of the final bracket times the clamped direction).
"""
import sys

import numpy as np


def read():
    data = open(sys.argv[1]).read().split()
    nv, nf = int(data[0]), int(data[1])
    pos = 2
    x = np.array([float(t) for t in data[pos:pos + 3 * nv]]).reshape(nv, 3)
    pos += 3 * nv
    weights, polygons = [], []
    for _ in range(nf):
        weights.append(float(data[pos]))
        n = int(data[pos + 1])
        polygons.append([int(t) for t in data[pos + 2:pos + 2 + n]])
        pos += 2 + n
    kind, gn, parameter, steps = int(data[pos]), int(data[pos + 1]), float(data[pos + 2]), int(data[pos + 3])
    return x, np.array(weights), polygons, kind, gn, parameter, steps


def centres(x, polygons):
    s = np.array([x[p].sum(axis=0) for p in polygons])
    return s / np.linalg.norm(s, axis=1)[:, None]


def invert(x, c):
    y = x + c
    return y / (y * y).sum(axis=1)[:, None] * (1 - c @ c) + c


def golden(f, a, b, tolerance):
    g = (np.sqrt(5) - 1) / 2
    h = (3 - np.sqrt(5)) / 2
    length = b - a
    if tolerance >= length:
        return a, b
    n = int(np.ceil(np.log(tolerance / length) / np.log(g)))
    x1, x2 = a + h * length, a + g * length
    f1, f2 = f(x1), f(x2)
    for _ in range(n):
        length *= g
        if f2 > f1:
            b, x2, f2 = x2, x1, f1
            x1 = a + h * length
            f1 = f(x1)
        else:
            a, x1, f1 = x1, x2, f2
            x2 = a + g * length
            f2 = f(x2)
    return (a, x2) if f2 > f1 else (x1, b)


def main():
    x, w, polygons, kind, gn, parameter, steps = read()
    for k in range(steps):
        p = centres(x, polygons)
        mu = (w[:, None] * p).sum(axis=0)
        jac = 2 * sum(wi * (np.eye(3) - np.outer(pi, pi)) for wi, pi in zip(w, p))
        d = np.linalg.solve(jac.T @ jac, -(jac.T @ mu)) if gn else -2 * (jac @ mu)
        r = np.linalg.norm(d)
        if kind == 0:
            c = d
        elif kind == 1:
            dc = d * (0.99 / r) if r >= 0.99 else d
            objective = lambda t: float(np.sum((w[:, None] * centres(invert(x, t * dc), polygons)).sum(axis=0) ** 2))
            c = golden(objective, 0.0, 0.99, parameter / r)[1] * dc
        else:
            c = d / r * np.tanh(min(r, parameter)) if r > 0 else np.zeros(3)
        x = invert(x, c)
        print("step", k, "mu", " ".join(repr(float(t)) for t in mu))
        print("v", " ".join(repr(float(t)) for t in x.ravel()))


if __name__ == "__main__":
    main()
