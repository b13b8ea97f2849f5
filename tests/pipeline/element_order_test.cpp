// Every program reads the polygons of all face and tristrips elements of its input, in
// file order: a mesh spread over strips before and after two face elements gives each
// program's output byte for byte as the same mesh written as one face element.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/MeshFixtures.h"
#include "support/PlyElements.h"
#include "support/TestUtil.h"

TEST(ElementOrder, EveryProgramReadsASpreadMeshAsTheSameMeshInOneFaceElement)
{
    testutil::TempDir dir;
    const fixtures::Mesh mesh = fixtures::Ellipsoid(2, 1.0, 0.8, 0.6);
    std::vector<Point3D<double>> sphere = mesh.vertices;
    for (Point3D<double>& p : sphere) p /= Point3D<double>::Length(p);
    const plyelements::Spread spread =
        plyelements::SpreadOver(mesh.polygons, {"tristrips", "face", "face", "tristrips"});

    // The same source for calvex in both runs: the mesh in one face element, in binary.
    const std::string source = dir / "source.ply";
    testutil::WriteFile(source, plyelements::Write("binary_little_endian", mesh.vertices, &sphere,
                                                   {{"face", mesh.polygons}}));
    struct Run
    {
        std::string name;
        std::string program;
        bool sphereInput;
        std::vector<std::string> outputs;
        std::vector<std::string> args;  // IN and OUTk stand for the input and the k-th output
        size_t faces;                   // the face count of a written map (0: not a map)
    };
    const std::vector<Run> runs = {
        {"tessivo", TESSIVO_EXE, false, {"out.ply"}, {"--in", "IN", "--out", "OUT0", "--steps", "3"},
         mesh.polygons.size()},
        {"ondrake", ONDRAKE_EXE, false, {"out.sig"}, {"--in", "IN", "--out", "OUT0", "--dim", "8", "--hksTimes", "2",
                                                      "0.1", "1"},
         0},
        {"velmora", VELMORA_EXE, true, {"out.ply"},
         {"--in", "IN", "--out", "OUT0", "--steps", "2", "--res", "16", "--threads", "1"},
         spread.polygons.size()},
        // The triangle indices into the spread mesh, and its vertices located on the source.
        {"calvex", CALVEX_EXE, true, {"a.txt", "b.txt"}, {"--in", source, "IN", "--out", "OUT0", "OUT1"}, 0},
    };
    for (const char* format : {"ascii", "binary_little_endian"})
    {
        testutil::WriteFile(dir / "spread.ply", plyelements::Write(format, mesh.vertices, nullptr, spread.elements));
        testutil::WriteFile(dir / "one.ply",
                            plyelements::Write(format, mesh.vertices, nullptr, {{"face", spread.polygons}}));
        testutil::WriteFile(dir / "spread_s.ply", plyelements::Write(format, mesh.vertices, &sphere, spread.elements));
        testutil::WriteFile(dir / "one_s.ply",
                            plyelements::Write(format, mesh.vertices, &sphere, {{"face", spread.polygons}}));
        for (const Run& run : runs)
        {
            std::vector<std::vector<std::string>> results;
            for (const std::string input : {"spread", "one"})
            {
                SCOPED_TRACE(run.name + " " + format + " " + input);
                std::vector<std::string> args = run.args;
                for (std::string& a : args)
                {
                    if (a == "IN") a = dir / (input + (run.sphereInput ? "_s.ply" : ".ply"));
                    for (size_t k = 0; k < run.outputs.size(); k++)
                        if (a == "OUT" + std::to_string(k)) a = dir / (input + "_" + run.outputs[k]);
                }
                const testutil::CommandResult r = testutil::RunProgram(run.program, args);
                ASSERT_EQ(r.status, 0) << r.err;
                EXPECT_EQ(r.err, "");
                std::vector<std::string> bytes;
                for (const std::string& out : run.outputs) bytes.push_back(testutil::ReadFile(dir / (input + "_" + out)));
                results.push_back(bytes);
            }
            SCOPED_TRACE(run.name + " " + format);
            ASSERT_EQ(results[0].size(), run.outputs.size());
            for (size_t k = 0; k < run.outputs.size(); k++)
            {
                EXPECT_FALSE(results[0][k].empty()) << run.outputs[k];
                EXPECT_TRUE(results[0][k] == results[1][k]) << run.outputs[k];
            }
            // A written map holds every polygon: tessivo's are the triangles (a quad gives
            // two), velmora's the polygons as read.
            if (run.faces)
            {
                EXPECT_NE(results[0][0].find("element face " + std::to_string(run.faces) + "\n"), std::string::npos);
            }
        }
    }
}
