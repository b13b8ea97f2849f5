// The viewers' output-mesh key: the spherical mesh file with colours under the typed
// name. In a viewer a write that fails must not end the session: it warns, naming the
// path and the reason, and the session goes on. No OpenGL here.
#pragma once

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "shared/Geometry.h"
#include "shared/SphericalGeometry.h"

namespace Visualization
{
// Writes the mesh under text (".ply" appended when missing); returns whether it was
// written. An empty text, or one whose last part is empty or only dots ("...", "out/"),
// names no file: nothing is written (never a hidden ".ply") and a warning says so.
template <class Real>
bool OutputMeshFile(const SphericalGeometry::Mesh<Real>& mesh, const char* text,
                    const std::vector<Point3D<Real>>& positions, const std::vector<Point3D<Real>>& colours)
{
    if (!text) return false;
    if (!*text)
    {
        std::fprintf(stderr, "[WARNING] No mesh written: no file name given\n");
        return false;
    }
    const char* slash = std::strrchr(text, '/');
    const char* last = slash ? slash + 1 : text;
    if (last[std::strspn(last, ".")] == '\0')
    {
        std::fprintf(stderr, "[WARNING] No mesh written: not a file name: %s\n", text);
        return false;
    }
    std::string failure;
    if (mesh.WriteFile(text, positions, &colours, failure))
    {
        std::fprintf(stderr, "[WARNING] Failed to write spherical mesh: %s\n", failure.c_str());
        return false;
    }
    return true;
}
}  // namespace Visualization
