// PLY files whose polygons come in several "face" and "tristrips" elements, written
// independently of the PLY library in ascii or binary, with the polygons a reader must
// give in file order: the truth against which the same mesh in one "face" element is read.
#pragma once

#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "shared/Geometry.h"
#include "support/MeshFixtures.h"

namespace plyelements
{
struct Element
{
    std::string name;                       // "face" (list uchar int) or "tristrips" (list int int)
    std::vector<std::vector<int>> lists;    // its vertex_indices, one list per instance
};

// The vertices as float x, y, z (and double px, py, pz when sphere is given), then the
// elements in order; format "ascii", "binary_little_endian" or "binary_big_endian".
inline std::string Write(const std::string& format, const std::vector<Point3D<double>>& vertices,
                         const std::vector<Point3D<double>>* sphere, const std::vector<Element>& elements)
{
    const bool ascii = format == "ascii";
    const bool swap = format == "binary_big_endian";
    std::string s = "ply\nformat " + format + " 1.0\nelement vertex " + std::to_string(vertices.size()) + "\n" +
                    "property float x\nproperty float y\nproperty float z\n";
    if (sphere) s += "property double px\nproperty double py\nproperty double pz\n";
    for (const Element& e : elements)
        s += "element " + e.name + " " + std::to_string(e.lists.size()) + "\nproperty list " +
             (e.name == "face" ? "uchar" : "int") + " int vertex_indices\n";
    s += "end_header\n";

    auto bytes = [&](const void* p, size_t n) {
        const char* c = (const char*)p;
        for (size_t k = 0; k < n; k++) s.push_back(c[swap ? n - 1 - k : k]);
    };
    auto number = [&](const char* fmt, double v) {
        char text[64];
        snprintf(text, sizeof text, fmt, v);
        s += text;
    };
    for (size_t i = 0; i < vertices.size(); i++)
    {
        for (int k = 0; k < 3; k++)
        {
            const float f = (float)vertices[i][k];
            if (ascii) number(k ? " %.9g" : "%.9g", f);
            else bytes(&f, 4);
        }
        if (sphere)
            for (int k = 0; k < 3; k++)
            {
                const double d = (*sphere)[i][k];
                if (ascii) number(" %.17g", d);
                else bytes(&d, 8);
            }
        if (ascii) s += "\n";
    }
    for (const Element& e : elements)
        for (const std::vector<int>& list : e.lists)
        {
            if (ascii)
            {
                s += std::to_string(list.size());
                for (int v : list) s += " " + std::to_string(v);
                s += "\n";
                continue;
            }
            if (e.name == "face")
            {
                if (list.size() > 255) throw std::runtime_error("face too large for a uchar count");
                s.push_back((char)(unsigned char)list.size());
            }
            else
            {
                const int32_t n = (int32_t)list.size();
                bytes(&n, 4);
            }
            for (int v : list)
            {
                const int32_t i = v;
                bytes(&i, 4);
            }
        }
    return s;
}

// A closed triangle mesh's triangles spread over elements, and the polygons that these
// give in file order: each element a list of whole triangles. Strips are made of pairs
// of triangles that share an edge, (a, b, c) then (c, b, d) written as the strip
// a b c d; one strip joins two pairs across a break (-1). A face element also holds one
// quad, the union of two neighbouring triangles.
struct Spread
{
    std::vector<Element> elements;
    std::vector<std::vector<int>> polygons;  // what a reader gives, in file order
};

// kinds: the element names in file order, e.g. {"tristrips", "face", "face", "tristrips"}.
// Every element takes a share of the triangles; the last face element takes the rest.
inline Spread SpreadOver(const std::vector<std::vector<int>>& triangles, const std::vector<std::string>& kinds)
{
    std::vector<bool> used(triangles.size(), false);
    // The unused neighbour across edge (b, c) of triangle t, whose third corner is d; -1 if none.
    auto neighbour = [&](const std::vector<int>& t, size_t& found) -> int {
        for (size_t j = 0; j < triangles.size(); j++)
        {
            if (used[j]) continue;
            const std::vector<int>& u = triangles[j];
            for (int r = 0; r < 3; r++)
                if (u[r] == t[2] && u[(r + 1) % 3] == t[1])
                {
                    found = j;
                    return u[(r + 2) % 3];
                }
        }
        return -1;
    };
    // The next unused triangle rotated so that it has an unused neighbour across (b, c),
    // marked used together with that neighbour; false when none is left.
    auto pair = [&](std::vector<int>& t, int& d) {
        for (size_t i = 0; i < triangles.size(); i++)
        {
            if (used[i]) continue;
            used[i] = true;
            for (int r = 0; r < 3; r++)
            {
                t = {triangles[i][r], triangles[i][(r + 1) % 3], triangles[i][(r + 2) % 3]};
                size_t j = 0;
                d = neighbour(t, j);
                if (d >= 0)
                {
                    used[j] = true;
                    return true;
                }
            }
            used[i] = false;
        }
        return false;
    };

    size_t lastFace = kinds.size();
    for (size_t e = 0; e < kinds.size(); e++)
        if (kinds[e] == "face") lastFace = e;
    if (lastFace == kinds.size()) throw std::runtime_error("a face element takes the triangles left");
    const size_t share = triangles.size() / (kinds.size() + 1);

    std::vector<Element> elements(kinds.size());
    std::vector<std::vector<std::vector<int>>> polygons(kinds.size());
    auto fill = [&](size_t e) {
        Element& element = elements[e];
        element.name = kinds[e];
        const bool rest = e == lastFace;
        size_t taken = 0;
        std::vector<int> t;
        int d = 0;
        if (kinds[e] == "tristrips")
        {
            bool joined = false;
            while (taken < share && pair(t, d))
            {
                std::vector<int> strip = {t[0], t[1], t[2], d};
                polygons[e].push_back({t[0], t[1], t[2]});
                polygons[e].push_back({t[2], t[1], d});
                taken += 2;
                if (!joined && pair(t, d))
                {
                    // Two triangles made before the break: an even count, so the next
                    // pair keeps its order.
                    strip.insert(strip.end(), {-1, t[0], t[1], t[2], d});
                    polygons[e].push_back({t[0], t[1], t[2]});
                    polygons[e].push_back({t[2], t[1], d});
                    taken += 2;
                    joined = true;
                }
                element.lists.push_back(strip);
            }
            return;
        }
        if (pair(t, d))
        {
            element.lists.push_back({t[0], t[1], d, t[2]});
            polygons[e].push_back(element.lists.back());
            taken += 2;
        }
        for (size_t i = 0; i < triangles.size() && (rest || taken < share); i++)
            if (!used[i])
            {
                used[i] = true;
                element.lists.push_back(triangles[i]);
                polygons[e].push_back(triangles[i]);
                taken++;
            }
    };
    for (size_t e = 0; e < kinds.size(); e++)
        if (e != lastFace) fill(e);
    fill(lastFace);

    Spread spread;
    spread.elements = elements;
    for (const auto& p : polygons) spread.polygons.insert(spread.polygons.end(), p.begin(), p.end());
    return spread;
}
}  // namespace plyelements
