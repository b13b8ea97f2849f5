/*
 * Checks each fixture mesh by counting its directed edges and summing signed volumes, so holes,
 * flipped faces and inward orientation fail.
 */
#include <gtest/gtest.h>

#include "support/MeshFixtures.h"

// The fixtures themselves must be closed, outward-oriented surfaces, or every
// test built on them proves nothing.
TEST(Fixtures, ClosedAndOutward)
{
    for (const fixtures::Mesh& m : {fixtures::Octahedron(), fixtures::Icosphere(2), fixtures::UVSphere(7, 9), fixtures::Cube()})
    {
        std::map<std::pair<int, int>, int> directed;
        double volume6 = 0;
        for (const auto& f : m.polygons)
            for (size_t i = 0; i < f.size(); i++)
            {
                directed[{f[i], f[(i + 1) % f.size()]}]++;
                // Fans the polygon from corner 0: a quad gives two triangles, at i = 1 and 2.
                if (i >= 1 && i + 1 < f.size())
                    volume6 += Point3D<double>::Dot(m.vertices[f[0]],
                                                    Point3D<double>::CrossProduct(m.vertices[f[i]], m.vertices[f[i + 1]]));
            }
        for (const auto& [edge, count] : directed)
        {
            EXPECT_EQ(count, 1);
            EXPECT_EQ(directed.count({edge.second, edge.first}), 1u);
        }
        EXPECT_GT(volume6, 0);
        // V + F = E + 2, with each edge counted in both directions: an octahedron has 6 + 8 = 24 /
        // 2 + 2.
        EXPECT_EQ(m.vertices.size() + m.polygons.size(), directed.size() / 2 + 2);  // genus 0
    }
}
