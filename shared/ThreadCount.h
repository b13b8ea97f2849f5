// The OpenMP thread count that a program's --threads value asks for.
#pragma once

#include <omp.h>

#include <cstdio>

// Below 1: one thread. Above the processor count: the processor count, with a
// one-line warning; the OpenMP runtime fails (or crashes) creating tens of
// thousands of threads, and threads beyond the processors only add overhead.
inline int ThreadCount(int requested, int processors = omp_get_num_procs())
{
    if (requested < 1) return 1;
    if (processors < 1) processors = 1;
    if (requested > processors)
    {
        std::fprintf(stderr, "[WARNING] --threads %d is more than the processor count %d: using %d\n", requested,
                     processors, processors);
        return processors;
    }
    return requested;
}
