// A parallel sum whose order is fixed by the count alone. An OpenMP reduction adds the
// threads' partial sums in whatever order they finish, so its last bits (and every result
// scaled by it) vary from run to run; here blocks of `block` terms are each summed in index
// order and the block sums are added in block order, whatever the thread count. A count of
// at most one block is the plain sequential sum.
#pragma once

#include <algorithm>
#include <vector>

template <class Term>
double OrderedSum(long long count, long long block, Term term)
{
    if (count <= block)
    {
        double sum = 0;
        for (long long i = 0; i < count; i++) sum += term(i);
        return sum;
    }
    const long long blocks = (count + block - 1) / block;
    std::vector<double> partial((size_t)blocks);
#pragma omp parallel for schedule(static)
    for (long long b = 0; b < blocks; b++)
    {
        const long long end = std::min(count, (b + 1) * block);
        double sum = 0;
        for (long long i = b * block; i < end; i++) sum += term(i);
        partial[(size_t)b] = sum;
    }
    double sum = 0;
    for (long long b = 0; b < blocks; b++) sum += partial[(size_t)b];
    return sum;
}
