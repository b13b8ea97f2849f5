// ondrake: the low end of the Laplace-Beltrami spectrum of a mesh (or a stored spectrum)
// and the heat kernel signature of every vertex at a list of time scales, written to a
// binary signal file.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>
#include <vector>

#include "shared/CmdLineParser.h"
#include "shared/Geometry.h"
#include "shared/PlyFile.h"
#include "shared/TriangleMesh.h"
#include "spectral/CmdLineParameters.h"
#include "spectral/FEM.h"
#include "spectral/SignalFile.h"
#include "spectral/Spectrum.h"

// Command line program whose main parses the options, refuses an unusable offset or time scale,
// and only then hands over to RunSignature. That function gets its eigenpairs either from a stored
// spectrum or by checking a mesh and solving on it, then evaluates one signature per time scale.
// The static option objects are the shared state: readOptions fills them, and the later functions
// read them directly, so parsing has to come first. The output is written last, once the
// signatures for all time scales have passed their check.
static const float DefaultTimes[] = {1.f, 0.5f, 0.25f, 0.125f, 0.0625f, 0.01f};

static cmdLineParameter<char*> In("in");
static cmdLineParameter<char*> Out("out");
static cmdLineParameter<char*> SpectrumIn("spectrum");
// The 6 must match the length of DefaultTimes, which is passed as a bare pointer.
static cmdLineParameters<float> HKSTimes("hksTimes", 6, DefaultTimes);
static cmdLineReadable Verbose("verbose");
static cmdLineParameter<int> Dim("dim", 200);
static cmdLineParameter<float> Off("off", 100.f);
static cmdLineReadable Lump("lump");

// readOptions is given no length, so the closing nullptr has to stay last. An option missing from
// this list is not parsed and keeps its default.
static cmdLineReadable* Options[] = {&In, &Out, &SpectrumIn, &HKSTimes, &Verbose, &Dim, &Off, &Lump, nullptr};

struct PlyVertex
{
    float x, y, z;
    static const ply_property Properties[3];
};

// Offsets come from offsetof, so the fields may be reordered, but their type must stay float to
// match PLY_FLOAT. The entry count is repeated as the 3 passed to ReadTriangleMesh.
const ply_property PlyVertex::Properties[3] = {
    {"x", PLY_FLOAT, PLY_FLOAT, (int)offsetof(PlyVertex, x), PLY_SCALAR, 0, 0, 0},
    {"y", PLY_FLOAT, PLY_FLOAT, (int)offsetof(PlyVertex, y), PLY_SCALAR, 0, 0, 0},
    {"z", PLY_FLOAT, PLY_FLOAT, (int)offsetof(PlyVertex, z), PLY_SCALAR, 0, 0, 0},
};

static void PrintUsage(const char* ex)
{
    printf("Usage %s:\n", ex);
    printf("\t --%s <input mesh>\n", In.name);
    printf("\t[--%s <input spectrum>]\n", SpectrumIn.name);
    printf("\t[--%s <output signal>]\n", Out.name);
    printf("\t[--%s <# hks time scales> <hks time scales>]\n", HKSTimes.name);
    printf("\t[--%s <maximum specturm dimensions>=%d]\n", Dim.name, Dim.value);
    printf("\t[--%s <spectral offset>=%f]\n", Off.name, Off.value);
    printf("\t[--%s]\n", Lump.name);
    printf("\t[--%s]\n", Verbose.name);
}

// Cuts the clock to whole milliseconds before scaling, so 1234567 ms gives 1234.567. Callers use
// only the difference of two readings.
static double WallSeconds()
{
    using namespace std::chrono;
    return (double)duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count() / 1000.0;
}

static void RunSignature()
{
    // signals[i] belongs to HKSTimes.values[i]; this pairing also sets the order in which the
    // signals are passed to the writer.
    std::vector<std::vector<double>> signals(HKSTimes.count);
    Spectrum<double> spectrum;
    // A stored spectrum wins when --in is given as well: the mesh is then not read, and --dim and
    // --lump have no effect.
    if (SpectrumIn.isSet)
    {
        spectrum.read(SpectrumIn.value);
        if (spectrum.eigenvalues.empty())
        {
            fprintf(stderr, "[ERROR] Spectrum file holds no eigenpairs: %s\n", SpectrumIn.value);
            exit(1);
        }
    }
    else
    {
        double start = WallSeconds();
        std::vector<PlyVertex> records;
        std::vector<TriangleIndex> triangles;
        if (!ReadTriangleMesh(In.value, records, triangles, PlyVertex::Properties, 3))
        {
            fprintf(stderr, "[ERROR] Failed to read mesh: %s\n", PlyReadFailure(In.value).c_str());
            exit(1);
        }
        if (triangles.empty())
        {
            fprintf(stderr, "[ERROR] No triangles in mesh: %s\n", In.value);
            exit(1);
        }
        std::vector<Point3D<double>> positions(records.size());
        for (size_t i = 0; i < records.size(); i++)
            positions[i] = Point3D<double>((double)records[i].x, (double)records[i].y, (double)records[i].z);
        // Swapping with an empty temporary gives the memory back before the solve; clear() would
        // keep the capacity. The coordinates already live on in positions as doubles.
        std::vector<PlyVertex>().swap(records);
        const std::string problem = FEM::CheckMesh(positions, triangles);
        if (!problem.empty())
        {
            fprintf(stderr, "[ERROR] Cannot compute the spectrum of %s: %s\n", In.value, problem.c_str());
            exit(1);
        }
        // Each eigenpair needs two vertices of the mesh (the eigen solver's subspace is twice as wide).
        size_t reached = 0;
        // Takes the highest vertex index in use plus one, so trailing vertices that belong to no
        // triangle do not raise the limit on --dim. Triangles (0,1,2) and (2,1,3) give 4, hence at
        // most 2 eigenpairs.
        for (const TriangleIndex& t : triangles)
            for (int k = 0; k < 3; k++) reached = std::max(reached, (size_t)t[k] + 1);
        // Testing for values below 1 first keeps a negative number from turning into a huge
        // size_t. The division rounds down: the default of 200 passes with 400 or 401 vertices and
        // is refused with 399.
        if (Dim.value < 1 || (size_t)Dim.value > reached / 2)
        {
            fprintf(stderr, "[ERROR] --dim must be from 1 to %zu (half the %zu vertices of %s): %d\n", reached / 2,
                    reached, In.value, Dim.value);
            exit(1);
        }
        try
        {
            // Relies on main having checked the offset, since nothing in this function tests it.
            spectrum.set(positions, triangles, (unsigned int)Dim.value, (double)Off.value, Lump.isSet);
        }
        catch (const std::exception& e)
        {
            // The eigen solver refuses a dimension that the mesh cannot hold (it needs at
            // least twice as many vertices as eigenpairs).
            fprintf(stderr, "[ERROR] Cannot compute %d eigenpairs of %s (%zu vertices): %s\n", Dim.value, In.value,
                    positions.size(), e.what());
            exit(1);
        }
        if (Verbose.isSet) printf("Got spectrum: %.2f(s)\n", WallSeconds() - start);
    }

    double start = WallSeconds();
    for (int i = 0; i < HKSTimes.count; i++)
    {
        spectrum.hks((double)HKSTimes.values[i], signals[i]);
        // A signature that overflows is refused before anything is written.
        const std::string problem = CheckSignature(spectrum, (double)HKSTimes.values[i], signals[i]);
        if (!problem.empty())
        {
            // Printed as plain text and not as a format, so a % in the message comes out
            // unchanged. fputs adds no newline; the message has to bring its own.
            fputs(problem.c_str(), stderr);
            exit(1);
        }
    }
    if (Verbose.isSet) printf("Got HKS: %.2f(s)\n", WallSeconds() - start);

    // Without --out the signatures are still computed and checked, but nothing is stored.
    if (Out.isSet)
    {
        const std::string error = WriteSignalFile(Out.value, signals);
        if (!error.empty())
        {
            fputs(error.c_str(), stderr);
            exit(1);
        }
    }
}

int main(int argc, char* argv[])
{
    readOptions(argc - 1, argv + 1, Options);
    if (In.isSet || SpectrumIn.isSet)
    {
        // A count of zero skips the run and ends in the error, the usage text and status 1.
        if (HKSTimes.count)
        {
            // At an offset of 0 or below the factorised S + off M is singular or indefinite.
            if (!(Off.value > 0) || !std::isfinite(Off.value))
            {
                fprintf(stderr, "[ERROR] The spectral offset must be positive and finite: %g\n", (double)Off.value);
                return 1;
            }
            // Zero is allowed: exp(-lambda t) is then 1 for each eigenpair, so none is damped. A
            // negative time would make the terms grow with the eigenvalue.
            for (int i = 0; i < HKSTimes.count; i++)
                if (!(HKSTimes.values[i] >= 0) || !std::isfinite(HKSTimes.values[i]))
                {
                    fprintf(stderr, "[ERROR] The heat kernel time scales must be finite and not negative: %g\n",
                            (double)HKSTimes.values[i]);
                    return 1;
                }
            // Failures inside leave through exit(1), so the return below is reached only on
            // success.
            RunSignature();
            return 0;
        }
        fprintf(stderr, "[ERROR] No time scales specified\n");
    }
    PrintUsage(argv[0]);
    return 1;
}
