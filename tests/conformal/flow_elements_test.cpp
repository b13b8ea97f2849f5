// Element matrices and their assembly into sparse matrices.
#include <gtest/gtest.h>
#include <omp.h>

#include <Eigen/Dense>
#include <algorithm>
#include <cmath>
#include <cstring>
#include <unordered_map>

#include "conformal/FlowElements.h"
#include "shared/EigenSolverCholeskyLLt.h"
#include "tests/conformal/FlowFixtures.h"

namespace
{
// Checks the element matrices of single triangles against closed forms, and the sparse matrices
// assembled from them against a Python oracle, a plain hash-map reference and sums worked out by
// hand. Meshes are turned into index lists, and AssembleElementMatrix combines them with an
// element function that is passed in as an argument, so one loop can cover mass and stiffness.
// Computed angles and oracle values are compared within a tolerance, while two assembly routes
// over the same triangles must agree bit by bit. Several checks rely on mass and stiffness
// matrices of one mesh having the same pattern, because they pair entries by position.
typedef Point3D<double> P;

void ExpectMatrix(const SquareMatrix<double, 3>& m, const double (&want)[3][3], double tolerance)
{
    // A tolerance of 0 makes EXPECT_NEAR demand equal values, although -0 still passes for 0.
    for (int r = 0; r < 3; r++)
        for (int c = 0; c < 3; c++) EXPECT_NEAR(m(r, c), want[r][c], tolerance) << "entry " << r << "," << c;
}

// The assembly as literally described: triplets in triangle order, a hash map from column to
// sum remembering first appearance, then a sort. The library replaces the map by a slot table.
std::vector<std::vector<MatrixEntry<double, int>>> ReferenceAssembly(const std::vector<P>& v,
                                                                      const std::vector<std::vector<int>>& polygons,
                                                                      ElementFunction f)
{
    // Each triangle appends nine contributions, three to each of its corner rows. They stay in
    // triangle order because floating-point addition depends on the order of the terms, and the
    // result is compared bitwise.
    std::vector<std::vector<std::pair<int, double>>> raw(v.size());
    for (const auto& p : polygons)
    {
        SquareMatrix<double, 3> e = f(v[p[0]], v[p[1]], v[p[2]]);
        for (int j = 0; j < 3; j++)
            for (int k = 0; k < 3; k++) raw[p[j]].push_back({p[k], e(j, k)});
    }
    std::vector<std::vector<MatrixEntry<double, int>>> rows(v.size());
    for (size_t r = 0; r < v.size(); r++)
    {
        // Maps a column to its slot in rows[r]. The slots are valid only until the row is sorted,
        // so the sort has to wait until every contribution is summed.
        std::unordered_map<int, size_t> position;
        for (const auto& [column, value] : raw[r])
        {
            auto it = position.find(column);
            if (it == position.end())
            {
                position[column] = rows[r].size();
                MatrixEntry<double, int> e;
                e.index = column;
                // The sum starts at +0 and then adds, so a lone contribution of -0 ends as +0. A
                // bitwise comparison would tell the two apart.
                e.value = 0.0;
                rows[r].push_back(e);
                it = position.find(column);
            }
            rows[r][it->second].value += value;
        }
        // Columns are unique within a row by now, so the unstable std::sort has only one possible
        // result.
        std::sort(rows[r].begin(), rows[r].end(),
                  [](const MatrixEntry<double, int>& a, const MatrixEntry<double, int>& b) { return a.index < b.index; });
    }
    return rows;
}

// Same columns in the same order and bitwise the same values.
void ExpectIdentical(const SparseMatrix<double, int>& a, const SparseMatrix<double, int>& b)
{
    // The counts are asserted before anything is indexed, so a mismatch stops here instead of
    // reading past the shorter matrix. ASSERT leaves only this helper; the calling test carries
    // on.
    ASSERT_EQ(a.rowCount, b.rowCount);
    for (size_t r = 0; r < a.rowCount; r++)
    {
        ASSERT_EQ(a.entryCounts[r], b.entryCounts[r]) << "row " << r;
        for (size_t k = 0; k < a.entryCounts[r]; k++)
        {
            ASSERT_EQ(a.rowEntries[r][k].index, b.rowEntries[r][k].index) << "row " << r;
            // Entries are packed into 12 bytes with the value at offset 4, so the doubles are
            // copied into aligned locals before their addresses are taken. Unlike ==, memcmp also
            // separates 0 from -0.
            double x = a.rowEntries[r][k].value, y = b.rowEntries[r][k].value;
            ASSERT_EQ(0, std::memcmp(&x, &y, sizeof x)) << "row " << r << " entry " << k << ": " << x << " vs " << y;
        }
    }
}
}  // namespace

TEST(ElementMatrices, RightTriangle)
{
    P p0(0, 0, 0), p1(1, 0, 0), p2(0, 1, 0);
    // An off-diagonal entry is -2 cot of the opposite angle: the legs face 45 degrees and give -2,
    // the hypotenuse faces 90 degrees and gives 0. The diagonal makes each row sum to zero, hence
    // 4, 2, 2.
    const double stiffness[3][3] = {{4, -2, -2}, {-2, 2, 0}, {-2, 0, 2}};
    ExpectMatrix(TriangleStiffnessMatrix(p0, p1, p2), stiffness, 0);
    // The area is 1/2, so the diagonal is area/6 = 1/12 and the rest area/12 = 1/24. The tolerance
    // of 1e-17 is below the spacing of doubles near 1/12 (about 1.4e-17), so the diagonal has to
    // match exactly.
    const double mass[3][3] = {{1. / 12, 1. / 24, 1. / 24}, {1. / 24, 1. / 12, 1. / 24}, {1. / 24, 1. / 24, 1. / 12}};
    ExpectMatrix(TriangleMassMatrix(p0, p1, p2), mass, 1e-17);
    // The two edges leaving p0 are orthonormal, so their dot products form the identity.
    SquareMatrix<double, 2> g = TriangleMetricTensor(p0, p1, p2);
    EXPECT_TRUE((g == SquareMatrix<double, 2>::Identity()));
}

TEST(ElementMatrices, EquilateralAtAnyScaleAndPlace)
{
    // All angles are 60 degrees with cot 60 = 1/sqrt(3), which gives -2/sqrt(3) off the diagonal
    // and twice that with opposite sign on it. Only angles enter, so one expected matrix serves
    // every scale.
    const double off = -2 / std::sqrt(3.0), on = 4 / std::sqrt(3.0);
    const double want[3][3] = {{on, off, off}, {off, on, off}, {off, off, on}};
    for (double scale : {1e-3, 1.0, 250.0})
    {
        // Tilted out of the coordinate planes and moved away from the origin.
        P u(1, 1, 0), w(-1, 1, 2);
        // u and w are orthogonal (-1 + 1 + 0 = 0). Once both have unit length, o, p1 and p2 span
        // an equilateral triangle with side `scale`.
        u /= P::Length(u);
        w /= P::Length(w);
        P o(3, -1, 7), p1 = o + u * scale, p2 = o + (u * 0.5 + w * (std::sqrt(3.0) / 2)) * scale;
        ExpectMatrix(TriangleStiffnessMatrix(o, p1, p2), want, 1e-12);
        SquareMatrix<double, 3> m = TriangleMassMatrix(o, p1, p2);
        const double area = std::sqrt(3.0) / 4 * scale * scale;
        // Each row of the mass matrix sums to a third of the area. The tolerance is relative to
        // the area, which runs from about 4.3e-7 to about 27063 over the three scales.
        for (int r = 0; r < 3; r++) EXPECT_NEAR(m(r, 0) + m(r, 1) + m(r, 2), area / 3, 1e-13 * area);
    }
}

TEST(ElementMatrices, ObtuseTriangleRowsSumToZeroAndMatchCotangents)
{
    // The obtuse angle is at p2, where the edge vectors have the dot product -0.15. Its cotangent
    // is negative, so s(0, 1) must come out positive.
    P p0(0.1, 0.2, -0.3), p1(2.0, 0.5, 0.1), p2(0.4, 0.9, 0.2);
    SquareMatrix<double, 3> s = TriangleStiffnessMatrix(p0, p1, p2);
    P corners[3] = {p0, p1, p2};
    for (int k = 0; k < 3; k++)
    {
        // i and j are the two corners other than k, so the angle at k faces the edge i-j. k = 0,
        // 1, 2 visits the pairs (1,2), (2,0), (0,1), each off-diagonal pair once.
        int i = (k + 1) % 3, j = (k + 2) % 3;
        P a = corners[i] - corners[k], b = corners[j] - corners[k];
        double angle = std::acos(P::Dot(a, b) / (P::Length(a) * P::Length(b)));
        EXPECT_NEAR(s(i, j), -2 / std::tan(angle), 1e-12);
        EXPECT_EQ(s(i, j), s(j, i));
    }
    for (int r = 0; r < 3; r++) EXPECT_NEAR(s(r, 0) + s(r, 1) + s(r, 2), 0, 1e-14);
}

TEST(Assembly, MatchesScipyOnSubdividedOctahedron)
{
    fixtures::Mesh mesh = flowtest::BumpyEllipsoid(2);
    std::vector<TriangleIndex> t = flowtest::Triangles(mesh);
    testutil::TempDir dir;
    flowtest::WriteTextMesh(dir / "mesh.txt", mesh.vertices, t);
    testutil::CommandResult r = testutil::RunPython("conformal/flow_oracle.py", {"assemble", dir / "mesh.txt"});
    // Stops before parsing if the script failed, and shows its stderr.
    ASSERT_EQ(r.status, 0) << r.err;
    std::vector<flowtest::Csr> reference = flowtest::ParseCsr(r.out);
    ASSERT_EQ(reference.size(), 2u);

    std::vector<std::vector<int>> polygons = flowtest::Polygons(t);
    // The order must follow the order in which the script prints its matrices, mass first and
    // stiffness second, because results are paired by position.
    ElementFunction functions[2] = {TriangleMassMatrix, TriangleStiffnessMatrix};
    for (int which = 0; which < 2; which++)
    {
        SCOPED_TRACE(reference[which].name);
        SparseMatrix<double, int> m = AssembleElementMatrix(mesh.vertices, polygons, functions[which]);
        const flowtest::Csr& c = reference[which];
        // indptr holds one more element than there are rows: row r occupies the positions
        // indptr[r] up to, but not including, indptr[r + 1].
        ASSERT_EQ(m.rowCount + 1, c.indptr.size());
        for (size_t row = 0; row < m.rowCount; row++)
        {
            ASSERT_EQ((long)m.entryCounts[row], c.indptr[row + 1] - c.indptr[row]) << "row " << row;
            for (size_t k = 0; k < m.entryCounts[row]; k++)
            {
                long at = c.indptr[row] + (long)k;
                ASSERT_EQ(m.rowEntries[row][k].index, c.indices[at]) << "row " << row;
                double got = m.rowEntries[row][k].value, want = c.data[at];
                // The tolerance is relative, only a few rounding steps wide, so an expected value
                // of 0 demands exactly 0.
                EXPECT_LE(std::fabs(got - want), 1e-15 * std::fabs(want)) << "row " << row << " col " << c.indices[at];
            }
        }
    }
}

TEST(Assembly, CubeKeepsExactZerosOfFaceDiagonalsAndSolverUpdatesThem)
{
    fixtures::Mesh cube = fixtures::Cube();
    std::vector<TriangleIndex> t = flowtest::Triangles(cube);
    std::vector<std::vector<int>> polygons = flowtest::Polygons(t);
    SparseMatrix<double, int> s = AssembleElementMatrix(cube.vertices, polygons, TriangleStiffnessMatrix);
    SparseMatrix<double, int> m = AssembleElementMatrix(cube.vertices, polygons, TriangleMassMatrix);
    // Every diagonal split of a face is opposite two right angles: cot 90 = 0, so the entry is an exact 0.
    int zeros = 0;
    for (const auto& quad : cube.polygons)
        for (auto [a, c] : {std::pair<int, int>(quad[0], quad[2]), std::pair<int, int>(quad[2], quad[0])})
        {
            // The split diagonal of the face, in both rows.
            const MatrixEntry<double, int>* begin = s.rowEntries[a];
            const MatrixEntry<double, int>* end = begin + s.entryCounts[a];
            // A structured binding cannot be captured by a lambda before C++20, hence the
            // init-capture that copies c into `column`.
            auto it = std::find_if(begin, end, [&, column = c](const MatrixEntry<double, int>& e) { return e.index == column; });
            ASSERT_NE(it, end) << "diagonal " << a << "-" << c << " left the pattern";
            EXPECT_EQ(it->value, 0.0);
            zeros++;
        }
    // Six faces with one split diagonal each, looked up in both of its rows.
    EXPECT_EQ(zeros, 12);
    for (size_t r = 0; r < s.rowCount; r++)
    {
        // fill below combines s and m entry by entry at the same k, which is only valid if both
        // have identical columns in every row.
        ASSERT_EQ(s.entryCounts[r], m.entryCounts[r]);
        for (size_t k = 0; k < s.entryCounts[r]; k++) ASSERT_EQ(s.rowEntries[r][k].index, m.rowEntries[r][k].index);
    }

    // A = M + 0.5 S: the solver is built on the pattern (zeros included) and updated twice
    // with new values on it; each solve must match a dense Cholesky solve.
    SparseMatrix<double, int> a;
    a.Resize(s.rowCount);
    for (size_t r = 0; r < s.rowCount; r++) a.SetRowSize(r, s.entryCounts[r]);
    // Writes A = M + h S into the rows sized above. Indices are rewritten with the same columns
    // each time, so only the values change between calls.
    auto fill = [&](double h) {
        for (size_t r = 0; r < s.rowCount; r++)
            for (size_t k = 0; k < s.entryCounts[r]; k++)
            {
                a.rowEntries[r][k].index = s.rowEntries[r][k].index;
                a.rowEntries[r][k].value = s.rowEntries[r][k].value * h + m.rowEntries[r][k].value;
            }
    };
    // With h = 0 the solver is first built on the mass matrix alone; the loop then replaces its
    // values.
    fill(0.0);
    EigenSolverCholeskyLLt<double> solver(a);
    for (double h : {0.5, 2.0})
    {
        fill(h);
        solver.update(a);
        Eigen::MatrixXd dense = Eigen::MatrixXd::Zero(8, 8);
        for (size_t r = 0; r < 8; r++)
            for (size_t k = 0; k < a.entryCounts[r]; k++) dense(r, a.rowEntries[r][k].index) = a.rowEntries[r][k].value;
        Eigen::VectorXd b(8);
        b << 1, -2, 3, 0.5, -1, 4, 2, -3;
        // The dense Cholesky solve needs a symmetric positive definite matrix, which a mass matrix
        // plus a positive multiple of the semidefinite stiffness matrix is.
        Eigen::VectorXd want = dense.llt().solve(b);
        std::vector<double> x(8);
        solver.solve(b.data(), x.data());
        for (int i = 0; i < 8; i++) EXPECT_NEAR(x[i], want[i], 1e-12) << "h " << h << " i " << i;
    }
}

TEST(Assembly, SlotMergeAndScatterAreBitIdenticalToTheHashMapMerge)
{
    // Triangles in a shuffled order so that first appearance differs from column order.
    fixtures::Mesh mesh = flowtest::BumpyEllipsoid(3);
    std::vector<TriangleIndex> t = flowtest::Triangles(mesh);
    // A chain of swaps always yields a permutation, so no triangle is lost or doubled whatever the
    // size. The order is the same on each run.
    for (size_t i = 0; i < t.size(); i++) std::swap(t[i], t[(i * 7919) % t.size()]);
    std::vector<std::vector<int>> polygons = flowtest::Polygons(t);
    for (ElementFunction f : {ElementFunction(TriangleMassMatrix), ElementFunction(TriangleStiffnessMatrix)})
    {
        SparseMatrix<double, int> m = AssembleElementMatrix(mesh.vertices, polygons, f);
        auto reference = ReferenceAssembly(mesh.vertices, polygons, f);
        SparseMatrix<double, int> expected;
        expected.Resize(reference.size());
        for (size_t r = 0; r < reference.size(); r++)
        {
            // The row has to be sized before the copy, which writes straight into its array.
            expected.SetRowSize(r, reference[r].size());
            std::copy(reference[r].begin(), reference[r].end(), expected.rowEntries[r]);
        }
        ExpectIdentical(m, expected);

        // The scatter refills a matrix of the same pattern holding other values.
        ElementScatter scatter(m, polygons);
        SparseMatrix<double, int> scattered = AssembleElementMatrix(mesh.vertices, polygons, TriangleStiffnessMatrix);
        // The filler value makes leftovers visible: a slot that is skipped, or added to without
        // being reset, cannot match m.
        for (size_t r = 0; r < scattered.rowCount; r++)
            for (size_t k = 0; k < scattered.entryCounts[r]; k++) scattered.rowEntries[r][k].value = 12345.0;
        if (f == ElementFunction(TriangleMassMatrix)) scatter.AssembleMass(mesh.vertices, polygons, scattered);
        else scatter.Assemble(mesh.vertices, polygons, f, scattered);
        ExpectIdentical(scattered, m);
    }
}

TEST(Assembly, IsolatedVertexGetsEmptyRowAndSingleTriangleSums)
{
    std::vector<P> v = {{0, 0, 0}, {2, 0, 0}, {9, 9, 9}, {0, 1, 0}};
    // Vertex 2 is in no triangle. The triangle 0, 1, 3 has legs 2 and 1 and so area 1, which makes
    // each mass row sum to 1/3.
    std::vector<std::vector<int>> polygons = {{0, 1, 3}};
    SparseMatrix<double, int> m = AssembleElementMatrix(v, polygons, TriangleMassMatrix);
    SparseMatrix<double, int> s = AssembleElementMatrix(v, polygons, TriangleStiffnessMatrix);
    ASSERT_EQ(m.rowCount, 4u);
    EXPECT_EQ(m.entryCounts[2], 0u);
    EXPECT_EQ(m.RowBegin(2), m.RowEnd(2));
    for (int r : {0, 1, 3})
    {
        ASSERT_EQ(m.entryCounts[r], 3u);
        double mass = 0, stiff = 0;
        for (int k = 0; k < 3; k++)
        {
            EXPECT_EQ(m.rowEntries[r][k].index, std::vector<int>({0, 1, 3})[k]);
            mass += m.rowEntries[r][k].value;
            stiff += s.rowEntries[r][k].value;
        }
        EXPECT_NEAR(mass, 1.0 / 3, 1e-15);
        EXPECT_NEAR(stiff, 0.0, 1e-15);
    }
}

TEST(Assembly, SharedEdgeSumsBothTriangles)
{
    // Two right isosceles triangles sharing the leg 0-2, opposite a 45 degree angle in both:
    // each contributes -2 cot 45 = -2.
    std::vector<P> v = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {-1, 0, 0}};
    SparseMatrix<double, int> s = AssembleElementMatrix(v, {{0, 1, 2}, {0, 2, 3}}, TriangleStiffnessMatrix);
    ASSERT_EQ(s.entryCounts[0], 4u);
    // Vertex 0 meets all four vertices, so its row holds columns 0 to 3 and column 2 is at
    // position 2. Row 2 is also full, with column 0 in front.
    EXPECT_EQ(s.rowEntries[0][2].index, 2);
    EXPECT_EQ(s.rowEntries[0][2].value, -4.0);
    ASSERT_EQ(s.entryCounts[2], 4u);
    EXPECT_EQ(s.rowEntries[2][0].index, 0);
    EXPECT_EQ(s.rowEntries[2][0].value, -4.0);
}

TEST(Assembly, BucketsNeverExceedTheProcessorCount)
{
    // The thread setting outlives this test, so it is restored at the end. The checks in between
    // are EXPECT, which lets a failure still reach the restore.
    const int saved = omp_get_max_threads();
    omp_set_num_threads(1 << 30);
    EXPECT_LE(AssemblyBucketCount(), omp_get_num_procs());
    std::vector<P> v = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
    // Assembly also has to work with a single triangle while the requested thread count is still
    // huge.
    SparseMatrix<double, int> m = AssembleElementMatrix(v, {{0, 1, 2}}, TriangleMassMatrix);
    EXPECT_EQ(m.entryCounts[0], 3u);
    omp_set_num_threads(1);
    EXPECT_EQ(AssemblyBucketCount(), 1);
    omp_set_num_threads(saved);
}
