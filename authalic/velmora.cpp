// velmora: evolves a spherical parameterisation towards an area-preserving one.
// With --out it runs the evolution in batch and writes the evolved spherical mesh.
#include <omp.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "authalic/AuthalicEvolutionVisualization.h"
#include "authalic/AuthalicEvolver.h"
#include "authalic/SphericalHarmonicTransform.h"
#include "shared/CmdLineParser.h"
#include "shared/WallClock.h"
#include "shared/Geometry.h"
#include "shared/SphericalGeometry.h"
#include "shared/ThreadCount.h"

// Constructed in this order; destroyed at exit in the reverse order.
static cmdLineParameter<char*> In("in");
static cmdLineParameter<char*> Out("out");
// This default goes through the same check in main as a given value, so it must stay a power of
// two from 8 to 2048.
static cmdLineParameter<int> Res("res", 256);
static cmdLineParameter<int> SubSteps("subSteps", 1);
static cmdLineParameter<int> Steps("steps", 100);
static cmdLineParameter<int> Threads("threads", omp_get_num_procs());
static cmdLineParameter<int> CIters("cIters", 3);
static cmdLineParameter<float> StepSize("stepSize", 0.005f);
static cmdLineParameter<float> Smooth("smooth", 0.0025f);
static cmdLineReadable UseGSS("useGSS");
static cmdLineReadable MeshOnly("meshOnly");
static cmdLineReadable Verbose("verbose");
// The one viewer, constructed after the options.
static AuthalicEvolutionVisualization<double> Viewer;

// An option declared above but left out of this list never reaches readOptions and keeps its
// default.
static cmdLineReadable* cmdLineOptions[] = {&In,    &Out,      &StepSize, &Smooth, &Threads, &Steps, &Res,
                                            &SubSteps, &CIters, &UseGSS,   &MeshOnly, &Verbose, nullptr};

// Prints the current values: main calls this after readOptions, so a run with --res 512 but no
// --in shows 512.
static void ShowUsage(const char* program)
{
    printf("Usage %s:\n", program);
    printf("\t --%s <input spherical mesh>\n", In.name);
    printf("\t[--%s <output spherical mesh>]\n", Out.name);
    printf("\t[--%s <flow step size>=%f]\n", StepSize.name, (double)StepSize.value);
    printf("\t[--%s <smoothness>=%f]\n", Smooth.name, (double)Smooth.value);
    printf("\t[--%s <Moebius centering iterations>=%d]\n", CIters.name, CIters.value);
    printf("\t[--%s <spherical grid resolution>=%d]\n", Res.name, Res.value);
    printf("\t[--%s <advection sub-steps>=%d]\n", SubSteps.name, SubSteps.value);
    printf("\t[--%s <evolution steps>=%d]\n", Steps.name, Steps.value);
    printf("\t[--%s]\n", UseGSS.name);
    printf("\t[--%s]\n", MeshOnly.name);
    printf("\t[--%s]\n", Verbose.name);
}

// Log scale factors of the statistics; lives for the rest of the process.
static std::vector<double> logScaleFactors;

static int BatchRun()
{
    // Started before the input is read and stopped after the mesh is written, so the printed
    // seconds include file access.
    const WallClock start = WallClock::Now();

    EvolutionParameters parameters;
    parameters.res = Res.value;
    parameters.subSteps = SubSteps.value;
    parameters.cIters = 3;
    parameters.stepSize = StepSize.value;
    parameters.smooth = Smooth.value;
    parameters.epsilon = 1e-16;
    parameters.useGSS = false;

    // Declared outside the block below because centering holds a pointer to it, so it must outlive
    // that object.
    SphericalGeometry::Mesh<double> mesh;
    std::vector<Point3D<double>> surfacePositions, colours;
    const bool hasColours = ReadEvolutionInput(In.value, mesh, surfacePositions, colours);

    {
        AuthalicEvolver evolver(mesh, surfacePositions, parameters);
        const ScaleFactorStats before = evolver.GetStats(logScaleFactors);
        const double flippedBefore = evolver.FlippedAreaFraction();

        MoebiusCentering centering;
        centering.mesh = &mesh;
        // The same flag picks this value and the type below, so the pairs must stay matched: 1e-6
        // with type 1, 2.0 with type 2.
        centering.parameter = evolver.parameters.useGSS ? 1e-6 : 2.0;
        centering.gaussNewton = true;
        centering.type = evolver.parameters.useGSS ? 1 : 2;
        // With zero or negative steps the body never runs and the mesh is written without any
        // evolution.
        for (int step = 0; step < Steps.value; step++)
        {
            // Advection comes first, then centering, and the velocity is updated last, so the next
            // step advects with a velocity computed after centering. The first pass relies on the
            // state left by the evolver's constructor.
            evolver.Advect();
            for (int i = 0; i < evolver.parameters.cIters; i++) centering.Iterate();
            evolver.UpdateVelocity();
        }

        const ScaleFactorStats after = evolver.GetStats(logScaleFactors);
        const double flippedAfter = evolver.FlippedAreaFraction();

        if (hasColours) mesh.Write(Out.value, surfacePositions, colours);
        else mesh.Write(Out.value, surfacePositions);

        const WallClock end = WallClock::Now();
        printf("Authalic evolution: %.2f(s)\n",
               WallClock::Elapsed(start, end));
        printf("\tStats: [ %g , %g ] +/- %g -> [ %g , %g ] +/- %g\n", before.min, before.max, before.deviation, after.min,
               after.max, after.deviation);
        printf("\tFlipped triangles: %g -> %g\n", flippedBefore, flippedAfter);
    }
    // Output to a file or pipe is buffered, so a full disk may only show up at this flush. The
    // mesh has already been written by then, yet the exit status is still 1.
    if (fflush(stdout) != 0)
    {
        fprintf(stderr, "[ERROR] Failed to write the results to standard output: %s\n", strerror(errno));
        return 1;
    }
    return 0;
}

int main(int argc, char** argv)
{
    readOptions(argc - 1, argv + 1, cmdLineOptions);
    if (!In.isSet)
    {
        ShowUsage(argv[0]);
        return 1;
    }
    // The transform has tables only for these resolutions.
    if (!sht_supported_resolution(Res.value))
    {
        fprintf(stderr, "[ERROR] The spherical grid resolution must be a power of two from 8 to 2048: %d\n",
                Res.value);
        return 1;
    }
    // Both roads refuse what the evolver cannot use: a negative or non-finite step or
    // smoothing time, and no advection sub-step (which would leave the map unchanged).
    // A step of 0 or a smoothing of 0 is valid: a map that stands still, no smoothing.
    if (!(StepSize.value >= 0) || !std::isfinite(StepSize.value))
    {
        fprintf(stderr, "[ERROR] The flow step size (--%s) must be finite and not negative: %g\n", StepSize.name,
                (double)StepSize.value);
        return 1;
    }
    if (!(Smooth.value >= 0) || !std::isfinite(Smooth.value))
    {
        fprintf(stderr, "[ERROR] The smoothness (--%s) must be finite and not negative: %g\n", Smooth.name,
                (double)Smooth.value);
        return 1;
    }
    if (SubSteps.value < 1)
    {
        fprintf(stderr, "[ERROR] The advection sub-steps (--%s) must be at least 1: %d\n", SubSteps.name,
                SubSteps.value);
        return 1;
    }
    omp_set_num_threads(ThreadCount(Threads.value));

    if (Out.isSet) return BatchRun();

    // Without an output name: the interactive viewer, which ends the process itself.
    if (Steps.isSet) Viewer.runCount = Steps.value;
    Viewer.verbose = Verbose.isSet;
    Viewer.parameters.cIters = CIters.value;
    Viewer.parameters.useGSS = UseGSS.isSet;
    Viewer.Init(In.value, Smooth.value, StepSize.value, Res.value, SubSteps.value, MeshOnly.isSet);
    RunViewerWindow(Viewer, argc, argv, In.value);
}
