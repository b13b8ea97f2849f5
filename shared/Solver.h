// Sparse linear solver on a pattern fixed at construction: update takes new values
// on that pattern and factorises them, solve then solves one right-hand side.
#pragma once

#include "shared/SparseMatrix.h"

template <class Real>
class Solver
{
  public:
    // New values on the pattern of construction, then the numeric factorisation.
    virtual void update(const SparseMatrix<Real, int>& matrix) = 0;
    // Solves for one right-hand side; b and x hold size() values and may be the same array.
    virtual void solve(const Real* b, Real* x) = 0;
    // The number of unknowns.
    virtual int size() const = 0;

  protected:
    // Owners delete the concrete solver, never through this interface.
    Solver() = default;
    Solver(const Solver&) = default;
    Solver& operator=(const Solver&) = default;
    ~Solver() = default;
};
