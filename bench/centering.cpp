// One Moebius centring step of each strategy on a generated sphere mesh, on one
// thread and in parallel, plus the cost of one golden-section objective value
// computed by mapping each vertex once against mapping every polygon corner.
//
//   bench_centering [rings sectors]   (default 1000 x 1000: 1,000,002 vertices)
#include <omp.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "shared/SphericalGeometry.h"
#include "tests/support/MeshFixtures.h"

namespace
{
typedef Point3D<double> P;
typedef SphericalGeometry::Mesh<double> Mesh;

double Now()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// The objective as literally defined, every corner mapped.
P PerCorner(const Mesh& m, const P& c)
{
    // The factor depends on c alone, so it is worked out once. For c = (-0.2, 0.15, -0.05) the
    // square norm is 0.04 + 0.0225 + 0.0025 = 0.065 and s is 0.935.
    const double s = 1 - P::SquareNorm(c);
    P sum;
    for (size_t f = 0; f < m.polygons.size(); f++)
    {
        P t;
        // A vertex shared by several triangles is mapped again for each of them, which is the cost
        // this form is here to show.
        for (int v : m.polygons[f]) t += SphericalGeometry::Invert(m.vertices[v], c, s);
        // Dividing by the length keeps only the direction of the corner sum, so a polygon's size
        // enters through its weight alone.
        sum += (t / P::Length(t)) * m.weights[f];
    }
    return sum;
}

// Returns the shortest of the runs, the one least disturbed by other load. The start value exceeds
// any real time, so the first run replaces it.
template <class F>
double Best(int repeats, F&& f)
{
    double best = 1e300;
    for (int r = 0; r < repeats; r++)
    {
        const double t0 = Now();
        f();
        best = std::min(best, Now() - t0);
    }
    return best;
}
}  // namespace

int main(int argc, char** argv)
{
    // Both sizes must be given; a single argument is ignored and the defaults are used.
    const int rings = argc > 2 ? std::atoi(argv[1]) : 1000, sectors = argc > 2 ? std::atoi(argv[2]) : 1000;
    const fixtures::Mesh sphere = fixtures::UVSphere(rings, sectors);
    Mesh mesh;
    mesh.polygons = sphere.polygons;
    mesh.vertices = sphere.vertices;
    // The weights have to be set before the inversion below, from the undisplaced sphere.
    mesh.SetAreaWeights(sphere.vertices);
    mesh.ApplyInversion(P(0.3, -0.2, 0.1));
    const std::vector<P> displaced = mesh.vertices;
    const int threads = omp_get_max_threads();
    std::printf("sphere mesh: %zu vertices, %zu triangles; %d threads\n\n", mesh.vertices.size(), mesh.polygons.size(),
                threads);

    std::printf("%-34s %12s %12s %9s\n", "operation", "1 thread ms", "parallel ms", "speed-up");
    const char* names[] = {"Iterate, plain (type 0)", "Iterate, golden-section (type 1)", "Iterate, Poincare (type 2)"};
    std::vector<P> results[3][2];
    // The number is both the strategy handed to the request and the index into names and results.
    for (int type = 0; type < 3; type++)
    {
        double ms[2];
        for (int parallel = 0; parallel < 2; parallel++)
        {
            SphericalGeometry::SetParallel(parallel == 1);
            ms[parallel] = 1e3 * Best(3, [&]() {
                               // Iterate moves the vertices, so every run must start again from
                               // the displaced copy; otherwise later runs would centre a mesh
                               // already moved. The copying is part of the time.
                               mesh.vertices = displaced;
                               MoebiusCentering request;
                               request.mesh = &mesh;
                               request.type = type;
                               request.parameter = type == 1 ? 1e-6 : 2.0;
                               request.gaussNewton = true;
                               request.Iterate();
                           });
            // Each repeat starts from the same positions, so the last one's result stands for the
            // setting in the bitwise comparison at the end.
            results[type][parallel] = mesh.vertices;
        }
        std::printf("%-34s %12.1f %12.1f %8.2fx\n", names[type], ms[0], ms[1], ms[0] / ms[1]);
    }
    // The last Iterate left the mesh moved; the remaining measurements work on the displaced
    // positions again.
    mesh.vertices = displaced;

    double ms[2];
    for (int parallel = 0; parallel < 2; parallel++)
    {
        SphericalGeometry::SetParallel(parallel == 1);
        ms[parallel] = 1e3 * Best(3, [&]() {
                           P mu;
                           SquareMatrix<double, 3> J;
                           mesh.CenterOfMassAndJacobian(mu, J);
                       });
    }
    std::printf("%-34s %12.1f %12.1f %8.2fx\n", "centre of mass and Jacobian", ms[0], ms[1], ms[0] / ms[1]);

    const P c(-0.2, 0.15, -0.05);
    // Kept outside the timed lambda, so that storage gained in one call is still there for the
    // next.
    std::vector<P> mapped, terms;
    for (int parallel = 0; parallel < 2; parallel++)
    {
        SphericalGeometry::SetParallel(parallel == 1);
        ms[parallel] = 1e3 * Best(5, [&]() { mesh.InvertedCenterOfMass(c, mapped, terms); });
    }
    std::printf("%-34s %12.1f %12.1f %8.2fx\n", "objective, each vertex mapped once", ms[0], ms[1], ms[0] / ms[1]);
    // PerCorner is a plain serial loop, so it has one time and dashes in the other columns.
    const double perCorner = 1e3 * Best(3, [&]() { PerCorner(mesh, c); });
    std::printf("%-34s %12.1f %12s %9s\n", "objective, every corner mapped", perCorner, "-", "-");

    SphericalGeometry::SetParallel(true);
    const P fast = mesh.InvertedCenterOfMass(c), slow = PerCorner(mesh, c);
    // Comparing bytes is stricter than ==: even 0.0 and -0.0 count as different, so a changed
    // order of summation can show up here.
    bool identical = std::memcmp(&fast, &slow, sizeof(P)) == 0;
    for (int type = 0; type < 3; type++)
        identical = identical && std::memcmp(results[type][0].data(), results[type][1].data(),
                                             results[type][0].size() * sizeof(P)) == 0;
    std::printf("\none thread and parallel give identical vertices, and the two objective forms identical bits: %s\n",
                identical ? "yes" : "NO");
    // The exit code carries the verdict too, so a script can notice a mismatch without reading the
    // output.
    return identical ? 0 : 1;
}
