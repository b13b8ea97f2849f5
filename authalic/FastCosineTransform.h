// Fast radix-2 cosine transforms at the Chebyshev points (2j + 1)pi/(2n), j < n,
// over constant permutation and cosine tables. Plain functions over caller arrays:
// no allocation, no state. Lengths are powers of two (tables exist for n up to 4096).
#pragma once

// Forward: c_0 = (1/n) sum_j f_j, c_i = (2/n) sum_j f_j cos(i(2j + 1)pi/(2n)) for 1 <= i < k.
// n a power of two in [4, 4096], k a power of two in [2, n]; scratch holds 2n doubles.
// The input is not changed. Input, output and scratch must not overlap.
void fct_forward(const double* input, double* output, double* scratch, int n, int k);

// Inverse: f_j = sum_{i<k} c_i cos(i(2j + 1)pi/(2n)), j < n, with n = 2k, k >= 2; scratch holds 2n doubles.
void fct_inverse(const double* input, double* output, double* scratch, int n, int k);

// One split step of the inverse: L input values (L a power of two >= 2) and a cosine x give L/2 values.
void fct_inverse_split(const double* input, double x, double* output, int L);

// output_i = input_{n-1-i}.
void fct_reverse(const double* input, double* output, int n);

// output_i = input_{perm_n(i)} with the permutation table of length n.
void fct_permute(const double* input, double* output, int n);

// The constant tables: the permutation of length n (n = 4 ... 4096) and the cosines of
// length n (n = 2 ... 4096); a null pointer for any other length.
const int* fct_permutation_table(int n);
const double* fct_cosine_table(int n);
