// Helpers for tests that run programs or Python oracles and look at files.
#pragma once

#include <dirent.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>

#include <csignal>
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

// A small tmpfs on a fresh folder, where writes run out of room. Mounting needs root:
// mounted() is false otherwise (the tests then skip). Unmounted by the destructor.
class SmallDisk
{
  public:
    explicit SmallDisk(const std::string& size = "16k")
    {
        if (geteuid() == 0 && !dir_.path().empty())
            mounted_ = mount("tmpfs", dir_.path().c_str(), "tmpfs", 0, ("size=" + size).c_str()) == 0;
    }
    ~SmallDisk()
    {
        if (mounted_) umount2(dir_.path().c_str(), MNT_DETACH);
    }
    SmallDisk(const SmallDisk&) = delete;
    SmallDisk& operator=(const SmallDisk&) = delete;
    bool mounted() const { return mounted_; }
    const std::string& path() const { return dir_.path(); }
    std::string operator/(const std::string& name) const { return dir_ / name; }

  private:
    TempDir dir_;
    bool mounted_ = false;
};

// While it lives, no file of this process grows beyond the given size: a write past it
// fails with EFBIG ("File too large") instead of raising SIGXFSZ. For writes that fail
// without root; keep the limit above what the test's own capture files hold.
class FileSizeLimit
{
  public:
    explicit FileSizeLimit(rlim_t bytes)
    {
        previousHandler_ = std::signal(SIGXFSZ, SIG_IGN);
        getrlimit(RLIMIT_FSIZE, &previous_);
        rlimit limit = previous_;
        limit.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &limit);
    }
    ~FileSizeLimit()
    {
        setrlimit(RLIMIT_FSIZE, &previous_);
        std::signal(SIGXFSZ, previousHandler_);
    }
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

  private:
    rlimit previous_;
    void (*previousHandler_)(int);
};

// The names in a folder, hidden ones included (not "." and ".."), sorted.
inline std::vector<std::string> FolderEntries(const std::string& path)
{
    std::vector<std::string> names;
    if (DIR* d = opendir(path.c_str()))
    {
        while (dirent* e = readdir(d))
        {
            const std::string name = e->d_name;
            if (name != "." && name != "..") names.push_back(name);
        }
        closedir(d);
    }
    std::sort(names.begin(), names.end());
    return names;
}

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
