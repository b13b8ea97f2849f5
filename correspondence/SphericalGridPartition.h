// Cuts the faces of a spherical mesh along the boundaries of a res x res
// longitude/colatitude grid (pole axis y; column j covers azimuths
// [2 pi j / res, 2 pi (j + 1) / res), row k colatitudes [pi k / res, pi (k + 1) / res))
// until every piece lies in one cell.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "shared/Geometry.h"
#include "shared/SphericalGeometry.h"

// 0.5 * |sum_i ((p_(i+1) + p_i) x (p_(i+1) - p_i)) / 2| over the corners in cyclic
// order (the vector area's length); 0 for no corners.
double PolygonArea(const std::vector<Point3D<double>>& positions, const std::vector<int>& corners);

// A cutting plane: v lies on its negative side when normal . v - offset < 0. line is
// the id of a plane through the y axis (the z = 0 plane is 0, the meridian j is
// (j + res) mod res), -1 for the row planes. id tells the planes of one partition
// apart (the z = 0 plane, each meridian and each row plane have their own).
struct CellPlane
{
    Point3D<double> normal;
    double offset;
    int line;
    int id;
};

// Per partition vertex, the line planes it lies on ((-1, -1) when none). A second
// entry that is not negative puts the vertex on two lines through the y axis: a pole.
typedef std::vector<std::pair<int, int>> LinePairs;
// The cut vertex made on an edge by a plane, keyed by (min << 32) | max of the
// edge's end vertices and by the plane's id. The plane is part of the key because
// neighbouring faces need not cut a shared edge by the same planes: when a vertex
// lies on a meridian, one face's azimuth range starts at that meridian and the
// other's extends past it, so only the second cuts the edge there; keyed by the edge
// alone, the first face would take that cut for its own next meridian and shift
// every later cut of the edge, and the labels of its pieces, by one column.
struct EdgeCut
{
    uint64_t edge;
    int plane;
    bool operator==(const EdgeCut& k) const { return edge == k.edge && plane == k.plane; }
};
// The edge table as an open-addressing hash map (linear probing): a lookup touches
// one or two neighbouring slots instead of a chain of separately allocated nodes.
class EdgeTable
{
  public:
    EdgeTable() { Rehash(1024); }
    // The cut vertex stored for the key, or -1.
    int Find(const EdgeCut& key) const
    {
        for (size_t i = Hash(key) & mask;; i = (i + 1) & mask)
        {
            const Slot& s = slots[i];
            if (s.vertex < 0) return -1;
            if (s.edge == key.edge && s.plane == key.plane) return s.vertex;
        }
    }
    // Stores a key that is not in the table yet.
    void Insert(const EdgeCut& key, int vertex)
    {
        if (2 * (count + 1) > slots.size()) Rehash(2 * slots.size());
        Place(key, vertex);
        count++;
    }
    size_t size() const { return count; }
    void reserve(size_t n)
    {
        size_t capacity = slots.size();
        while (capacity < 2 * n) capacity *= 2;
        if (capacity > slots.size()) Rehash(capacity);
    }

  private:
    struct Slot
    {
        uint64_t edge;
        int plane;
        int vertex;  // -1: empty
    };
    std::vector<Slot> slots;
    size_t mask = 0, count = 0;

    static size_t Hash(const EdgeCut& k)
    {
        uint64_t h = k.edge ^ ((uint64_t)(uint32_t)k.plane * 0x9E3779B97F4A7C15ull);
        h ^= h >> 30;
        h *= 0xBF58476D1CE4E5B9ull;
        h ^= h >> 27;
        h *= 0x94D049BB133111EBull;
        h ^= h >> 31;
        return (size_t)h;
    }
    void Place(const EdgeCut& key, int vertex)
    {
        size_t i = Hash(key) & mask;
        while (slots[i].vertex >= 0) i = (i + 1) & mask;
        slots[i] = Slot{key.edge, key.plane, vertex};
    }
    void Rehash(size_t capacity)
    {
        std::vector<Slot> old;
        old.swap(slots);
        slots.assign(capacity, Slot{0, 0, -1});
        mask = capacity - 1;
        for (const Slot& s : old)
            if (s.vertex >= 0) Place(EdgeCut{s.edge, s.plane}, s.vertex);
    }
};

struct FacePiece
{
    std::vector<int> corners;  // into the partition's vertices, in the face's orientation
    int face = -1;
    int column = -1, row = -1;
    double weight = 0;  // this piece's share of the face's weight

    // Divides the piece by the plane into the parts on its negative and positive side
    // (corners on the plane belong to both); the piece's weight is shared by area.
    // Cut vertices are appended to vertices (with their line pairs) once per edge.
    // The piece is used up: its corners may be moved into a part.
    void Split(const CellPlane& plane, FacePiece& negative, FacePiece& positive, std::vector<Point3D<double>>& vertices,
               LinePairs& linePairs, EdgeTable& edges);
};

class SphericalGridPartition
{
  public:
    int res = 0;
    std::vector<Point3D<double>> vertices;  // unit-length sphere positions, then the cut vertices
    std::vector<FacePiece> pieces;          // the finished pieces, each inside one cell

    // Cuts every polygon of the mesh (its weights give one weight per polygon).
    void set(const SphericalGeometry::Mesh<double>& mesh, int res);
    // The same for triangles given as index triples, one weight per triangle (a
    // missing weight counts as 0); identical pieces to set() on the matching mesh.
    void set(const std::vector<Point3D<double>>& sphereVertices, const std::vector<TriangleIndex>& triangles,
             const std::vector<double>& weights, int res);

    void SplitIntoCells(FacePiece piece, EdgeTable& edges, LinePairs& linePairs);
    void SplitColumn(FacePiece piece, int column, EdgeTable& edges, LinePairs& linePairs);

  private:
    void Normalize();
    void Cut();
};
