// Outputs that do not fit, for the programs' end-to-end tests: a file size limit of
// 1 KiB (any user; "File too large") and a full 16 KiB disk (root only, left out
// otherwise; "No space left on device"). LLVM's OpenMP runtime cannot start under
// the limit (it sizes a shared-memory file at start): the ThreadSanitizer run, built
// with it, leaves these tests out by name ("Failed", "Fatal", "Refus").
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "support/TestUtil.h"

namespace testutil
{
class FailingOutputs
{
  public:
    struct Way
    {
        std::string folder, reason;
        bool limited;  // run under the file size limit
    };
    std::vector<Way> Ways() const
    {
        std::vector<Way> ways = {{limited_.path(), "File too large", true}};
        if (disk_.mounted()) ways.push_back({disk_.path(), "No space left on device", false});
        else std::printf("[ NOTE     ] a full disk needs root to mount a tmpfs: not tried\n");
        return ways;
    }

    // Runs the program in each way with args(output path, folder), the output being
    // folder/name, which holds "previous" before the run. The run must end with status 1
    // and exactly the message err(output path, reason), and leave the folder as it was:
    // only that file, unchanged (the inputs must lie elsewhere).
    void Check(const std::string& program, const std::string& name,
               const std::function<std::vector<std::string>(const std::string&, const std::string&)>& args,
               const std::function<std::string(const std::string&, const std::string&)>& err) const
    {
        for (const Way& way : Ways())
        {
            SCOPED_TRACE(way.reason);
            const std::string out = way.folder + "/" + name;
            WriteFile(out, "previous");
            // The limit also holds for the capture files: the messages are far below it.
            std::string line = way.limited ? "trap '' XFSZ; ulimit -f 1; exec " + Quote(program) : Quote(program);
            for (const std::string& a : args(out, way.folder)) line += " " + Quote(a);
            const CommandResult r = Run(line);
            EXPECT_EQ(r.status, 1);
            EXPECT_EQ(r.err, err(out, way.reason));
            EXPECT_EQ(ReadFile(out), "previous");
            EXPECT_EQ(FolderEntries(way.folder), std::vector<std::string>{name});
        }
    }

    // What tessivo and velmora print when their mesh does not fit.
    static std::string MeshWriteError(const std::string& out, const std::string& reason)
    {
        return "PLY ERROR: fwrite() failed -- aborting.\n[ERROR] Failed to write spherical mesh: " + out + ": " + reason +
               "\n";
    }

  private:
    TempDir limited_;
    SmallDisk disk_{"16k"};
};
}  // namespace testutil
