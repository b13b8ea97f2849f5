// Helpers for tests that run programs or Python oracles and look at files.
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

namespace testutil
{
struct CommandResult
{
    int status = -1;  // exit status, or -1 when the process did not exit normally
    std::string out;
    std::string err;
};

inline std::string ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void WriteFile(const std::string& path, const std::string& bytes)
{
    std::ofstream out(path, std::ios::binary);
    out.write(bytes.data(), (std::streamsize)bytes.size());
}

inline bool FileExists(const std::string& path)
{
    return access(path.c_str(), F_OK) == 0;
}

// A fresh directory under TMPDIR (or /tmp), removed by the destructor.
class TempDir
{
  public:
    TempDir()
    {
        const char* base = std::getenv("TMPDIR");
        std::string pattern = std::string(base && *base ? base : "/tmp") + "/smtest.XXXXXX";
        std::vector<char> buf(pattern.begin(), pattern.end());
        buf.push_back('\0');
        if (mkdtemp(buf.data())) path_ = buf.data();
    }
    ~TempDir()
    {
        if (!path_.empty()) std::system(("rm -rf '" + path_ + "'").c_str());
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return path_; }
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }

  private:
    std::string path_;
};

inline std::string Quote(const std::string& s)
{
    std::string q = "'";
    for (char c : s)
    {
        if (c == '\'') q += "'\\''";
        else q += c;
    }
    return q + "'";
}

// Runs a shell command line, capturing both streams in files of a temporary directory.
inline CommandResult Run(const std::string& commandLine)
{
    TempDir dir;
    std::string outPath = dir / "stdout", errPath = dir / "stderr";
    std::string full = "( " + commandLine + " ) >" + Quote(outPath) + " 2>" + Quote(errPath);
    int raw = std::system(full.c_str());
    CommandResult result;
    if (raw != -1 && WIFEXITED(raw)) result.status = WEXITSTATUS(raw);
    result.out = ReadFile(outPath);
    result.err = ReadFile(errPath);
    return result;
}

// Runs a program with arguments (each quoted).
inline CommandResult RunProgram(const std::string& program, const std::vector<std::string>& args)
{
    std::string line = Quote(program);
    for (const std::string& a : args) line += " " + Quote(a);
    return Run(line);
}

// Runs a Python oracle script from the tests folder with Debian's python3 (which has numpy and scipy).
inline CommandResult RunPython(const std::string& script, const std::vector<std::string>& args)
{
    std::string line = Quote(PYTHON3_EXE) + " " + Quote(std::string(TEST_SOURCE_DIR) + "/" + script);
    for (const std::string& a : args) line += " " + Quote(a);
    return Run(line);
}
}  // namespace testutil
