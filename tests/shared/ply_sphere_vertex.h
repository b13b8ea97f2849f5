// The spherical mesh vertex record (surface position, colour held as floats,
// sphere position) with its property table in the order the programs write it.
// Shared by the PLY tests, the fuzzer and the PLY benchmark; no GoogleTest here.
#pragma once

#include <cstddef>

#include "shared/PlyFile.h"

namespace plytest
{
struct SphereVertex
{
    float x, y, z;
    float red, green, blue;
    double px, py, pz;
};

inline const ply_property kSphereTable[] = {
    {"x", PLY_FLOAT, PLY_FLOAT, (int)offsetof(SphereVertex, x), 0, 0, 0, 0},
    {"y", PLY_FLOAT, PLY_FLOAT, (int)offsetof(SphereVertex, y), 0, 0, 0, 0},
    {"z", PLY_FLOAT, PLY_FLOAT, (int)offsetof(SphereVertex, z), 0, 0, 0, 0},
    {"px", PLY_DOUBLE, PLY_DOUBLE, (int)offsetof(SphereVertex, px), 0, 0, 0, 0},
    {"py", PLY_DOUBLE, PLY_DOUBLE, (int)offsetof(SphereVertex, py), 0, 0, 0, 0},
    {"pz", PLY_DOUBLE, PLY_DOUBLE, (int)offsetof(SphereVertex, pz), 0, 0, 0, 0},
    {"red", PLY_UCHAR, PLY_FLOAT, (int)offsetof(SphereVertex, red), 0, 0, 0, 0},
    {"green", PLY_UCHAR, PLY_FLOAT, (int)offsetof(SphereVertex, green), 0, 0, 0, 0},
    {"blue", PLY_UCHAR, PLY_FLOAT, (int)offsetof(SphereVertex, blue), 0, 0, 0, 0},
};
constexpr int kSphereTableSize = (int)(sizeof(kSphereTable) / sizeof(kSphereTable[0]));

// The other name a file may give the red colour; a reader appends it after the table.
inline const ply_property kSphereDiffuseRed = {"diffuse_red", PLY_UCHAR, PLY_FLOAT, (int)offsetof(SphereVertex, red),
                                               0, 0, 0, 0};
}  // namespace plytest
