// Reading PLY polygon meshes: files from an independent Python writer in all three
// encodings, strips, skipped elements, header rules, conversions and long lines.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "ply_test_support.h"
#include "shared/PolygonMesh.h"
#include "support/MeshFixtures.h"
#include "support/PlyElements.h"
#include "support/TestUtil.h"

using plytest::Read;
using plytest::ReadText;
using plytest::Vertex;
using testutil::TempDir;

namespace
{
// Holds just the magic word and the format line. The tests append their own element declarations,
// the closing end_header and the rows, so text built on it is incomplete until they do.
const char* kAsciiHead = "ply\nformat ascii 1.0\n";

// Builds an ascii file with three vertices and room for more. The elements in extraHeader are
// declared after vertex, so their rows in extraBody must come after the three vertex rows and in
// the same order, with their own line breaks. With two empty strings the result is a valid mesh of
// three vertices and no polygons.
std::string TriangleFile(const std::string& extraHeader, const std::string& extraBody)
{
    return std::string(kAsciiHead) + "element vertex 3\nproperty float x\nproperty float y\nproperty float z\n" +
           extraHeader + "end_header\n0 0 0\n1 0 0\n0 1 0\n" + extraBody;
}
}  // namespace

// One mesh written by the test-side writer in ascii, big- and little-endian, with
// many property and count types, skipped elements and a strip element, reads to
// the writer's own records in all three encodings.
TEST(PlyRead, IndependentWriterAllEncodings)
{
    TempDir dir;
    // The script gets the folder to write its mesh files into and prints the expected records on
    // standard output, so the expected values don't pass through the C++ reader under test.
    testutil::CommandResult oracle = testutil::RunPython("shared/ply_mesh_writer.py", {dir.path()});
    ASSERT_EQ(oracle.status, 0) << oracle.err;

    std::vector<std::vector<double>> expectedVertices;
    std::vector<std::vector<int>> expectedPolygons;
    std::istringstream lines(oracle.out);
    std::string tag;
    while (lines >> tag)
    {
        if (tag == "v")
        {
            std::vector<double> v(9);
            // The nine numbers are position, colour and second position. The got array further
            // down lists the record's fields in this same order, and the two must be changed
            // together.
            for (double& x : v) lines >> x;
            expectedVertices.push_back(v);
        }
        else
        {
            // A tag other than "v" starts a polygon: first the count, then that many indices. A
            // count of 0 reads nothing more and still adds an empty polygon, which keeps the list
            // in step with the faces in the file.
            int n;
            lines >> n;
            std::vector<int> p(n);
            for (int& i : p) lines >> i;
            expectedPolygons.push_back(p);
        }
    }
    // Stops here if the script's output was cut short or could not be parsed. Otherwise the
    // comparisons below would run against an incomplete list.
    ASSERT_EQ(expectedVertices.size(), 7u);

    const struct
    {
        const char* file;
        int format;
    } files[] = {{"mesh_ascii.ply", PLY_ASCII}, {"mesh_be.ply", PLY_BINARY_BE}, {"mesh_le.ply", PLY_BINARY_LE}};
    for (const auto& f : files)
    {
        SCOPED_TRACE(f.file);
        plytest::ReadResult r = Read(dir / f.file);
        ASSERT_EQ(r.result, 1) << r.err;
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.fileType, f.format);
        // The flags run parallel to the property table and tell which entries the file supplied.
        // The first nine are present and the tenth, alpha, is not, so alpha must stay 0 in the
        // vertices below.
        for (int k = 0; k < 9; k++) EXPECT_TRUE(r.flags[k]) << k;
        EXPECT_FALSE(r.flags[9]);  // alpha
        ASSERT_EQ(r.vertices.size(), expectedVertices.size());
        for (size_t i = 0; i < r.vertices.size(); i++)
        {
            const Vertex& v = r.vertices[i];
            const double got[9] = {v.x, v.y, v.z, v.red, v.green, v.blue, v.px, v.py, v.pz};
            // The comparison is exact, without a tolerance, after the fields are widened to
            // double. Values added to the script must therefore be ones that the record's fields
            // can hold without rounding.
            for (int k = 0; k < 9; k++) EXPECT_EQ(got[k], expectedVertices[i][k]) << "vertex " << i << " field " << k;
            EXPECT_EQ(v.alpha, 0);
        }
        EXPECT_EQ(r.polygons, expectedPolygons);
    }
}

// Consecutive triangles of a strip alternate in winding, so the reader swaps the first two corners
// of the odd ones: 0 1 2 3 gives (0,1,2) and then (2,1,3) instead of (1,2,3).
TEST(PlyRead, TriangleStripsAreCutByTriangleParity)
{
    // A -1 ends one strip and starts the next, but the parity goes on counting triangles already
    // produced, not positions in the list. After one triangle, 3 4 5 is number 1 and becomes
    // (4,3,5). After two, 4 5 6 is number 2 and keeps its order. Lists with fewer than three
    // indices give no triangle and no empty polygon.
    const struct
    {
        std::vector<int> strip;
        std::vector<std::vector<int>> triangles;
    } cases[] = {
        {{0, 1, 2, 3}, {{0, 1, 2}, {2, 1, 3}}},
        {{0, 1, 2, -1, 3, 4, 5}, {{0, 1, 2}, {4, 3, 5}}},
        {{0, 1, 2, 3, -1, 4, 5, 6}, {{0, 1, 2}, {2, 1, 3}, {4, 5, 6}}},
        {{0, 1}, {}},
        {{0}, {}},
        {{}, {}},
    };
    TempDir dir;
    for (const auto& c : cases)
    {
        // The row begins with the list's length, and the -1 separators count towards it: the
        // second case is written as "7 0 1 2 -1 3 4 5". The index type in the header has to be
        // signed to carry the -1.
        std::string line = std::to_string(c.strip.size());
        for (int i : c.strip) line += " " + std::to_string(i);
        plytest::ReadResult r = ReadText(
            dir, TriangleFile("element tristrips 1\nproperty list int int vertex_indices\n", line + "\n"));
        ASSERT_EQ(r.result, 1) << r.err;
        EXPECT_EQ(r.polygons, c.triangles) << line;
    }
}

// Every face and tristrips element is kept, in file order, whatever their order and
// number: the polygons equal those of the same mesh written as one face element.
TEST(PlyRead, EveryFaceAndStripElementIsKeptInFileOrder)
{
    TempDir dir;
    const fixtures::Mesh mesh = fixtures::Icosphere(1);
    // The layouts repeat both kinds of element and put strips before, between and after faces. A
    // reader that kept just the last element of a kind, or gathered faces and strips separately,
    // would lose polygons or change their order.
    const std::vector<std::vector<std::string>> layouts = {
        {"tristrips", "face", "face", "tristrips"},
        {"face", "tristrips", "face"},
        {"face", "face"},
        {"tristrips", "face"},
    };
    for (const auto& layout : layouts)
    {
        // Distributes the mesh's polygons over the named elements. The polygons member of the
        // result is the list that reading those elements in file order must give, and it also
        // serves as the content of the single face element below.
        const plyelements::Spread spread = plyelements::SpreadOver(mesh.polygons, layout);
        ASSERT_EQ(spread.elements.size(), layout.size());
        // An element without lists would prove nothing, since a reader that dropped it would still
        // return the right polygons.
        for (const plyelements::Element& e : spread.elements) ASSERT_FALSE(e.lists.empty()) << e.name;
        for (const char* format : {"ascii", "binary_little_endian", "binary_big_endian"})
        {
            std::string name;
            for (const std::string& k : layout) name += k + " ";
            SCOPED_TRACE(name + format);
            testutil::WriteFile(dir / "spread.ply", plyelements::Write(format, mesh.vertices, nullptr, spread.elements));
            testutil::WriteFile(dir / "one.ply",
                                plyelements::Write(format, mesh.vertices, nullptr, {{"face", spread.polygons}}));
            const plytest::ReadResult r = Read(dir / "spread.ply"), one = Read(dir / "one.ply");
            ASSERT_EQ(r.result, 1) << r.err;
            ASSERT_EQ(one.result, 1) << one.err;
            EXPECT_EQ(r.err, "");
            // Checked against two references: the list computed by the helper, and the same list
            // after a trip through a file with one face element in the same encoding.
            EXPECT_EQ(r.polygons, spread.polygons);
            EXPECT_EQ(r.polygons, one.polygons);
            ASSERT_EQ(r.vertices.size(), mesh.vertices.size());
            for (size_t i = 0; i < r.vertices.size(); i++)
                EXPECT_EQ(r.vertices[i].x, (float)mesh.vertices[i][0]) << i;
        }
    }
}

// Two names differ from the real ones in case alone, and two have one letter too many, so neither
// a case-blind nor a prefix comparison would pass. The rows of these unknown elements still have
// to be stepped over for the read to succeed, and their x properties must not set the flag for x.
TEST(PlyRead, OnlyExactElementNamesAreMeshElements)
{
    TempDir dir;
    std::string text = std::string(kAsciiHead) +
                       "element Vertex 1\nproperty float x\n"
                       "element vertexx 1\nproperty float x\n"
                       "element FACE 1\nproperty list uchar int vertex_indices\n"
                       "element faces 1\nproperty list uchar int vertex_indices\n"
                       "end_header\n1\n2\n3 0 0 0\n3 0 0 0\n";
    plytest::ReadResult r = ReadText(dir, text);
    ASSERT_EQ(r.result, 1) << r.err;
    EXPECT_TRUE(r.vertices.empty());
    EXPECT_TRUE(r.polygons.empty());
    for (bool f : r.flags) EXPECT_FALSE(f);
}

TEST(PlyRead, FileNameGetsPlyExtensionUnlessItEndsInIt)
{
    TempDir dir;
    const std::string text = TriangleFile("", "");
    const struct
    {
        const char* asked;
        const char* onDisk;
    } cases[] = {{"mesh", "mesh.ply"}, {"mesh.ply", "mesh.ply"}, {"mesh.PLY", "mesh.PLY.ply"}, {"a", "a.ply"}};
    for (const auto& c : cases)
    {
        // A fresh folder for each case, because "mesh.ply" left by an earlier case could otherwise
        // be opened in place of the file this case expects.
        TempDir d;
        testutil::WriteFile(d / c.onDisk, text);
        plytest::ReadResult r = Read(d / c.asked);
        EXPECT_EQ(r.result, 1) << c.asked;
        EXPECT_EQ(r.vertices.size(), 3u) << c.asked;
    }
    // "mesh.PLY" itself is not what is opened.
    testutil::WriteFile(dir / "only.PLY", text);
    // The test for the extension is case-sensitive, so this asks for "only.PLY.ply", which does
    // not exist.
    EXPECT_EQ(Read(dir / "only.PLY").result, 0);
}

TEST(PlyRead, MissingFileGivesZeroWithoutMessage)
{
    TempDir dir;
    plytest::ReadResult r;
    // Two vertices are put in beforehand, so that a reader which cleared the vector before opening
    // the file would be noticed.
    r.vertices.resize(2);  // untouched on failure
    bool flags[plytest::kTableSize];
    // The flags start as true to show that the reader resets them even when the file cannot be
    // opened. A caller can then test them without looking at the result first.
    for (bool& f : flags) f = true;
    int fileType = -5;
    testing::internal::CaptureStderr();
    int result = ReadPolygonMesh((dir / "missing").c_str(), r.vertices, r.polygons, plytest::kTable,
                                 plytest::kTableSize, flags, fileType);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(result, 0);
    EXPECT_EQ(r.vertices.size(), 2u);
    for (bool f : flags) EXPECT_FALSE(f);
}

// Headers: what opens and what is rejected without a message.
TEST(PlyRead, HeaderRules)
{
    // A result of 0 means the header was refused, 1 that the mesh was read. In the case with
    // surplus words, the replaced text is the second vertex row: its last three numbers are
    // dropped, and the following row still starts on its own line, so three vertices come back.
    const struct
    {
        const char* what;
        std::string text;
        int result;
        size_t vertices;
    } cases[] = {
        {"capital PLY", "PLY\nformat ascii 1.0\nelement vertex 1\nproperty float x\nend_header\n1\n", 0, 0},
        {"format with a fourth word", "ply\nformat ascii 1.0 extra\nelement vertex 1\nproperty float x\nend_header\n1\n", 0, 0},
        {"unknown format", "ply\nformat binary 1.0\nelement vertex 1\nproperty float x\nend_header\n1\n", 0, 0},
        {"empty file", "", 0, 0},
        {"comments, obj_info and unknown lines anywhere",
         "ply\ncomment first\nformat ascii 1.0\nobj_info\tsomething\nelement vertex 1\ncomment\n"
         "property float x\nwhatever this is\n\nproperty float y\ncomment between\nend_header\n1 2\n", 1, 1},
        {"header ending at the end of the file, nothing declared", "ply\nformat ascii 1.0\nelement vertex 0\n", 1, 0},
        {"more words than values on a line", TriangleFile("", "").replace(TriangleFile("", "").find("1 0 0"), 5, "1 0 0 9 9 9"), 1, 3},
        {"carriage returns and tabs", "ply\r\nformat ascii 1.0\r\nelement vertex 1\r\nproperty float x\r\n"
                                      "property float y\r\nend_header\r\n\t1 \t 2\r\n", 1, 1},
    };
    for (const auto& c : cases)
    {
        TempDir dir;
        plytest::ReadResult r = ReadText(dir, c.text);
        EXPECT_EQ(r.result, c.result) << c.what << ": " << r.err;
        // Refusing a header is an ordinary return. Ending the process is kept for errors such as
        // the bad memory type tested further down.
        EXPECT_FALSE(r.exited) << c.what;
        if (c.result == 0)
        {
            EXPECT_EQ(r.err, "") << c.what;
        }
        EXPECT_EQ(r.vertices.size(), c.vertices) << c.what;
    }
}

TEST(PlyRead, ValuesConvertBetweenFileAndMemoryTypes)
{
    struct Record
    {
        float f;
        int i;
        unsigned char u;
        unsigned int big;
        double d;
        signed char c;
    };
    // The table's first type describes the file and the second the memory. The cases below declare
    // other file types than the table does, for example double for f, and are still converted
    // properly: the type in the file's own header decides how a value is read.
    const ply_property table[] = {
        {"f", PLY_FLOAT, PLY_FLOAT, (int)offsetof(Record, f), 0, 0, 0, 0},
        {"i", PLY_INT, PLY_INT, (int)offsetof(Record, i), 0, 0, 0, 0},
        {"u", PLY_UCHAR, PLY_UCHAR, (int)offsetof(Record, u), 0, 0, 0, 0},
        {"big", PLY_UINT, PLY_UINT, (int)offsetof(Record, big), 0, 0, 0, 0},
        {"d", PLY_DOUBLE, PLY_DOUBLE, (int)offsetof(Record, d), 0, 0, 0, 0},
        {"c", PLY_CHAR, PLY_CHAR, (int)offsetof(Record, c), 0, 0, 0, 0},
    };
    // Integers that are too large keep their low bits, whereas floating-point values are clamped.
    // The int 300 becomes 300 - 256 = 44 in a signed char, and the uint16 65535 becomes 255 in an
    // unsigned char. The double 300.5 also gives 255, but by clamping, -7 gives 0 in an unsigned
    // int, and a NaN gives 0.
    const struct
    {
        const char* types;  // file types of f i u big d c
        const char* values;
        Record expected;
    } cases[] = {
        // double into float rounds; float into int truncates toward zero
        {"double float float uint uint32 int", "0.1 -2.75 254.9 4294967295 4294967295 300",
         {0.1f, -2, 254, 4294967295u, 4294967295.0, 44}},
        // floats beyond an integer type's range saturate instead of wrapping
        {"float double double float int8 float", "1.5 1e12 300.5 -7 -1 -1000",
         {1.5f, 2147483647, 255, 0, -1.0, -128}},
        {"uchar int16 uint16 float64 uint float64", "255 -32768 65535 3000000000.7 3000000000 nan",
         {255.0f, -32768, 255, 3000000000u, 3000000000.0, 0}},
    };
    for (const auto& c : cases)
    {
        std::istringstream types(c.types);
        std::string text = std::string(kAsciiHead) + "element vertex 1\n";
        // This order has to match the words in types and values, since the loop takes the next
        // type for the next name and the values are written as one row.
        const char* names[] = {"f", "i", "u", "big", "d", "c"};
        for (const char* n : names)
        {
            std::string t;
            types >> t;
            text += "property " + t + " " + n + "\n";
        }
        text += "end_header\n" + std::string(c.values) + "\n";
        TempDir dir;
        testutil::WriteFile(dir / "m.ply", text);
        std::vector<Record> records;
        std::vector<std::vector<int>> polygons;
        // Called directly because the values must land in the local Record. The last argument is
        // the number of table entries and must follow any change to the table.
        ASSERT_EQ(ReadPolygonMesh((dir / "m.ply").c_str(), records, polygons, table, 6), 1);
        ASSERT_EQ(records.size(), 1u);
        const Record& r = records[0];
        EXPECT_EQ(r.f, c.expected.f) << c.values;
        EXPECT_EQ(r.i, c.expected.i) << c.values;
        EXPECT_EQ(r.u, c.expected.u) << c.values;
        EXPECT_EQ(r.big, c.expected.big) << c.values;
        EXPECT_EQ(r.d, c.expected.d) << c.values;
        EXPECT_EQ(r.c, c.expected.c) << c.values;
    }
}

TEST(PlyRead, ListCountTypesAndEmptyLists)
{
    TempDir dir;
    // The count may be stored in any of these types, float included, and must still be understood
    // as a whole number.
    for (const char* countType : {"uchar", "char", "ushort", "int", "uint32", "float"})
    {
        // The middle row has the count 0 and nothing after it. It must come back as an empty
        // polygon between the other two, and the row of four indices must stay one polygon instead
        // of being cut into triangles.
        std::string text = TriangleFile(std::string("element face 3\nproperty list ") + countType + " uint8 vertex_indices\n",
                                        "3 0 1 2\n0\n4 2 1 0 2\n");
        plytest::ReadResult r = ReadText(dir, text);
        ASSERT_EQ(r.result, 1) << countType << r.err;
        EXPECT_EQ(r.polygons, (std::vector<std::vector<int>>{{0, 1, 2}, {}, {2, 1, 0, 2}})) << countType;
    }
}

// A face element without "vertex_indices" gives empty polygons, not garbage.
TEST(PlyRead, FacesWithoutVertexIndicesAreEmpty)
{
    TempDir dir;
    // Both properties are unknown to the reader, yet the list and the tag after it must be skipped
    // by their declared types. The number of polygons still equals the number of faces, so data
    // kept per face stays aligned.
    plytest::ReadResult r =
        ReadText(dir, TriangleFile("element face 2\nproperty list uchar int corners\nproperty int tag\n",
                                   "3 0 1 2 7\n3 2 1 0 8\n"));
    ASSERT_EQ(r.result, 1) << r.err;
    EXPECT_EQ(r.polygons, (std::vector<std::vector<int>>{{}, {}}));
}

// Lines beyond 4094 characters are read whole, as one instance.
TEST(PlyRead, LongLinesAreReadWhole)
{
    TempDir dir;
    // Each gap is longer than 4094 characters, so the three values of a row lie in different
    // stretches of it and the row is 12003 characters long. If the rest were taken as a new row,
    // the vertex after it would not read as 4 5 6.
    const std::string pad(6000, ' ');
    std::string text = std::string(kAsciiHead) + "comment " + std::string(5000, 'c') +
                       "\nelement vertex 2\nproperty float x\nproperty float y\nproperty float z\n"
                       "element face 1\nproperty list int int vertex_indices\nend_header\n"
                       "1" + pad + "2" + pad + "3\n4 5 6\n" +
                       "2" + pad + "0" + pad + "1\n";
    plytest::ReadResult r = ReadText(dir, text);
    ASSERT_EQ(r.result, 1) << r.err;
    ASSERT_EQ(r.vertices.size(), 2u);
    EXPECT_EQ(r.vertices[0].x, 1.0f);
    EXPECT_EQ(r.vertices[0].y, 2.0f);
    EXPECT_EQ(r.vertices[0].z, 3.0f);
    EXPECT_EQ(r.vertices[1].x, 4.0f);
    EXPECT_EQ(r.polygons, (std::vector<std::vector<int>>{{0, 1}}));
}

// The same values read from a binary file as from ascii (binary layout by hand).
TEST(PlyRead, BinaryByteOrderByHand)
{
    TempDir dir;
    auto header = [](const char* format) {
        return std::string("ply\nformat ") + format +
               " 1.0\nelement vertex 1\nproperty float32 x\nproperty float64 px\nproperty ushort red\n"
               "element face 1\nproperty list uint16 int32 vertex_indices\nend_header\n";
    };
    // x = 1.5f (0x3FC00000), px = -2.0 (0xC000000000000000), red = 0x0102, face (258, 3)
    const std::string le = std::string("\x00\x00\xC0\x3F", 4) + std::string("\0\0\0\0\0\0\0\xC0", 8) +
                           std::string("\x02\x01", 2) + std::string("\x01\x00", 2) + std::string("\x02\x01\0\0", 4);
    const std::string be = std::string("\x3F\xC0\x00\x00", 4) + std::string("\xC0\0\0\0\0\0\0\0", 8) +
                           std::string("\x01\x02", 2) + std::string("\x00\x01", 2) + std::string("\0\0\x01\x02", 4);
    for (int format : {PLY_BINARY_LE, PLY_BINARY_BE})
    {
        std::string text = header(format == PLY_BINARY_LE ? "binary_little_endian" : "binary_big_endian") +
                           (format == PLY_BINARY_LE ? le : be);
        plytest::ReadResult r = ReadText(dir, text);
        ASSERT_EQ(r.result, 1) << r.err;
        EXPECT_EQ(r.fileType, format);
        ASSERT_EQ(r.vertices.size(), 1u);
        EXPECT_EQ(r.vertices[0].x, 1.5f);
        EXPECT_EQ(r.vertices[0].px, -2.0);
        EXPECT_EQ(r.vertices[0].red, 258.0f);  // a ushort in the file, a float field
        // The index 258 is returned as stored although the file has one vertex, so the reader does
        // not compare indices with the vertex count.
        EXPECT_EQ(r.polygons, (std::vector<std::vector<int>>{{258}}));
    }
}

// A caller's table with a memory type outside the 16 codes is refused when a value
// is stored, in either encoding, with the library's message and status.
TEST(PlyRead, BadMemoryTypeInTableIsFatal)
{
    struct Record
    {
        float x;
    };
    // The third field, the memory type, is 0 while the file type is valid. The header is therefore
    // accepted, and the error appears once the first value is to be stored.
    const ply_property table[] = {{"x", PLY_FLOAT, 0, (int)offsetof(Record, x), 0, 0, 0, 0}};
    TempDir dir;
    const std::string ascii = std::string(kAsciiHead) + "element vertex 1\nproperty float x\nend_header\n1\n";
    // These four bytes are 1.0 as a little-endian float (0x3F800000), the same value as in the
    // ascii text.
    const std::string binary = "ply\nformat binary_little_endian 1.0\nelement vertex 1\nproperty float x\nend_header\n" +
                               std::string("\0\0\x80\x3f", 4);
    for (const std::string& text : {ascii, binary})
    {
        testutil::WriteFile(dir / "m.ply", text);
        plytest::ReadResult r = Read(dir / "m.ply", table, 1);
        EXPECT_TRUE(r.exited);
        EXPECT_EQ(r.status, -1);
        EXPECT_EQ(r.err, "store_item: bad type = 0\n");
    }
}

// Binary fields land where the caller's table puts them, whatever the order in
// memory: neighbours in the file that are not neighbours in the record, a field
// named twice (the later property wins), a dropped property between neighbours.
TEST(PlyRead, BinaryFieldsFollowTheCallersOffsets)
{
    // Memory holds a, c, b and e, d, while the file has a, b, c and d, e. Copying neighbouring
    // file fields as one block would exchange b with c and d with e, so fields may be copied
    // together just where the offsets in the table also follow each other.
    struct Record
    {
        float a, c, b;
        double e, d;
        float colour;
    };
    // The last two entries share the offset of colour. In the first row red is 7 and diffuse_red
    // is 9, and since diffuse_red comes later in the file, colour must end as 9.
    const ply_property table[] = {
        {"a", PLY_FLOAT, PLY_FLOAT, (int)offsetof(Record, a), 0, 0, 0, 0},
        {"b", PLY_FLOAT, PLY_FLOAT, (int)offsetof(Record, b), 0, 0, 0, 0},
        {"c", PLY_FLOAT, PLY_FLOAT, (int)offsetof(Record, c), 0, 0, 0, 0},
        {"d", PLY_DOUBLE, PLY_DOUBLE, (int)offsetof(Record, d), 0, 0, 0, 0},
        {"e", PLY_DOUBLE, PLY_DOUBLE, (int)offsetof(Record, e), 0, 0, 0, 0},
        {"red", PLY_FLOAT, PLY_FLOAT, (int)offsetof(Record, colour), 0, 0, 0, 0},
        {"diffuse_red", PLY_FLOAT, PLY_FLOAT, (int)offsetof(Record, colour), 0, 0, 0, 0},
    };
    const std::string head = "element vertex 2\nproperty float a\nproperty float b\nproperty float c\n"
                             "property float skipped\nproperty double d\nproperty double e\n"
                             "property float red\nproperty float diffuse_red\nend_header\n";
    const float af[2] = {1.5f, -2.25f}, bf[2] = {3.0f, 4.0f}, cf[2] = {5.5f, 6.5f}, red[2] = {7, 8}, diffuse[2] = {9, 10};
    const double dd[2] = {0.1, -0.2}, ed[2] = {1e300, 2.5};
    std::string binary, ascii;
    for (int i = 0; i < 2; i++)
    {
        const float skipped = 99;
        // The bytes are appended in the machine's own order under a little-endian header, so this
        // part of the test relies on a little-endian machine.
        binary += std::string((const char*)&af[i], 4) + std::string((const char*)&bf[i], 4) +
                  std::string((const char*)&cf[i], 4) + std::string((const char*)&skipped, 4) +
                  std::string((const char*)&dd[i], 8) + std::string((const char*)&ed[i], 8) +
                  std::string((const char*)&red[i], 4) + std::string((const char*)&diffuse[i], 4);
        char line[256];
        // Nine significant digits restore a float exactly and seventeen a double, which is why the
        // ascii values can be compared for equality below just like the binary ones.
        snprintf(line, sizeof(line), "%.9g %.9g %.9g 99 %.17g %.17g %.9g %.9g\n", af[i], bf[i], cf[i], dd[i], ed[i],
                 red[i], diffuse[i]);
        ascii += line;
    }
    TempDir dir;
    for (const std::string& text : {"ply\nformat binary_little_endian 1.0\n" + head + binary, std::string(kAsciiHead) + head + ascii})
    {
        testutil::WriteFile(dir / "m.ply", text);
        std::vector<Record> records;
        std::vector<std::vector<int>> polygons;
        ASSERT_EQ(ReadPolygonMesh((dir / "m.ply").c_str(), records, polygons, table, 7), 1);
        ASSERT_EQ(records.size(), 2u);
        for (int i = 0; i < 2; i++)
        {
            EXPECT_EQ(records[i].a, af[i]);
            EXPECT_EQ(records[i].b, bf[i]);
            EXPECT_EQ(records[i].c, cf[i]);
            EXPECT_EQ(records[i].d, dd[i]);
            EXPECT_EQ(records[i].e, ed[i]);
            EXPECT_EQ(records[i].colour, diffuse[i]);
        }
    }
}

// A polygon whose indices fill more than the library's read buffer, between
// ordinary ones, in both byte orders.
TEST(PlyRead, BinaryListLongerThanTheReadBuffer)
{
    const int n = 400000;  // 1.6 MB of indices
    // An empty list and a short one follow the long one. They come out right only if the reader
    // continues at the exact byte after the long list.
    std::vector<std::vector<int>> expected = {{0, 1, 2}, {}, {}, {2, 1, 0}};
    expected[1].resize(n);
    // Since 7 leaves the remainder 1 when divided by 3, the indices run 0, 1, 2, 0 and so on, and
    // stay valid for the three vertices.
    for (int i = 0; i < n; i++) expected[1][i] = (int)((7LL * i) % 3);
    TempDir dir;
    for (bool big : {false, true})
    {
        // Gives the four bytes of a number in the order the header announces, starting from a
        // little-endian machine. The length 400000 is 0x00061A80: stored as 80 1A 06 00, and
        // reversed by the two swaps to 00 06 1A 80 for big-endian.
        auto int32 = [big](int v) {
            std::string s((const char*)&v, 4);
            if (big) std::swap(s[0], s[3]), std::swap(s[1], s[2]);
            return s;
        };
        std::string text = std::string("ply\nformat ") + (big ? "binary_big_endian" : "binary_little_endian") +
                           " 1.0\nelement vertex 3\nproperty uchar x\nelement face 4\n"
                           "property list int int vertex_indices\nend_header\n" + std::string("\x01\x02\x03", 3);
        for (const std::vector<int>& p : expected)
        {
            // The count precedes the indices and has the same type, so an empty polygon is written
            // as four zero bytes and nothing else.
            text += int32((int)p.size());
            for (int i : p) text += int32(i);
        }
        plytest::ReadResult r = ReadText(dir, text);
        ASSERT_EQ(r.result, 1) << r.err;
        EXPECT_EQ(r.polygons, expected) << (big ? "big-endian" : "little-endian");
    }
}
