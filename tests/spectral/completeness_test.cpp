// Completeness of the computed spectrum: the inertia count against scipy's dense eigenvalues,
// no eigenvalue missing below the largest one kept (by the inertia count itself, on symmetric
// meshes at dimensions that cut and that close their multiplets), the recovery from a first
// solve that misses pairs, and the refusal when no solve can be proven complete.
#include <gtest/gtest.h>

#include <cmath>
#include <sstream>

#include "spectral/Spectrum.h"
#include "support/MeshFixtures.h"
#include "support/RegularInverseSpectrum.h"
#include "support/TestUtil.h"

namespace
{
std::vector<TriangleIndex> Triangles(const fixtures::Mesh& m)
{
    std::vector<TriangleIndex> t;
    for (const auto& p : m.polygons) t.push_back(TriangleIndex(p[0], p[1], p[2]));
    return t;
}

struct Matrices
{
    SparseMatrix<double, int> M, A;  // A = S + offset M, as the spectrum builds them
};

const double Offset = 100.0;

Matrices Build(const fixtures::Mesh& mesh, bool lump)
{
    Matrices m;
    reference::ShiftedMatrices(mesh.vertices, Triangles(mesh), Offset, lump, m.M, m.A);
    return m;
}

// Two neighbouring eigenvalues this far apart (relative to |lambda| + 1) are taken as distinct.
bool Distinct(double lower, double upper) { return upper - lower > 1e-4 * (std::fabs(upper) + 1); }

// Every gap between neighbouring clusters of the eigenvalues returned: the count of eigenvalues
// below its middle must be the number returned below it. With the top cluster's lower edge
// among the gaps, no eigenvalue is then missing below the largest one returned.
void ExpectNoneMissing(const Matrices& m, const std::vector<double>& values, const std::string& what)
{
    InertiaCount count(m.A, m.M, Offset);
    EXPECT_EQ(count.Below(-1.0), 0) << what;
    for (size_t j = 0; j + 1 < values.size(); j++)
        if (Distinct(values[j], values[j + 1]))
        {
            EXPECT_EQ(count.Below(0.5 * (values[j] + values[j + 1])), (long long)j + 1) << what << ", gap above " << j;
        }
}

struct Case
{
    const char* name;
    fixtures::Mesh mesh;
    unsigned int dimension;
};

// Symmetric meshes at dimensions that cut a multiplet (10 on the icosahedral spheres: 1 + 3 + 5
// values, then l = 3; 50 on the finer sphere: l = 7 starts at 49) and that close one (9, 16, 49).
std::vector<Case> Cases()
{
    return {{"162-vertex icosphere, 10", fixtures::Icosphere(2), 10},
            {"162-vertex icosphere, 9", fixtures::Icosphere(2), 9},
            {"642-vertex icosphere, 25", fixtures::Icosphere(3), 25},
            {"642-vertex icosphere, 16", fixtures::Icosphere(3), 16},
            {"flat octahedron, 10", fixtures::FlatOctahedron(3), 10},
            {"flat octahedron, 9", fixtures::FlatOctahedron(3), 9},
            {"2562-vertex icosphere, 50", fixtures::Icosphere(4), 50},
            {"2562-vertex icosphere, 49", fixtures::Icosphere(4), 49}};
}

TEST(InertiaCount, AgreesWithScipysDenseEigenvalues)
{
    for (const bool lump : {false, true})
        for (const fixtures::Mesh& mesh : {fixtures::Icosphere(3), fixtures::FlatOctahedron(3)})
        {
            SCOPED_TRACE(std::string(lump ? "lumped" : "full") + ", " + std::to_string(mesh.vertices.size()) + " vertices");
            const Matrices m = Build(mesh, lump);
            // S = A - offset M, the same matrices as scipy's.
            testutil::TempDir dir;
            std::ostringstream text;
            text.precision(17);
            for (size_t r = 0; r < m.M.rowCount; r++)
                for (size_t i = 0; i < m.A.entryCounts[r]; i++)
                {
                    const double mass = i < m.M.entryCounts[r] ? m.M.rowEntries[r][i].value : 0.0;
                    text << "S " << r << " " << m.A.rowEntries[r][i].index << " " << m.A.rowEntries[r][i].value - Offset * mass
                         << "\n";
                    if (i < m.M.entryCounts[r]) text << "M " << r << " " << m.M.rowEntries[r][i].index << " " << mass << "\n";
                }
            testutil::WriteFile(dir / "matrices.txt", text.str());
            const int k = 60;
            const testutil::CommandResult oracle =
                testutil::RunPython("spectral/spectrum_oracle.py", {dir / "matrices.txt", std::to_string(k)});
            ASSERT_EQ(oracle.status, 0) << oracle.err;
            std::istringstream lines(oracle.out);
            std::vector<double> exact(k);
            for (double& x : exact) ASSERT_TRUE(lines >> x);

            // Below every gap of the dense spectrum, and below 0.
            InertiaCount count(m.A, m.M, Offset);
            EXPECT_EQ(count.Below(-0.5), 0);
            int gaps = 0;
            for (int j = 0; j + 1 < k; j++)
                if (Distinct(exact[j], exact[j + 1]))
                {
                    EXPECT_EQ(count.Below(0.5 * (exact[j] + exact[j + 1])), j + 1) << "gap above " << j;
                    gaps++;
                }
            EXPECT_GT(gaps, 10);
        }
}

TEST(ComputeEigenpairs, NoEigenvalueIsMissingBelowTheLargestKept)
{
    for (const Case& c : Cases())
        for (const bool lump : {false, true})
        {
            const std::string what = std::string(c.name) + (lump ? ", lumped" : ", full");
            const Matrices m = Build(c.mesh, lump);
            std::vector<double> values;
            std::vector<std::vector<double>> vectors;
            std::vector<EigenSolveRecord> records;
            const std::string warnings =
                ComputeEigenpairs(m.A, m.M, Offset, c.dimension, values, vectors, EigenSolveStart(), &records);
            EXPECT_EQ(warnings, "") << what;
            ASSERT_EQ(values.size(), c.dimension) << what;
            ASSERT_EQ(vectors.size(), c.dimension) << what;
            ASSERT_FALSE(records.empty());
            EXPECT_TRUE(records.back().Complete()) << what;
            for (size_t h = 1; h < values.size(); h++) EXPECT_LE(values[h - 1], values[h]) << what;
            ExpectNoneMissing(m, values, what);
        }
}

TEST(ComputeEigenpairs, FirstSolveThatMissesPairsIsSolvedAgain)
{
    const fixtures::Mesh sphere = fixtures::Icosphere(2);
    for (const bool lump : {false, true})
    {
        SCOPED_TRACE(lump ? "lumped" : "full");
        const Matrices m = Build(sphere, lump);
        std::vector<double> expected;
        std::vector<std::vector<double>> expectedVectors;
        ComputeEigenpairs(m.A, m.M, Offset, 10, expected, expectedVectors);

        // A member of the five-fold l = 2 (pairs 4 to 8) lost, the next eigenvalue taking its
        // place, as the eigen solver was seen to do.
        EigenSolveStart deficient;
        deficient.dropped = 6;
        EigenSolveStart noMargin;
        noMargin.margin = 0;
        EigenSolveStart both = deficient;
        both.margin = 0;
        const struct
        {
            const char* what;
            EigenSolveStart start;
        } starts[] = {{"a member lost", deficient}, {"no margin", noMargin}, {"both", both}};
        for (const auto& s : starts)
        {
            std::vector<double> values;
            std::vector<std::vector<double>> vectors;
            std::vector<EigenSolveRecord> records;
            const std::string warnings = ComputeEigenpairs(m.A, m.M, Offset, 10, values, vectors, s.start, &records);
            EXPECT_EQ(warnings, "") << s.what;
            ASSERT_GE(records.size(), 2u) << s.what;
            // The first solve is not taken: without a margin it has no gap above the tenth
            // value; without the member the count exceeds what it computed. (Without a margin
            // there is no pair above the tenth to take the lost one's place: nothing is lost.)
            EXPECT_FALSE(records[0].Complete()) << s.what;
            if (s.start.margin == 0)
            {
                EXPECT_EQ(records[0].requested, 10u) << s.what;
                EXPECT_TRUE(std::isnan(records[0].sigma)) << s.what;
            }
            else
                EXPECT_EQ(records[0].counted, records[0].computed + 1) << s.what;
            EXPECT_GT(records.back().requested, 10u) << s.what;
            EXPECT_TRUE(records.back().Complete()) << s.what;
            ASSERT_EQ(values.size(), 10u) << s.what;
            for (size_t h = 0; h < 10; h++) EXPECT_NEAR(values[h], expected[h], 1e-9 * (1 + expected[h])) << s.what << " " << h;
            ExpectNoneMissing(m, values, s.what);
        }
    }
}

TEST(ComputeEigenpairs, SpectrumNotProvenCompleteIsFatal)
{
    const fixtures::Mesh sphere = fixtures::Icosphere(2);
    const Matrices m = Build(sphere, false);
    std::vector<double> values;
    std::vector<std::vector<double>> vectors;
    ComputeEigenpairs(m.A, m.M, Offset, 10, values, vectors);

    EigenSolveStart noMargin;
    noMargin.margin = 0;
    noMargin.solves = 1;
    EigenSolveStart deficient;
    deficient.dropped = 6;
    deficient.solves = 1;
    EXPECT_EXIT(ComputeEigenpairs(m.A, m.M, Offset, 10, values, vectors, noMargin), ::testing::ExitedWithCode(1),
                "^\\[ERROR\\] Spectrum::set: Cannot prove the spectrum complete after 1 solve: no gap above the 10 "
                "smallest of the 10 computed eigenvalues\n$");
    // The count is one more than the pairs computed below the bound (l = 3 splits into 3 + 4
    // on the icosahedron: the bound lies above the first three).
    EXPECT_EXIT(ComputeEigenpairs(m.A, m.M, Offset, 10, values, vectors, deficient), ::testing::ExitedWithCode(1),
                "^\\[ERROR\\] Spectrum::set: Cannot prove the spectrum complete after 1 solve: 12 eigenvalues lie "
                "below [0-9.]+, 11 were computed there\n$");
}

TEST(ComputeEigenpairs, DimensionOutsideOneToHalfTheRowsRaises)
{
    const fixtures::Mesh octahedron = fixtures::Octahedron();
    const Matrices m = Build(octahedron, false);
    std::vector<double> values;
    std::vector<std::vector<double>> vectors;
    EXPECT_THROW(ComputeEigenpairs(m.A, m.M, Offset, 0, values, vectors), std::invalid_argument);
    EXPECT_THROW(ComputeEigenpairs(m.A, m.M, Offset, 4, values, vectors), std::invalid_argument);
    // Three of six: the request is capped below the row count, and the count still proves it.
    std::vector<EigenSolveRecord> records;
    EXPECT_EQ(ComputeEigenpairs(m.A, m.M, Offset, 3, values, vectors, EigenSolveStart(), &records), "");
    ASSERT_EQ(values.size(), 3u);
    EXPECT_EQ(records.back().requested, 5u);
    EXPECT_TRUE(records.back().Complete());
    ExpectNoneMissing(m, values, "octahedron");
}
}  // namespace
