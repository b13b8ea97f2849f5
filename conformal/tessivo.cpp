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

// Up to CentringIterations Moebius steps of the given strategy; true once the centre of mass
// is within the cut-off.
static bool Centre(SphericalGeometry::Mesh<double>& mesh, int type, double parameter)
{
    MoebiusCentering centering;
    centering.mesh = &mesh;
    centering.parameter = parameter;
    centering.gaussNewton = true;
    centering.type = type;
    // The square is formed in single precision, as the option is held: 1e-25 squared is 0.
    const float cutOff2 = CutOff.value * CutOff.value;
    bool met = false;
    for (int i = 1; i <= CentringIterations; i++)
    {
        centering.Iterate();
        const Point3D<double> c = mesh.CenterOfMass();
        if (FullVerbose.isSet)
            printf("%d] %g (%g %g %g)       \r", i, Point3D<double>::Length(c), c[0], c[1], c[2]);
        if (Point3D<double>::SquareNorm(c) <= (double)cutOff2)
        {
            met = true;
            break;
        }
    }
    if (FullVerbose.isSet) printf("\n");
    return met;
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
        if (!Centre(mesh, type, parameter))
        {
            if (type == 1)
                fprintf(stderr, "[WARNING] Failed to meet centering threshold after %d iterations\n", CentringIterations);
            else
            {
                fprintf(stderr,
                        "[WARNING] Failed to meet centering threshold after %d iterations, trying golden-section search\n",
                        CentringIterations);
                if (!Centre(mesh, 1, 1e-6))
                    fprintf(stderr, "[WARNING] Failed to meet centering threshold after %d iterations\n",
                            CentringIterations);
            }
        }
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
