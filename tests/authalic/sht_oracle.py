"""Direct spherical-harmonic quadrature of res x res grids with scipy's harmonics.

Usage: sht_oracle.py DIR RES...  reads DIR/grid_RES.bin (res*res float64, row j at colatitude
(2j+1)pi/(2 res), column k at longitude 2 pi k/res) and writes DIR/coef_RES.bin: the packed
coefficients c(l, m), 0 <= m <= l < res/2, order by order, as complex128.

The quadrature weights are not taken from a closed formula: they are the unique weights on
these 2B colatitudes that integrate every Legendre polynomial of degree below 2B exactly.
"""
import sys

import numpy as np
from scipy import special


def harmonic(l, m, polar, azimuth):
    if hasattr(special, "sph_harm_y"):
        return special.sph_harm_y(l, m, polar, azimuth)
    return special.sph_harm(m, l, azimuth, polar)


def weights(res):
    theta = (2 * np.arange(res) + 1) * np.pi / (2 * res)
    x = np.cos(theta)
    a = np.array([special.eval_legendre(l, x) for l in range(res)])
    rhs = np.zeros(res)
    rhs[0] = 2.0
    return np.linalg.solve(a, rhs)


def coefficients(grid, res):
    b = res // 2
    theta = (2 * np.arange(res) + 1) * np.pi / (2 * res)
    phi = 2 * np.pi * np.arange(res) / res
    polar, azimuth = np.meshgrid(theta, phi, indexing="ij")
    w = weights(res)[:, None]
    out = []
    for m in range(b):
        for l in range(m, b):
            y = harmonic(l, m, polar, azimuth)
            out.append((2 * np.pi / res) * np.sum(w * grid * np.conj(y)))
    return np.array(out, dtype=np.complex128)


def main():
    folder = sys.argv[1]
    for r in sys.argv[2:]:
        res = int(r)
        grid = np.fromfile(f"{folder}/grid_{res}.bin", dtype=np.float64).reshape(res, res)
        coefficients(grid, res).tofile(f"{folder}/coef_{res}.bin")


if __name__ == "__main__":
    main()
