// Polygon meshes in PLY files: vertices as the caller's records (described by a
// ply_property table), polygons as lists of 0-based vertex indices.
#pragma once

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "shared/PlyFile.h"

// Transfer record of one face or triangle strip.
struct FaceRecord
{
    int count;
    int* vertex_indices;

    static const ply_property Property;       // "vertex_indices" of "face": list int int
    static const ply_property StripProperty;  // the same for "tristrips"
};

inline const ply_property FaceRecord::Property = {
    "vertex_indices", PLY_INT, PLY_INT, (int)offsetof(FaceRecord, vertex_indices), PLY_LIST, PLY_INT, PLY_INT,
    (int)offsetof(FaceRecord, count)};
inline const ply_property FaceRecord::StripProperty = FaceRecord::Property;

// True when every index of every polygon lies in [0, vertexCount). Readers call it
// after ReadPolygonMesh: the file's indices are stored as read. On failure the
// polygon and corner of the first bad index are reported when asked for.
inline bool PolygonIndicesValid(const std::vector<std::vector<int>>& polygons, size_t vertexCount,
                                size_t* badPolygon = nullptr, size_t* badCorner = nullptr)
{
    for (size_t i = 0; i < polygons.size(); i++)
        for (size_t j = 0; j < polygons[i].size(); j++)
        {
            int v = polygons[i][j];
            if (v < 0 || (size_t)v >= vertexCount)
            {
                if (badPolygon) *badPolygon = i;
                if (badCorner) *badCorner = j;
                return false;
            }
        }
    return true;
}

// Appends the triangles of one strip: windows with a negative index (a break)
// give none; the parity of the triangles made so far decides the winding.
inline void AppendStripTriangles(const int* v, int n, std::vector<std::vector<int>>& polygons)
{
    int made = 0;
    for (int k = 0; k + 2 < n; k++)
    {
        int a = v[k], b = v[k + 1], c = v[k + 2];
        if (a < 0 || b < 0 || c < 0) continue;
        if (made & 1) polygons.push_back({b, a, c});
        else polygons.push_back({a, b, c});
        made++;
    }
}

// Reads a PLY polygon mesh: the "vertex" properties named by the table into the
// records (fields the file lacks stay zero), "face" polygons and "tristrips"
// triangles into polygons, appended element by element in file order; other
// elements are read past. readFlags (optional,
// one per table entry) tells which properties the file had. Returns 1 when read,
// 0 when the file cannot be opened or is not a PLY file (lists untouched).
template <class Vertex>
int ReadPolygonMesh(const char* fileName, std::vector<Vertex>& vertices, std::vector<std::vector<int>>& polygons,
                    const ply_property* properties, int propertyNum, bool* readFlags, int* fileType)
{
    if (readFlags)
        for (int k = 0; k < propertyNum; k++) readFlags[k] = false;
    // Closes the file also when a fatal handler unwinds through the reading.
    struct OpenFile
    {
        ply_file* ply = nullptr;
        char** names = nullptr;
        int nameNum = 0;
        ~OpenFile()
        {
            ply_free_element_names(names, nameNum);
            ply_close(ply);
        }
    } file;
    int format = 0;
    float version = 0;
    file.ply = ply_open_file(fileName, &file.nameNum, &file.names, &format, &version);
    if (!file.ply) return 0;
    if (fileType) *fileType = format;
    ply_file* ply = file.ply;
    const int elementNum = file.nameNum;
    char** elementNames = file.names;

    for (int e = 0; e < elementNum; e++)
    {
        const char* name = elementNames[e];
        int count = 0, propNum = 0;
        // By position: several elements may share a name (two face elements, say).
        ply_property** props = ply_get_element_properties_at(ply, e, &count, &propNum);
        ply_free_properties(props, propNum);
        if (!strcmp(name, "vertex"))
        {
            for (int k = 0; k < propertyNum; k++)
            {
                int has = ply_select_property(ply, name, &properties[k]);
                if (readFlags) readFlags[k] = has != 0;
            }
            vertices.clear();
            vertices.resize((size_t)count);
            for (int j = 0; j < count; j++) ply_get_element(ply, (void*)&vertices[j]);
        }
        else if (!strcmp(name, "face"))
        {
            // Appended after what earlier face and tristrips elements gave: every polygon
            // of the file is kept, in file order (triangle indices count so).
            ply_select_property(ply, name, &FaceRecord::Property);
            const size_t first = polygons.size();
            polygons.resize(first + (size_t)count);
            for (int j = 0; j < count; j++)
            {
                FaceRecord face = {0, nullptr};
                ply_get_element_transient(ply, (void*)&face);
                if (face.count > 0 && face.vertex_indices)
                    polygons[first + (size_t)j].assign(face.vertex_indices, face.vertex_indices + face.count);
            }
        }
        else if (!strcmp(name, "tristrips"))
        {
            ply_select_property(ply, name, &FaceRecord::StripProperty);
            for (int j = 0; j < count; j++)
            {
                FaceRecord strip = {0, nullptr};
                ply_get_element_transient(ply, (void*)&strip);
                if (strip.vertex_indices) AppendStripTriangles(strip.vertex_indices, strip.count, polygons);
            }
        }
        else
            ply_get_other_element(ply, name, count);
    }
    return 1;
}

template <class Vertex>
int ReadPolygonMesh(const char* fileName, std::vector<Vertex>& vertices, std::vector<std::vector<int>>& polygons,
                    const ply_property* properties, int propertyNum, bool* readFlags, int& fileType)
{
    return ReadPolygonMesh(fileName, vertices, polygons, properties, propertyNum, readFlags, &fileType);
}

template <class Vertex>
int ReadPolygonMesh(const char* fileName, std::vector<Vertex>& vertices, std::vector<std::vector<int>>& polygons,
                    const ply_property* properties, int propertyNum, bool* readFlags = nullptr)
{
    return ReadPolygonMesh(fileName, vertices, polygons, properties, propertyNum, readFlags, (int*)nullptr);
}

// Writes vertices (with the table's properties, in table order) and polygons as
// "vertex" and "face" ("vertex_indices": list int int). Every caller passes
// PLY_BINARY_NATIVE (binary little-endian). Returns 1 when written, 0 (errno
// telling why) when the file cannot be created or put in place under its name; a
// failed write is fatal, and leaves no partial file under the name.
template <class Vertex>
int WritePolygonMesh(const char* fileName, const std::vector<Vertex>& vertices,
                     const std::vector<std::vector<int>>& polygons, const ply_property* properties, int propertyNum,
                     int fileType = PLY_BINARY_NATIVE)
{
    static const char* const elementNames[] = {"vertex", "face"};
    float version = 0;
    // Removes the partial file when a fatal handler unwinds through the writing.
    struct CreatedFile
    {
        ply_file* ply = nullptr;
        ~CreatedFile() { ply_discard(ply); }
    } file;
    file.ply = ply_create_file(fileName, 2, elementNames, fileType, &version);
    if (!file.ply) return 0;
    ply_file* ply = file.ply;
    ply_element_count(ply, "vertex", (int)vertices.size());
    for (int k = 0; k < propertyNum; k++) ply_describe_property(ply, "vertex", &properties[k]);
    ply_element_count(ply, "face", (int)polygons.size());
    ply_describe_property(ply, "face", &FaceRecord::Property);
    ply_header_complete(ply);

    ply_elements_setup(ply, "vertex");
    for (size_t i = 0; i < vertices.size(); i++) ply_write_element(ply, (const void*)&vertices[i]);

    ply_elements_setup(ply, "face");
    for (size_t i = 0; i < polygons.size(); i++)
    {
        // The polygon's own storage serves as the index array: no copy needed.
        FaceRecord face;
        face.count = (int)polygons[i].size();
        face.vertex_indices = const_cast<int*>(polygons[i].data());
        ply_write_element(ply, (const void*)&face);
    }
    file.ply = nullptr;
    return ply_close(ply);
}

// The path the PLY functions use for a name: ".ply" appended unless it ends in ".ply".
inline std::string PlyFilePath(const char* fileName)
{
    std::string path = fileName ? fileName : "";
    if (path.size() < 4 || path.compare(path.size() - 4, 4, ".ply")) path += ".ply";
    return path;
}

// "<path used>: <reason>" for a PLY file that ReadPolygonMesh could not read: the
// system's reason when it cannot be opened or read, else that it has no PLY header.
inline std::string PlyReadFailure(const char* fileName)
{
    const std::string path = PlyFilePath(fileName);
    FILE* file = std::fopen(path.c_str(), "rb");
    if (!file)
    {
        const int code = errno;
        return path + ": " + std::strerror(code);
    }
    char byte;
    const bool failed = std::fread(&byte, 1, 1, file) != 1 && std::ferror(file);
    const int code = errno;
    std::fclose(file);
    if (failed) return path + ": " + std::strerror(code);
    return path + ": not a PLY file (no valid PLY header)";
}

namespace plymesh
{
struct Fatal
{
    int status;  // the PLY library's
    int code;    // errno of the failure
};
inline void ThrowFatal(int status) { throw Fatal{status, errno}; }
}  // namespace plymesh

// WritePolygonMesh without ending the process: returns 0 when written, otherwise the
// status the PLY library (or, for a file that cannot be created or put in place, 1)
// ends a batch run with, and failure = "<path used>: <reason>". The library's own
// message is printed as usual; no partial file is left under the name.
template <class Vertex>
int WritePolygonMeshExplained(const char* fileName, const std::vector<Vertex>& vertices,
                              const std::vector<std::vector<int>>& polygons, const ply_property* properties,
                              int propertyNum, std::string& failure)
{
    const std::string path = PlyFilePath(fileName);
    struct Handler
    {
        ply_fatal_handler previous = ply_set_fatal_handler(&plymesh::ThrowFatal);
        ~Handler() { ply_set_fatal_handler(previous); }
    };
    try
    {
        Handler handler;
        errno = 0;
        if (WritePolygonMesh(fileName, vertices, polygons, properties, propertyNum, PLY_BINARY_NATIVE)) return 0;
        failure = path + ": " + std::strerror(errno ? errno : EIO);
        return 1;
    }
    catch (const plymesh::Fatal& fatal)
    {
        failure = path + ": " + std::strerror(fatal.code ? fatal.code : EIO);
        return fatal.status;
    }
}
