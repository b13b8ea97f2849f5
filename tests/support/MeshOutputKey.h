// The viewers' output-mesh key, shared by both viewers' tests: names that name no file
// and writes that fail give a warning naming the path and the reason, leave the folder
// as it was (an existing file survives, no partial or hidden file), and the session
// goes on: the next write succeeds.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "shared/PlyFile.h"
#include "support/TestUtil.h"

namespace testutil
{
// output runs the key's action with the typed text and returns whether it wrote.
inline void CheckMeshOutputKey(const std::function<bool(const char*)>& output)
{
    TempDir dir;
    WriteFile(dir / "m.ply", "previous");
    struct Case
    {
        std::string text, err;
        bool limited;  // under a file size limit that the mesh does not fit in
    };
    const std::string failed = "[WARNING] Failed to write spherical mesh: ";
    const Case cases[] = {
        {"", "[WARNING] No mesh written: no file name given\n", false},
        {dir / "...", "[WARNING] No mesh written: not a file name: " + dir / "...\n", false},
        {dir / "", "[WARNING] No mesh written: not a file name: " + dir / "\n", false},
        {dir / "no/such/m", failed + dir / "no/such/m.ply: No such file or directory\n", false},
        {dir / "m", "PLY ERROR: fwrite() failed -- aborting.\n" + failed + dir / "m.ply: File too large\n", true},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE("typed: \"" + c.text + "\"");
        testing::internal::CaptureStderr();
        bool written;
        {
            FileSizeLimit limit(c.limited ? 300 : RLIM_INFINITY);
            written = output(c.text.c_str());
        }
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.err);
        EXPECT_FALSE(written);
        EXPECT_EQ(ReadFile(dir / "m.ply"), "previous");
        EXPECT_EQ(FolderEntries(dir.path()), std::vector<std::string>{"m.ply"});
    }
    EXPECT_EQ(ply_set_fatal_handler(nullptr), nullptr);  // the writes put back the handler they found
    testing::internal::CaptureStderr();
    EXPECT_TRUE(output((dir / "m").c_str()));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(ReadFile(dir / "m.ply").substr(0, 4), "ply\n");
    EXPECT_EQ(FolderEntries(dir.path()), std::vector<std::string>{"m.ply"});
}
}  // namespace testutil
