// The spectrum of a fine sphere against l(l+1) and against scipy on the same matrices, the
// eigenvectors' normalisation, the heat kernel signature, and the spectrum file reader.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <sstream>

#include "spectral/FEM.h"
#include "spectral/Spectrum.h"
#include "support/MeshFixtures.h"
#include "support/RegularInverseSpectrum.h"
#include "support/TestUtil.h"

namespace
{
typedef Point3D<double> P;

// Takes the first three corners of each polygon, so it suits triangle meshes only; further corners
// would be dropped.
std::vector<TriangleIndex> Triangles(const fixtures::Mesh& m)
{
    std::vector<TriangleIndex> t;
    for (const auto& p : m.polygons) t.push_back(TriangleIndex(p[0], p[1], p[2]));
    return t;
}

// The inner product of a and b weighted by M. Each stored entry counts once, so a symmetric matrix
// must store both halves. Both vectors need a value for each row and column that M uses.
double MassProduct(const SparseMatrix<double, int>& M, const std::vector<double>& a, const std::vector<double>& b)
{
    double s = 0;
    for (size_t r = 0; r < M.rowCount; r++)
        for (size_t i = 0; i < M.entryCounts[r]; i++) s += a[r] * M.rowEntries[r][i].value * b[M.rowEntries[r][i].index];
    return s;
}

// 25 pairs are the complete eigenspaces l = 0 to 4.
const int Pairs = 25;

// The parameter is passed on as the lump argument: true asks for the lumped mass matrix, false for
// the full one.
class SphereSpectrum : public ::testing::TestWithParam<bool>
{
};

TEST_P(SphereSpectrum, FineSphereHasTheAnalyticEigenvalues)
{
    // 2562 vertices on the unit sphere, scaled to area 1: eigenvalues 4 pi l(l+1), each 2l+1 times.
    const fixtures::Mesh sphere = fixtures::Icosphere(4);
    Spectrum<double> spectrum;
    testing::internal::CaptureStderr();
    spectrum.set(sphere.vertices, Triangles(sphere), Pairs, 100.0, GetParam());
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");  // every pair passes the check after the solve
    ASSERT_EQ(spectrum.eigenvalues.size(), (size_t)Pairs);
    // The constant function has eigenvalue zero, so the tolerance is absolute; one relative to the
    // exact value would be zero.
    EXPECT_NEAR(spectrum.eigenvalues[0], 0, 1e-7);
    // h runs on across the eigenspaces: l = 1 takes pairs 1 to 3, l = 2 takes 4 to 8, l = 3 takes
    // 9 to 15 and l = 4 takes 16 to 24.
    for (int l = 1, h = 1; l <= 4; l++)
        for (int m = 0; m < 2 * l + 1; m++, h++)
        {
            // For l = 1 this is 8 pi, about 25.13, so the one percent allowed for the mesh being
            // only an approximation of the sphere is about 0.25.
            const double exact = 4 * M_PI * l * (l + 1);
            EXPECT_NEAR(spectrum.eigenvalues[h], exact, 0.01 * exact) << "l " << l << " pair " << h;
        }
    // The slack lets equal eigenvalues of one eigenspace come out in either order after rounding.
    for (int h = 1; h < Pairs; h++) EXPECT_LE(spectrum.eigenvalues[h - 1], spectrum.eigenvalues[h] + 1e-9);
}

TEST_P(SphereSpectrum, ScipyEigenvaluesAndNormalisedEigenvectors)
{
    const bool lump = GetParam();
    const fixtures::Mesh sphere = fixtures::Ellipsoid(3, 1.0, 0.8, 0.6);
    const std::vector<TriangleIndex> t = Triangles(sphere);
    Spectrum<double> spectrum;
    spectrum.set(sphere.vertices, t, Pairs, 100.0, lump);
    ASSERT_EQ(spectrum.eigenvalues.size(), (size_t)Pairs);
    ASSERT_EQ(spectrum.eigenvectors.size(), (size_t)Pairs);

    // The same matrices through scipy.
    FEM::MetricMesh mesh(t.data(), t.size());
    mesh.SetMetricFromPositions(sphere.vertices.data(), false);
    // Scaling comes before the matrices are built, so that they describe the same unit-area
    // surface as the spectrum. Eigenvalues change with the area, and without this step the
    // comparison would fail.
    mesh.ScaleToArea(1.0);
    const SparseMatrix<double, int> M = mesh.GetMassMatrix(lump), S = mesh.GetStiffnessMatrix();
    testutil::TempDir dir;
    std::ostringstream text;
    // Seventeen significant digits carry a double through text unchanged, so scipy works on
    // exactly these matrices.
    text.precision(17);
    // Both matrices go into one file, one entry per line, with a leading M or S to tell them
    // apart. The tag is chosen by comparing addresses.
    for (const auto* named : {&M, &S})
        for (size_t r = 0; r < named->rowCount; r++)
            for (size_t i = 0; i < named->entryCounts[r]; i++)
                text << (named == &M ? "M " : "S ") << r << " " << named->rowEntries[r][i].index << " "
                     << named->rowEntries[r][i].value << "\n";
    testutil::WriteFile(dir / "matrices.txt", text.str());
    const testutil::CommandResult oracle =
        testutil::RunPython("spectral/spectrum_oracle.py", {dir / "matrices.txt", std::to_string(Pairs)});
    // A failed script stops the test here and shows its error output, before its results are
    // parsed.
    ASSERT_EQ(oracle.status, 0) << oracle.err;
    std::istringstream values(oracle.out);
    for (int h = 0; h < Pairs; h++)
    {
        double expected = 0;
        ASSERT_TRUE(values >> expected);
        // The added 1 makes the tolerance absolute near the zero eigenvalue and relative for large
        // ones.
        EXPECT_NEAR(spectrum.eigenvalues[h], expected, 1e-8 * (1 + std::fabs(expected))) << h;
    }

    // M-orthonormal eigenvectors that satisfy S phi = lambda M phi; the first is constant +-1.
    for (int a = 0; a < Pairs; a += 6)
        for (int b = a; b < Pairs; b += 5)
            EXPECT_NEAR(MassProduct(M, spectrum.eigenvectors[a], spectrum.eigenvectors[b]), a == b ? 1 : 0, 1e-8);
    // The total mass is the area, 1, so a constant c of unit norm has c * c = 1. The solver may
    // return either sign, and the first component tells which.
    const double sign = spectrum.eigenvectors[0][0] > 0 ? 1 : -1;
    for (double v : spectrum.eigenvectors[0]) EXPECT_NEAR(v * sign, 1, 1e-8);
    for (int h : {3, 17, 24})
    {
        std::vector<double> Sphi(M.rowCount), Mphi(M.rowCount);
        S.Multiply(spectrum.eigenvectors[h].data(), Sphi.data());
        M.Multiply(spectrum.eigenvectors[h].data(), Mphi.data());
        // The largest component of S phi - lambda M phi is measured against the largest component
        // of S phi. Pair 0 would not suit this test, because its S phi is itself close to zero.
        double residual = 0, scale = 0;
        for (size_t i = 0; i < M.rowCount; i++)
        {
            residual = std::max(residual, std::fabs(Sphi[i] - spectrum.eigenvalues[h] * Mphi[i]));
            scale = std::max(scale, std::fabs(Sphi[i]));
        }
        EXPECT_LT(residual, 1e-8 * scale) << h;
    }
}

// Shift-invert against the regular-inverse mode on simplicial factorisations, on a lumpy
// ellipsoid whose eigenvalues are all simple: the same eigenvalues, eigenvectors (up to
// sign) and heat kernel signatures.
TEST_P(SphereSpectrum, ShiftInvertAgreesWithTheRegularInverseMode)
{
    const bool lump = GetParam();
    fixtures::Mesh mesh = fixtures::Ellipsoid(3, 1.0, 0.8, 0.6);
    // Scales each vertex by a factor between 0.9 and 1.1 to break the ellipsoid's mirror
    // symmetries. In a repeated eigenspace two solvers could return different bases, and matching
    // vectors up to sign would fail.
    for (P& v : mesh.vertices) v = v * (1 + 0.1 * std::sin(3 * v[0] + 1) * std::cos(2 * v[1]) * std::sin(5 * v[2]));
    const std::vector<TriangleIndex> t = Triangles(mesh);
    const unsigned int pairs = 30;
    const double offset = 100.0;
    Spectrum<double> spectrum;
    spectrum.set(mesh.vertices, t, pairs, offset, lump);

    SparseMatrix<double, int> M, A;
    // Fills M and A for the same offset that is given to the solve below. The two must agree, or
    // the eigenvalues that come back would be shifted.
    reference::ShiftedMatrices(mesh.vertices, t, offset, lump, M, A);
    reference::RegularInverseOperator op(A);
    reference::RegularInverseBOperator bop(M);
    const reference::SpectrumResult expected = reference::RegularInverseSolve(op, bop, pairs, offset);
    ASSERT_EQ(spectrum.eigenvalues.size(), expected.eigenvalues.size());
    for (size_t h = 0; h < pairs; h++)
    {
        // Relative above 1 and absolute below it, since the first eigenvalue is close to zero.
        EXPECT_NEAR(spectrum.eigenvalues[h], expected.eigenvalues[h], 1e-10 * std::max(1.0, expected.eigenvalues[h])) << h;
        const std::vector<double>& phi = spectrum.eigenvectors[h];
        const std::vector<double>& want = expected.eigenvectors[h];
        // For two unit vectors of the same eigenpair this product is close to 1 or -1, so its sign
        // tells whether one has to be flipped before comparing.
        const double sign = MassProduct(M, phi, want) > 0 ? 1 : -1;
        double worst = 0;
        for (size_t i = 0; i < phi.size(); i++) worst = std::max(worst, std::fabs(phi[i] - sign * want[i]));
        EXPECT_LT(worst, 1e-7) << h;
    }
    for (double time : {1.0, 0.1, 0.01})
    {
        // Declared inside the loop because hks adds to a signal that already has values; reusing
        // it would mix the three times.
        std::vector<double> signal;
        spectrum.hks(time, signal);
        for (size_t v = 0; v < signal.size(); v++)
        {
            double s = 0;
            // Each eigenvector enters squared, so its sign does not matter here. The times shift
            // the weight between pairs: an eigenvalue of 25 counts with about 1e-11 at time 1, but
            // with about 0.78 at time 0.01.
            for (size_t j = 0; j < pairs; j++)
                s += std::exp(-time * expected.eigenvalues[j]) * expected.eigenvectors[j][v] * expected.eigenvectors[j][v];
            EXPECT_NEAR(signal[v], s, 1e-9 * s) << time << " " << v;
        }
    }
}

TEST_P(SphereSpectrum, ReversedFacesLeaveTheSpectrumUnchanged)
{
    // The same surface with every tenth face turned over: the Laplacian does not depend on
    // the faces' orientation.
    const fixtures::Mesh sphere = fixtures::Icosphere(3);
    const std::vector<TriangleIndex> original = Triangles(sphere);
    std::vector<TriangleIndex> mixed = original;
    // Swapping two corners reverses a face's orientation and leaves its vertices and shape alone.
    for (size_t t = 0; t < mixed.size(); t += 10) std::swap(mixed[t][1], mixed[t][2]);
    Spectrum<double> a, b;
    a.set(sphere.vertices, original, 9, 100.0, GetParam());
    testing::internal::CaptureStderr();
    b.set(sphere.vertices, mixed, 9, 100.0, GetParam());
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    ASSERT_EQ(b.eigenvalues.size(), 9u);
    for (int h = 0; h < 9; h++) EXPECT_NEAR(b.eigenvalues[h], a.eigenvalues[h], 1e-10 * (1 + a.eigenvalues[h])) << h;
    // Ties the result to the analytic value 8 pi, about 25.13, within two percent. The comparison
    // above would also pass if both spectra were wrong in the same way.
    EXPECT_NEAR(b.eigenvalues[1], 4 * M_PI * 2, 0.02 * 4 * M_PI * 2);
}

TEST_P(SphereSpectrum, LargeOffsetIsEitherRightOrWarnedOf)
{
    // An offset far above the eigenvalues blurs the solver's view of them; whatever it then
    // returns must match the spectrum at the default offset or come with a warning. At 1e8
    // lambda = 1 / nu - offset has lost the digits that the check asks for.
    const fixtures::Mesh sphere = fixtures::Icosphere(3);
    Spectrum<double> reference;
    reference.set(sphere.vertices, Triangles(sphere), 20, 100.0, GetParam());
    for (const double offset : {1e6, 1e8})
    {
        Spectrum<double> large;
        testing::internal::CaptureStderr();
        large.set(sphere.vertices, Triangles(sphere), 20, offset, GetParam());
        const std::string warnings = testing::internal::GetCapturedStderr();
        bool same = large.eigenvalues.size() == reference.eigenvalues.size();
        for (size_t h = 0; same && h < reference.eigenvalues.size(); h++)
            same = std::fabs(large.eigenvalues[h] - reference.eigenvalues[h]) <= 1e-6 * (1 + reference.eigenvalues[h]);
        if (!same)
        {
            EXPECT_NE(warnings.find("[WARNING] Eigenpair "), std::string::npos)
                << "a wrong spectrum passed silently at offset " << offset;
        }
    }
}

TEST_P(SphereSpectrum, SoundRunsOfOrdinaryMeshesPrintNoWarning)
{
    // The check after the solve agrees with the solver: spheres, an elongated ellipsoid of
    // revolution, a flat-subdivided octahedron and a lumpy shape, at dimensions that cut
    // multiplets and that close them.
    fixtures::Mesh lumpy = fixtures::Icosphere(3);
    for (P& v : lumpy.vertices) v = v * (1 + 0.2 * std::sin(3 * v[0] + 1) * std::cos(2 * v[1]) * std::sin(5 * v[2]));
    const struct
    {
        const char* name;
        fixtures::Mesh mesh;
    } meshes[] = {{"icosphere", fixtures::Icosphere(3)},
                  {"ellipsoid", fixtures::Ellipsoid(3, 1.0, 1.0, 4.0)},
                  {"flat octahedron", fixtures::FlatOctahedron(4)},
                  {"lumpy", lumpy}};
    for (const auto& m : meshes)
        for (const unsigned int dimension : {10u, 16u, 50u})
        {
            Spectrum<double> spectrum;
            testing::internal::CaptureStderr();
            spectrum.set(m.mesh.vertices, Triangles(m.mesh), dimension, 100.0, GetParam());
            EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << m.name << " " << dimension;
            EXPECT_EQ(spectrum.eigenvalues.size(), dimension) << m.name;
        }
}

// Runs each of the TEST_P bodies above twice, first with the full mass matrix and then with the
// lumped one.
INSTANTIATE_TEST_SUITE_P(FullAndLumpedMass, SphereSpectrum, ::testing::Values(false, true));

TEST(CheckEigenpairs, NamesEveryPairThatFails)
{
    const fixtures::Mesh sphere = fixtures::Icosphere(2);
    const std::vector<TriangleIndex> t = Triangles(sphere);
    Spectrum<double> spectrum;
    spectrum.set(sphere.vertices, t, 9, 100.0, false);
    // Rebuilds the matrices that the computed pairs belong to, with the same positions and unit
    // area, so that the check can be called directly on altered pairs.
    FEM::MetricMesh mesh(t.data(), t.size());
    mesh.SetMetricFromPositions(sphere.vertices.data(), false);
    mesh.ScaleToArea(1.0);
    const SparseMatrix<double, int> M = mesh.GetMassMatrix(false), S = mesh.GetStiffnessMatrix();
    // Pairs 1-3 are l = 1, pairs 4-8 are l = 2.
    typedef std::function<void(std::vector<double>&, std::vector<std::vector<double>>&)> Spoil;
    // Each case spoils one thing in a good spectrum. The two eigenvalue errors bracket the
    // tolerance: 1e-12 must pass and 1e-6 must not. The zero vector satisfies S phi = lambda M phi
    // exactly, so a plain residual could not reject it.
    const struct
    {
        const char* what;
        Spoil spoil;
        std::string warnings;  // the start of the only line, or "" for none
    } cases[] = {
        {"as computed", [](std::vector<double>&, std::vector<std::vector<double>>&) {}, ""},
        {"eigenvalue off by 1e-12", [](std::vector<double>& l, std::vector<std::vector<double>>&) { l[8] *= 1 + 1e-12; },
         ""},
        {"eigenvalue off by 1e-6", [](std::vector<double>& l, std::vector<std::vector<double>>&) { l[8] *= 1 + 1e-6; },
         "[WARNING] Eigenpair 8 is not converged: eigenvalue "},
        {"another eigenspace mixed in",
         [](std::vector<double>&, std::vector<std::vector<double>>& phi) {
             // Pair 2 has an eigenvalue near 25 and pair 6 one near 75. Adding 1e-4 of the latter
             // leaves a residual of about 1e-4 * 50 = 5e-3 times M phi[6], while phi[2] barely
             // changes.
             for (size_t i = 0; i < phi[2].size(); i++) phi[2][i] += 1e-4 * phi[6][i];
         },
         "[WARNING] Eigenpair 2 is not converged: eigenvalue "},
        {"zero eigenvector",
         [](std::vector<double>&, std::vector<std::vector<double>>& phi) { phi[1].assign(phi[1].size(), 0.0); },
         "[WARNING] Eigenpair 1 is not converged: eigenvalue "},
        {"pairs swapped",
         [](std::vector<double>& l, std::vector<std::vector<double>>& phi) {
             // The value and the vector move together, so both remain true eigenpairs and only the
             // order is broken. Pair 3 is now near 75 and pair 4 near 25, and the later one is
             // reported.
             std::swap(l[3], l[4]);
             std::swap(phi[3], phi[4]);
         },
         "[WARNING] Eigenpair 4 is out of order: eigenvalue "},
        {"eigenvector not finite",
         [](std::vector<double>&, std::vector<std::vector<double>>& phi) { phi[7][10] = std::nan(""); },
         "[WARNING] Eigenpair 7 is not finite\n"},
        {"eigenvalue not finite",
         [](std::vector<double>& l, std::vector<std::vector<double>>&) { l[0] = INFINITY; },
         "[WARNING] Eigenpair 0 is not finite\n"},
    };
    for (const auto& c : cases)
    {
        // Fresh copies for each case, so that damage from one does not reach the next.
        std::vector<double> values = spectrum.eigenvalues;
        std::vector<std::vector<double>> vectors = spectrum.eigenvectors;
        c.spoil(values, vectors);
        // S itself with no shift: an independent form of the check's A = S + shift M.
        const std::string got = CheckEigenpairs(S, M, 0.0, values, vectors);
        if (c.warnings.empty()) EXPECT_EQ(got, "") << c.what;
        else
        {
            // Only the start of the text is compared, which leaves the printed numbers after it
            // free.
            EXPECT_EQ(got.compare(0, c.warnings.size(), c.warnings), 0) << c.what << ": " << got;
            // Exactly one line, so the damage to one pair must not bring warnings about others.
            EXPECT_EQ(std::count(got.begin(), got.end(), '\n'), 1) << c.what << ": " << got;
        }
    }
}

TEST(Spectrum, UnreachedVerticesGetZeroEntriesAndSignature)
{
    fixtures::Mesh sphere = fixtures::Icosphere(2);
    // Taken before the two extra vertices are added, so n and n + 1 are their indices.
    const size_t n = sphere.vertices.size();
    // Added at the end, above every corner index, where unused vertices are accepted. An unused
    // vertex below the largest corner is an error, as the next test shows.
    sphere.vertices.push_back({5, 5, 5});
    sphere.vertices.push_back({6, 6, 6});
    Spectrum<double> spectrum;
    spectrum.set(sphere.vertices, Triangles(sphere), 9, 100.0, true);
    for (const auto& phi : spectrum.eigenvectors)
    {
        ASSERT_EQ(phi.size(), n + 2);
        EXPECT_EQ(phi[n], 0);
        EXPECT_EQ(phi[n + 1], 0);
    }
    // At t = 0 the signature is the sum of squares; a signal already present is added to.
    std::vector<double> signal(3, 1.0);
    // At time zero each exponential weight is 1. The signal starts with three values and must grow
    // to one per vertex, with the new places counting from zero.
    spectrum.hks(0.0, signal);
    ASSERT_EQ(signal.size(), n + 2);
    for (size_t v = 0; v < n + 2; v++)
    {
        // The first three vertices had 1.0 in the signal before the call.
        double s = v < 3 ? 1.0 : 0.0;
        for (const auto& phi : spectrum.eigenvectors) s += phi[v] * phi[v];
        EXPECT_DOUBLE_EQ(signal[v], s);
    }
    EXPECT_EQ(signal[n], 0);
}

TEST(Spectrum, VertexBelowTheLargestThatNoTriangleUsesIsFatal)
{
    fixtures::Mesh m = fixtures::Icosphere(1);
    std::vector<TriangleIndex> t = Triangles(m);
    for (auto& tri : t)
        for (int j = 0; j < 3; j++) tri[j] += 1;  // vertex 0 is left out
    // Each corner index went up by one, so a vertex put in front makes the triangles refer to
    // their old positions again. The surface is intact and the unused vertex is the only problem.
    m.vertices.insert(m.vertices.begin(), P(0, 0, 0));
    Spectrum<double> spectrum;
    EXPECT_EXIT(spectrum.set(m.vertices, t, 4, 100.0, false), ::testing::ExitedWithCode(1),
                "^\\[ERROR\\] Spectrum::set: Cannot compute the spectrum of this mesh: vertex 0 lies in no triangle\n$");
}

TEST(Spectrum, CornerOutsideThePositionsIsFatal)
{
    const fixtures::Mesh m = fixtures::Octahedron();
    std::vector<TriangleIndex> t = Triangles(m);
    // The octahedron has vertices 0 to 5 and faces 0 to 7, so this puts the first invalid index
    // into the last face, as the message reports.
    t.back()[1] = 6;
    Spectrum<double> spectrum;
    EXPECT_EXIT(spectrum.set(m.vertices, t, 2, 100.0, false), ::testing::ExitedWithCode(1),
                "^\\[ERROR\\] Spectrum::set: Cannot compute the spectrum of this mesh: triangle 7 refers to vertex 6, "
                "outside \\[0, 6\\)\n$");
}

TEST(CheckSignature, NamesTheTimeScaleAndTheEigenvalueOfAnOverflow)
{
    Spectrum<double> s;
    s.eigenvalues = {0.0, -1e4, 5.0};
    s.eigenvectors = {{1, 1, 1}, {0, 0.5, 2}, {1, 2, 3}};
    // exp(500) is finite, exp(1000) is not; at vertex 0 the term is inf * 0, not a number.
    const struct
    {
        double t;
        std::string start, end;  // of the message, "" for none
    } cases[] = {
        {0.05, "", ""},
        {0.1, "[ERROR] The heat kernel signature at time scale 0.1 is not finite at vertex 0 (",
         "nan): eigenvalue 1 (-10000) gives exp(-t lambda) = inf\n"},
        {1.0, "[ERROR] The heat kernel signature at time scale 1 is not finite at vertex 0 (",
         "nan): eigenvalue 1 (-10000) gives exp(-t lambda) = inf\n"},
    };
    for (const auto& c : cases)
    {
        std::vector<double> signal;
        s.hks(c.t, signal);
        const std::string got = CheckSignature(s, c.t, signal);
        if (c.start.empty()) EXPECT_EQ(got, "") << c.t;
        else
        {
            EXPECT_EQ(got.compare(0, c.start.size(), c.start), 0) << got;
            ASSERT_GE(got.size(), c.end.size());
            EXPECT_EQ(got.substr(got.size() - c.end.size()), c.end) << got;
        }
    }
    // Finite terms whose sum overflows: the term that tips it over is named.
    s.eigenvalues = {-700.0, -700.0};
    s.eigenvectors = {{100}, {100}};  // each term 1.01e308, their sum beyond the largest double
    std::vector<double> signal;
    s.hks(1.0, signal);
    const std::string got = CheckSignature(s, 1.0, signal);
    EXPECT_NE(got.find("at vertex 0 (inf): eigenvalue 1 (-700)"), std::string::npos) << got;
}

TEST(Spectrum, TooFewVerticesForTheDimensionRaises)
{
    const fixtures::Mesh m = fixtures::Octahedron();
    Spectrum<double> spectrum;
    // Six vertices are too few for four pairs. This is reported by an exception and not by ending
    // the program, so the call can run in the test process.
    EXPECT_THROW(spectrum.set(m.vertices, Triangles(m), 4, 100.0, false), std::invalid_argument);
    // Asking for no pairs is refused in the same way.
    EXPECT_THROW(spectrum.set(m.vertices, Triangles(m), 0, 100.0, false), std::invalid_argument);
}

// A spectrum file: header, then the given raw value bytes.
std::string SpectrumBytes(int64_t tag, int32_t T, uint32_t N, uint32_t D, const std::string& values)
{
    // The fields are appended one by one as raw bytes in the machine's own order, so there is no
    // padding. The header takes 8 + 4 + 4 + 4 = 20 bytes: the type size starts at byte 8, the
    // count at 12 and the dimension at 16. The tests for short files cut within these fields.
    std::string s((const char*)&tag, 8);
    s.append((const char*)&T, 4);
    s.append((const char*)&N, 4);
    s.append((const char*)&D, 4);
    return s + values;
}

template <class V>
std::string Values(const std::vector<V>& v)
{
    // Copies the memory of the elements as it is, so V must be a plain type such as float or
    // double.
    return std::string((const char*)v.data(), v.size() * sizeof(V));
}

TEST(SpectrumRead, LoadsDoublesAndConvertsFloats)
{
    testutil::TempDir dir;
    // The N eigenvalues come first, then N eigenvectors of D values each: here 2 + 2 * 3 = 8
    // numbers.
    const std::vector<double> d = {0.0, 2.5, 1, 2, 3, -1, -2, -3};
    testutil::WriteFile(dir / "d.bin", SpectrumBytes(8217, 8, 2, 3, Values(d)));
    Spectrum<double> s;
    testing::internal::CaptureStderr();
    s.read(dir / "d.bin");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(s.eigenvalues, (std::vector<double>{0.0, 2.5}));
    EXPECT_EQ(s.eigenvectors, (std::vector<std::vector<double>>{{1, 2, 3}, {-1, -2, -3}}));

    // 0.5 and 0.25 are exact as floats but 0.1f is not, so the expected value below is the widened
    // float and not the double 0.1.
    const std::vector<float> f = {0.5f, 0.1f, 0.25f};
    testutil::WriteFile(dir / "f.bin", SpectrumBytes(8217, 4, 1, 2, Values(f)));
    testing::internal::CaptureStderr();
    // Reads into the object that still has the two pairs of the first file; they must be replaced,
    // not added to.
    s.read(dir / "f.bin");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "[WARNING] Types sizes don't match: 4 != 8\n");
    EXPECT_EQ(s.eigenvalues, (std::vector<double>{0.5}));
    EXPECT_EQ(s.eigenvectors, (std::vector<std::vector<double>>{{(double)0.1f, 0.25}}));

    // No eigenpairs: an unknown type size only warns, and a dimension of 2^32 - 1 allocates nothing.
    const struct
    {
        int32_t T;
        uint32_t D;
        const char* warning;
    } empty[] = {{2, 7, "[WARNING] Types sizes don't match: 2 != 8\n"}, {8, 0xFFFFFFFFu, ""}};
    for (const auto& e : empty)
    {
        // A header with nothing after it, which is a complete file when the count is zero.
        testutil::WriteFile(dir / "e.bin", SpectrumBytes(8217, e.T, 0, e.D, ""));
        testing::internal::CaptureStderr();
        s.read(dir / "e.bin");
        EXPECT_EQ(testing::internal::GetCapturedStderr(), e.warning);
        // On the first pass s still has the pair from the float file, so this also checks that
        // reading clears it.
        EXPECT_TRUE(s.eigenvalues.empty());
        EXPECT_TRUE(s.eigenvectors.empty());
        std::vector<double> signal(2, 1.0);
        s.hks(1.0, signal);  // nothing to add, and no first eigenvector to index
        EXPECT_EQ(signal, (std::vector<double>{1.0, 1.0}));
    }
}

TEST(SpectrumRead, MalformedFilesAreRefusedWithoutHugeAllocations)
{
    testutil::TempDir dir;
    // 64 zero bytes, enough for eight doubles or sixteen floats. The cases take all or part of it
    // as their data.
    const std::string eight(8 * 8, '\0');
    const struct
    {
        // Also the name of the file written for the case, which is why the patterns for the
        // messages that quote the path end in it.
        const char* name;
        // In hugeBoth, 2^31 vectors of 2^31 floats take 2^64 bytes, which wraps to zero in 64-bit
        // arithmetic, so a size check by plain multiplication would be fooled. In truncated, the
        // header asks for 2 + 2 * 3 = 8 doubles and seven follow. In typeTwo, all the claimed
        // bytes are there, so the refusal is about the type size and not the length.
        std::string bytes;
        // A regular expression for the error output. The sign before nan is optional because
        // printing may or may not show it.
        const char* message;
    } cases[] = {
        {"empty", "", "^\\[ERROR\\] Failed to read magic number"
         ": .*/empty: the file ends before the data its header claims\n"},
        {"tag", SpectrumBytes(8216, 8, 1, 1, eight), "^\\[ERROR\\] Bad magic number: .*/tag\n"},
        {"type", SpectrumBytes(8217, 8, 1, 1, "").substr(0, 10), "^\\[ERROR\\] Failed to read type size"
         ": .*/type: the file ends before the data its header claims\n"},
        {"count", SpectrumBytes(8217, 8, 1, 1, "").substr(0, 14), "^\\[ERROR\\] Failed to read number of values"
         ": .*/count: the file ends before the data its header claims\n"},
        {"dimension", SpectrumBytes(8217, 8, 1, 1, "").substr(0, 17), "^\\[ERROR\\] Failed to read dimension"
         ": .*/dimension: the file ends before the data its header claims\n"},
        {"hugeCount", SpectrumBytes(8217, 8, 0xFFFFFFFFu, 1, eight), "^\\[ERROR\\] Failed to read eigenvalues"
         ": .*/hugeCount: the file ends before the data its header claims\n"},
        {"hugeDimension", SpectrumBytes(8217, 8, 2, 0xFFFFFFFFu, eight), "^\\[ERROR\\] Failed to read eigenvectors"
         ": .*/hugeDimension: the file ends before the data its header claims\n"},
        {"hugeBoth", SpectrumBytes(8217, 4, 0x80000000u, 0x80000000u, eight),
         "^\\[WARNING\\] Types sizes don't match: 4 != 8\n\\[ERROR\\] Failed to read values"
         ": .*/hugeBoth: the file ends before the data its header claims\n"},
        {"truncated", SpectrumBytes(8217, 8, 2, 3, eight.substr(0, 7 * 8)), "^\\[ERROR\\] Failed to read eigenvectors"
         ": .*/truncated: the file ends before the data its header claims\n"},
        {"shortValues", SpectrumBytes(8217, 8, 3, 0, eight.substr(0, 16)), "^\\[ERROR\\] Failed to read eigenvalues"
         ": .*/shortValues: the file ends before the data its header claims\n"},
        {"typeTwo", SpectrumBytes(8217, 2, 1, 1, "abcd"),
         "^\\[WARNING\\] Types sizes don't match: 2 != 8\n\\[ERROR\\] Could not determine type from size: 2\n"},
        {"typeZero", SpectrumBytes(8217, 0, 1, 1, eight),
         "^\\[WARNING\\] Types sizes don't match: 0 != 8\n\\[ERROR\\] Failed to read values"
         ": .*/typeZero: the file ends before the data its header claims\n"},
        {"typeNegative", SpectrumBytes(8217, -8, 1, 1, eight),
         "^\\[WARNING\\] Types sizes don't match: -8 != 8\n\\[ERROR\\] Failed to read values"
         ": .*/typeNegative: the file ends before the data its header claims\n"},
        {"noValues", SpectrumBytes(8217, 8, 2, 0, eight.substr(0, 16)),
         "^\\[ERROR\\] Spectrum file holds eigenvectors of no values: .*/noValues\n$"},
        {"nanEigenvalue", SpectrumBytes(8217, 8, 2, 1, Values(std::vector<double>{0, std::nan(""), 1, 1})),
         "^\\[ERROR\\] Eigenvalue 1 of spectrum file .*/nanEigenvalue is not finite: -?nan\n$"},
        {"infEigenvector", SpectrumBytes(8217, 8, 2, 2, Values(std::vector<double>{0, 1, 1, 1, 2, -INFINITY})),
         "^\\[ERROR\\] Eigenvector 1 of spectrum file .*/infEigenvector is not finite at vertex 1: -inf\n$"},
        {"nanFloat", SpectrumBytes(8217, 4, 1, 2, Values(std::vector<float>{0.5f, NAN, 1.f})),
         "^\\[WARNING\\] Types sizes don't match: 4 != 8\n\\[ERROR\\] Eigenvector 0 of spectrum file .*/nanFloat is "
         "not finite at vertex 0: -?nan\n$"},
    };
    for (const auto& c : cases)
    {
        testutil::WriteFile(dir / c.name, c.bytes);
        Spectrum<double> s;
        // Runs in a child process that must end with status 1. The case name is added to a
        // failure, since all cases share this line.
        EXPECT_EXIT(s.read(dir / c.name), ::testing::ExitedWithCode(1), c.message) << c.name;
    }
    Spectrum<double> s;
    // Nothing was written under this name, so the open itself fails and the message ends with the
    // system's reason.
    EXPECT_EXIT(s.read(dir / "missing"), ::testing::ExitedWithCode(1),
                "^\\[ERROR\\] Failed to open file for reading: .*/missing: No such file or directory\n");
}
}  // namespace
