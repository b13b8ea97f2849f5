// tessivo: maps a closed genus-0 surface mesh conformally onto the unit sphere by
// the conformalized mean curvature flow, centres it with Moebius inversions and
// writes the spherical mesh; without an output name it shows the flow in a window.
#include <omp.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "conformal/CMCFEvolver.h"
#include "conformal/CMCFVisualization.h"
#include "conformal/ColorVertex.h"
#include "shared/CmdLineParser.h"
#include "shared/WallClock.h"
#include "shared/Geometry.h"
#include "shared/SphericalGeometry.h"
#include "shared/ThreadCount.h"
#include "shared/TriangleMesh.h"

static cmdLineParameter<char*> In("in");
static cmdLineParameter<char*> Out("out");
static cmdLineParameter<int> Steps("steps", 100);
static cmdLineParameter<int> C2I("c2i", 2);
static cmdLineParameter<int> Threads("threads", omp_get_num_procs());
static cmdLineParameter<float> StepSize("stepSize", 0.1f);
static cmdLineParameter<float> CutOff("cutOff", 1e-10f);
static cmdLineReadable FullVerbose("fullVerbose");
static cmdLineReadable Verbose("verbose");

static cmdLineReadable* Options[] = {&In, &Out, &Threads, &Steps, &StepSize, &CutOff, &C2I, &Verbose, &FullVerbose,
                                     nullptr};

static const int CentringIterations = 50;

// The one viewer, built after the options (the framework's callbacks reach it), destroyed at exit.
static CMCFVisualization<double>* InitViewer()
{
    static CMCFVisualization<double>* viewer = new CMCFVisualization<double>();
    atexit([] {
        delete viewer;
        viewer = nullptr;
    });
    return viewer;
}
static CMCFVisualization<double>* Viewer = InitViewer();

static void ShowUsage(const char* ex)
{
    printf("Usage %s:\n", ex);
    printf("\t --%s <input mesh>\n", In.name);
    printf("\t[--%s <output spherical mesh>]\n", Out.name);
    printf("\t[--%s <evolution steps>=%d]\n", Steps.name, Steps.value);
    printf("\t[--%s <flow step size>=%f]\n", StepSize.name, StepSize.value);
    printf("\t[--%s <Moebius centering cut-off>=%g]\n", CutOff.name, CutOff.value);
    printf("\t[--%s <center to inversion type>=%d]\n", C2I.name, C2I.value);
    printf("\t\t0] Trivial\n");
    printf("\t\t1] Golden section search\n");
    printf("\t\t2] Poincare\n");
    printf("\t[--%s]\n", Verbose.name);
}

// An inversion keeps the unit sphere only in exact arithmetic: a step that stretches a
// region by a large factor stretches the rounding of its vertices' lengths by as much. On a
// degenerate map (a non-manifold input pinches in the flow) the steps keep stretching the
// same few vertices, and their lengths drift visibly from 1. A step that takes any vertex
// farther than this from unit length is undone, and that centring ends there.
static const double UnitLengthTolerance = 1e-9;

enum class Centring
{
    Met,       // the centre of mass came within the cut-off
    NotMet,    // every iteration ran without meeting it
    OffSphere  // a step left the unit sphere: undone, the positions are those before it
};

// The largest | |x| - 1 | over the vertices, with the vertex it belongs to.
static double UnitLengthError(const std::vector<Point3D<double>>& vertices, size_t& worst)
{
    double largest = 0;
    worst = 0;
    for (size_t i = 0; i < vertices.size(); i++)
    {
        const double e = std::fabs(Point3D<double>::Length(vertices[i]) - 1.0);
        if (!(e <= largest))  // a length that is not a number counts as the worst
        {
            largest = e;
            worst = i;
            if (!std::isfinite(e)) break;
        }
    }
    return largest;
}

// Up to CentringIterations Moebius steps of the given strategy, stopping once the centre of
// mass is within the cut-off. previous is scratch space for undoing a step (kept by the
// caller so that the fallback reuses it); on OffSphere, step and length tell which step
// was undone and the length of its worst vertex.
static Centring Centre(SphericalGeometry::Mesh<double>& mesh, int type, double parameter,
                       std::vector<Point3D<double>>& previous, int& step, double& length)
{
    MoebiusCentering centering;
    centering.mesh = &mesh;
    centering.parameter = parameter;
    centering.gaussNewton = true;
    centering.type = type;
    // The square is formed in single precision, as the option is held: 1e-25 squared is 0.
    const float cutOff2 = CutOff.value * CutOff.value;
    Centring result = Centring::NotMet;
    for (int i = 1; i <= CentringIterations; i++)
    {
        previous = mesh.vertices;
        centering.Iterate();
        size_t worst;
        if (!(UnitLengthError(mesh.vertices, worst) <= UnitLengthTolerance))
        {
            step = i;
            length = Point3D<double>::Length(mesh.vertices[worst]);
            mesh.vertices.swap(previous);
            result = Centring::OffSphere;
            break;
        }
        const Point3D<double> c = mesh.CenterOfMass();
        if (FullVerbose.isSet)
            printf("%d] %g (%g %g %g)       \r", i, Point3D<double>::Length(c), c[0], c[1], c[2]);
        if (Point3D<double>::SquareNorm(c) <= (double)cutOff2)
        {
            result = Centring::Met;
            break;
        }
    }
    if (FullVerbose.isSet) printf("\n");
    return result;
}

// Every vertex x becomes x / |x|. A vertex at the origin (the centre of a flat closed
// mesh, say) or one the flow made non-finite has no direction: it would write NaN
// positions, so it ends the run.
static void ProjectToSphere(SphericalGeometry::Mesh<double>& mesh)
{
    for (size_t i = 0; i < mesh.vertices.size(); i++)
    {
        Point3D<double>& v = mesh.vertices[i];
        const double length = Point3D<double>::Length(v);
        if (!(length > 0) || !std::isfinite(length))
        {
            fprintf(stderr, "[ERROR] Cannot project vertex %zu onto the unit sphere: its flowed position is (%g, %g, %g)\n",
                    i, v[0], v[1], v[2]);
            exit(1);
        }
        v /= length;
    }
}

static void Execute()
{
    const WallClock start = WallClock::Now();

    std::vector<ColorVertex> records;
    std::vector<TriangleIndex> triangles;
    bool readFlags[ColorVertex::ReadTableSize];
    int fileType = 0;
    if (!ReadTriangleMesh(In.value, records, triangles, ColorVertex::ReadTable, ColorVertex::ReadTableSize, readFlags,
                          fileType))
    {
        fprintf(stderr, "[ERROR] Failed to read mesh: %s\n", PlyReadFailure(In.value).c_str());
        exit(1);
    }

    std::vector<Point3D<double>> positions(records.size());
    for (size_t i = 0; i < records.size(); i++)
        positions[i] = Point3D<double>((double)records[i].x, (double)records[i].y, (double)records[i].z);
    const std::string problem = CMCFEvolver::CheckMesh(positions, triangles);
    if (!problem.empty())
    {
        fprintf(stderr, "[ERROR] Cannot flow mesh %s: %s\n", In.value, problem.c_str());
        exit(1);
    }

    std::vector<Point3D<double>> colours;
    if (ColorVertex::HasColours(readFlags))
    {
        colours.resize(records.size());
        for (size_t i = 0; i < records.size(); i++)
            colours[i] = Point3D<double>((double)records[i].red, (double)records[i].green, (double)records[i].blue);
    }
    else
        colours = NormalColours(positions, triangles);
    std::vector<ColorVertex>().swap(records);

    SphericalGeometry::Mesh<double> mesh;
    {
        CMCFParameters parameters;
        parameters.stepSize = (double)StepSize.value;
        CMCFEvolver evolver(positions, triangles, &mesh, parameters);
        for (int i = 1; i <= Steps.value; i++)
        {
            evolver.Step();
            if (FullVerbose.isSet)
            {
                const CMCFStatistics stats = evolver.GetStatistics();
                printf("cMCF[%d] Delta / log(QC) / Radial: %.4f / %.4f / %.4f    \r", i, stats.delta,
                       std::log(stats.quasiConformalRatio), stats.radialDeviation);
            }
        }
        if (FullVerbose.isSet) printf("\n");
    }

    ProjectToSphere(mesh);

    const int type = C2I.value;
    if (type == 0 || type == 1 || type == 2)
    {
        const double parameter = type == 1 ? 1e-6 : type == 2 ? 2.0 : 0.0;
        std::vector<Point3D<double>> previous;
        int step = 0;
        double length = 1;
        Centring result = Centre(mesh, type, parameter, previous, step, length);
        if (result != Centring::Met && type != 1)
        {
            if (result == Centring::NotMet)
                fprintf(stderr,
                        "[WARNING] Failed to meet centering threshold after %d iterations, trying golden-section search\n",
                        CentringIterations);
            else
                fprintf(stderr,
                        "[WARNING] Centering step %d left the unit sphere (a vertex of length %.17g): undone, trying "
                        "golden-section search\n",
                        step, length);
            result = Centre(mesh, 1, 1e-6, previous, step, length);
        }
        if (result == Centring::NotMet)
            fprintf(stderr, "[WARNING] Failed to meet centering threshold after %d iterations\n", CentringIterations);
        else if (result == Centring::OffSphere)
            fprintf(stderr,
                    "[WARNING] Centering step %d left the unit sphere (a vertex of length %.17g): undone, keeping the "
                    "positions before it\n",
                    step, length);
    }

    mesh.Write(Out.value, positions, colours);

    if (Verbose.isSet) printf("cMCF: %.2f(s)\n", WallClock::Elapsed(start, WallClock::Now()));
}

int main(int argc, char* argv[])
{
    // tessivo runs on its main thread only: the mesh's loops must not open parallel regions
    // (whose teams would follow --threads, however large).
    SphericalGeometry::SetParallel(false);
    readOptions(argc - 1, argv + 1, Options);
    if (!In.isSet)
    {
        ShowUsage(argv[0]);
        return 1;
    }
    omp_set_num_threads(ThreadCount(Threads.value));
    if (FullVerbose.isSet) Verbose.isSet = true;
    // A step of 0 is a flow that stands still, a cut-off of 0 asks for an exact centre
    // (all iterations run); a negative cut-off would act as its absolute value.
    if (!(StepSize.value >= 0) || !std::isfinite(StepSize.value))
    {
        fprintf(stderr, "[ERROR] The flow step size (--%s) must be finite and not negative: %g\n", StepSize.name,
                (double)StepSize.value);
        return 1;
    }
    if (!(CutOff.value >= 0) || !std::isfinite(CutOff.value))
    {
        fprintf(stderr, "[ERROR] The Moebius centering cut-off (--%s) must be finite and not negative: %g\n",
                CutOff.name, (double)CutOff.value);
        return 1;
    }
    if (!Out.isSet)
    {
        // Without steps the viewer starts paused.
        if (Steps.isSet) Viewer->runCount = Steps.value;
        Viewer->Init(In.value, (double)StepSize.value);
        RunViewerWindow(*Viewer, argc, argv, In.value);
    }
    Execute();
    return 0;
}
