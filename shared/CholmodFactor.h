// CHOLMOD's supernodal LL^T factorisation of a symmetric matrix given by its lower
// triangle (an Eigen column-major sparse matrix with int indices, sorted and compressed):
// the ordering and the symbolic analysis once, then any number of numeric factorisations
// on that analysis and solves that allocate nothing after the first. The simplicial LDL^T
// kind needs only non-zero pivots, so it factorises indefinite matrices too and gives
// their pivots.
//
// The supernodal kernels are dense BLAS calls on the calling thread: the BLAS library is
// held to one thread, and CHOLMOD's own OpenMP loops (which ask for a fixed team of four
// whatever the program's thread count, and measured no faster than one) are run serially,
// so that a program never has more busy threads than it was given and repeated runs give
// the same bits.
#pragma once

#include <Eigen/Sparse>
#include <cholmod.h>
#include <dlfcn.h>
#include <omp.h>

#include <cmath>
#include <cstddef>
#include <vector>

class CholmodFactor
{
  public:
    typedef Eigen::SparseMatrix<double, Eigen::ColMajor, int> EigenMatrix;

    // Fill-reducing orderings. METIS's nested dissection gives flow and Laplacian systems
    // of surface meshes about two thirds of AMD's fill and a faster factorisation; its
    // longer analysis is paid once.
    enum class Ordering
    {
        Amd,
        Metis
    };
    static constexpr Ordering DefaultOrdering = Ordering::Metis;

    enum class Kind
    {
        SupernodalLLt,
        SimplicialLDLt
    };

    // The BLAS thread count. Measured on a flow system of 655k vertices: two to eight
    // threads gain at most 20% over one on a quiet machine (the supernodes of a surface
    // mesh are small) and lose up to five times on a loaded one; one thread also keeps a
    // program within the thread count it was given.
    static constexpr int BlasThreads = 1;

    explicit CholmodFactor(Ordering ordering = DefaultOrdering, Kind kind = Kind::SupernodalLLt)
    {
        SetBlasThreads(BlasThreads);
        cholmod_start(&common);
        common.print = 0;  // failures are reported by the callers, with their own messages
        common.supernodal = kind == Kind::SupernodalLLt ? CHOLMOD_SUPERNODAL : CHOLMOD_SIMPLICIAL;
        common.final_ll = 0;  // a simplicial factor stays LDL^T
        common.final_asis = 1;
        common.nmethods = 1;
        common.method[0].ordering = ordering == Ordering::Metis ? CHOLMOD_METIS : CHOLMOD_AMD;
        common.postorder = 1;
    }

    ~CholmodFactor()
    {
        Release();
        cholmod_finish(&common);
    }

    CholmodFactor(const CholmodFactor&) = delete;
    CholmodFactor& operator=(const CholmodFactor&) = delete;

    // Ordering and symbolic analysis of A's pattern; false when CHOLMOD refuses it (out of memory).
    bool Analyse(const EigenMatrix& A)
    {
        Release();
        size = (int)A.rows();
        if (size == 0) return true;
        cholmod_sparse view = View(A);
        Serial serial;
        factor = cholmod_analyze(&view, &common);
        if (!factor && common.status == CHOLMOD_NOT_INSTALLED && common.method[0].ordering != CHOLMOD_AMD)
        {
            // A CHOLMOD built without METIS: AMD is always there.
            common.method[0].ordering = CHOLMOD_AMD;
            factor = cholmod_analyze(&view, &common);
        }
        return factor != nullptr;
    }

    // Numeric factorisation of A (the pattern of Analyse, or within it); false unless the
    // matrix is positive definite (the LDL^T kind: has no zero pivot) and CHOLMOD succeeded.
    bool Factorize(const EigenMatrix& A)
    {
        if (size == 0) return true;
        if (!factor) return false;
        cholmod_sparse view = View(A);
        Serial serial;
        const int ok = cholmod_factorize(&view, factor, &common);
        return ok && common.status == CHOLMOD_OK && factor->minor == factor->n;
    }

    // Whether the last Factorize failed for want of positive definiteness rather than of memory.
    bool NotPositiveDefinite() const { return common.status == CHOLMOD_NOT_POSDEF; }

    // x = A^-1 b through the factor; b is read completely before x is written.
    bool Solve(const double* b, double* x)
    {
        if (size == 0) return true;
        cholmod_dense rhs;
        rhs.nrow = rhs.nzmax = rhs.d = (size_t)size;
        rhs.ncol = 1;
        rhs.x = const_cast<double*>(b);
        rhs.z = nullptr;
        rhs.xtype = CHOLMOD_REAL;
        rhs.dtype = CHOLMOD_DOUBLE;
        Serial serial;
        if (!cholmod_solve2(CHOLMOD_A, factor, &rhs, nullptr, &solution, nullptr, &workY, &workE, &common)) return false;
        const double* s = static_cast<const double*>(solution->x);
        for (int i = 0; i < size; i++) x[i] = s[i];
        return true;
    }

    // The pivots of a simplicial LDL^T factor in the factor's order, and for each the row of A
    // it belongs to; false for any other factor.
    bool Pivots(std::vector<double>& d, std::vector<int>& rows) const
    {
        d.clear();
        rows.clear();
        if (size == 0) return true;
        if (!factor || factor->is_super || factor->is_ll || !factor->x || !factor->Perm) return false;
        const int* p = static_cast<const int*>(factor->p);
        const double* x = static_cast<const double*>(factor->x);
        const int* perm = static_cast<const int*>(factor->Perm);
        d.resize(factor->n);
        for (size_t k = 0; k < factor->n; k++) d[k] = x[p[k]];  // D(k) leads column k of L
        rows.assign(perm, perm + factor->n);
        return true;
    }

    // Entries of the factor's lower triangle as the analysis counts them.
    double FactorEntries() const { return factor ? common.lnz : 0; }

    // The stored values of the factor (the supernodes' dense blocks).
    const double* Values() const { return factor && factor->x ? static_cast<const double*>(factor->x) : nullptr; }
    size_t ValueCount() const { return factor && factor->x ? factor->xsize : 0; }

    bool FactorFinite() const
    {
        const double* v = Values();
        const size_t count = ValueCount();
        // v * 0 is 0 for finite v and NaN otherwise; four sums keep the loop fast.
        double s[4] = {0, 0, 0, 0};
        size_t i = 0;
        for (; i + 4 <= count; i += 4)
            for (int k = 0; k < 4; k++) s[k] += v[i + k] * 0.0;
        for (; i < count; i++) s[0] += v[i] * 0.0;
        return std::isfinite(s[0] + s[1] + s[2] + s[3]);
    }

    // Holds the BLAS library (OpenBLAS, one thread pool under both the BLAS and the LAPACK
    // that CHOLMOD calls) to the given thread count; every factor sets BlasThreads when it
    // is made. The call is looked up at run time, so that a BLAS without thread control
    // (the reference one) links and runs all the same.
    static void SetBlasThreads(int threads)
    {
        typedef void (*SetThreads)(int);
        if (SetThreads set = (SetThreads)dlsym(RTLD_DEFAULT, "openblas_set_num_threads")) set(threads);
    }

    // Frees the analysis and the factor (a later Analyse starts anew).
    void Release()
    {
        if (factor) cholmod_free_factor(&factor, &common);
        if (solution) cholmod_free_dense(&solution, &common);
        if (workY) cholmod_free_dense(&workY, &common);
        if (workE) cholmod_free_dense(&workE, &common);
        size = 0;
    }

  private:
    cholmod_common common;
    cholmod_factor* factor = nullptr;
    cholmod_dense* solution = nullptr;  // reused by every solve
    cholmod_dense* workY = nullptr;
    cholmod_dense* workE = nullptr;
    int size = 0;

    // Runs CHOLMOD's parallel regions with one thread for the lifetime of the object.
    struct Serial
    {
        int saved;
        Serial() : saved(omp_get_max_active_levels()) { omp_set_max_active_levels(0); }
        ~Serial() { omp_set_max_active_levels(saved); }
    };

    // A's lower triangle as CHOLMOD's symmetric matrix, without a copy.
    static cholmod_sparse View(const EigenMatrix& A)
    {
        cholmod_sparse s;
        s.nrow = s.ncol = (size_t)A.rows();
        s.nzmax = (size_t)A.nonZeros();
        s.p = const_cast<int*>(A.outerIndexPtr());
        s.i = const_cast<int*>(A.innerIndexPtr());
        s.nz = nullptr;
        s.x = const_cast<double*>(A.valuePtr());
        s.z = nullptr;
        s.stype = -1;
        s.itype = CHOLMOD_INT;
        s.xtype = CHOLMOD_REAL;
        s.dtype = CHOLMOD_DOUBLE;
        s.sorted = 1;
        s.packed = 1;
        return s;
    }
};
