// calvex: locates every vertex of each of two spherical meshes on the other mesh
// (triangle and barycentric weights) and writes the two correspondence files.

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "correspondence/CmdLineParameterArray.h"
#include "correspondence/MeshCorrespondence.h"
#include "shared/CmdLineParser.h"
#include "shared/WallClock.h"
#include "shared/Geometry.h"
#include "shared/SphericalGeometry.h"

// Constructed in this order; destroyed at exit in the reverse order.
static cmdLineParameterArray<char*, 2> In("in");
static cmdLineParameterArray<char*, 2> Out("out");
static cmdLineParameter<int> Res("res", 256);  // not in the option table: the grid is always 256 x 256
static cmdLineReadable Verbose("verbose");

static cmdLineReadable* cmdLineOptions[] = {&In, &Out, &Verbose, nullptr};

static void ShowUsage(const char* program)
{
    printf("Usage %s:\n", program);
    printf("\t --%s <input source/target spherical meshes>\n", In.name);
    printf("\t[--%s <output source-to-target/target-to-source mapping>]\n", Out.name);
    printf("\t[--%s]\n", Verbose.name);
}

// Reads one spherical mesh; a sphere position that is not a finite non-zero vector
// has no grid cell, and a surface position that is not finite cannot be triangulated,
// so either is refused with the file's name and the vertex.
static void ReadSphericalMesh(const char* fileName, SphericalGeometry::Mesh<double>& mesh,
                              std::vector<Point3D<double>>& positions)
{
    mesh.Read(fileName, positions);
    for (size_t i = 0; i < mesh.vertices.size(); i++)
    {
        const Point3D<double>& p = mesh.vertices[i];
        const double l = Point3D<double>::Length(p);
        if (!(std::isfinite(l) && l > 0))
        {
            fprintf(stderr, "[ERROR] Spherical mesh %s: vertex %zu has no position on the sphere\n", fileName, i);
            exit(1);
        }
        if (!SphericalGeometry::IsFinite(positions[i]))
        {
            fprintf(stderr, "[ERROR] Spherical mesh %s: vertex %zu has a surface coordinate that is not finite\n",
                    fileName, i);
            exit(1);
        }
    }
}

int main(int argc, char** argv)
{
    readOptions(argc - 1, argv + 1, cmdLineOptions);
    if (!In.isSet)
    {
        ShowUsage(argv[0]);
        return 1;
    }

    const WallClock start = WallClock::Now();
    MeshCorrespondence correspondence;
    {
        SphericalGeometry::Mesh<double> mesh[2];
        std::vector<Point3D<double>> positions[2];
        ReadSphericalMesh(In.values[0], mesh[0], positions[0]);
        ReadSphericalMesh(In.values[1], mesh[1], positions[1]);
        correspondence.set(mesh[0], positions[0], mesh[1], positions[1], Res.value);
    }
    if (Verbose.isSet)
    {
        const WallClock end = WallClock::Now();
        printf("Got correspondences: %.2f(s)\n",
               WallClock::Elapsed(start, end));
    }
    if (Out.isSet)
    {
        // Both files or neither: a second that cannot be written leaves no first either.
        WriteCorrespondenceFiles({Out.values[0], Out.values[1]}, {&correspondence.maps[0], &correspondence.maps[1]});
    }
    if (fflush(stdout) != 0)
    {
        fprintf(stderr, "[ERROR] Failed to write the results to standard output: %s\n", strerror(errno));
        return 1;
    }
    return 0;
}
