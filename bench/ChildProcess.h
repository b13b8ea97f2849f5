// Runs a benchmark's work in a child process of its own, so that the peak memory the
// kernel reports for it is that work's alone; results come back through a pipe. A forked
// child starts with the parent's resident pages (earlier results the parent holds), so the
// peak is counted from the child's resident size at its start.
#pragma once

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>

namespace bench
{
inline bool ReadAll(int fd, void* data, size_t bytes)
{
    char* p = static_cast<char*>(data);
    while (bytes > 0)
    {
        const ssize_t got = read(fd, p, bytes);
        if (got <= 0) return false;
        p += got;
        bytes -= (size_t)got;
    }
    return true;
}

inline bool WriteAll(int fd, const void* data, size_t bytes)
{
    const char* p = static_cast<const char*>(data);
    while (bytes > 0)
    {
        const ssize_t put = write(fd, p, bytes);
        if (put <= 0) return false;
        p += put;
        bytes -= (size_t)put;
    }
    return true;
}

// Resident size of this process in kB.
inline long ResidentKilobytes()
{
    std::ifstream statm("/proc/self/statm");
    long size = 0, resident = 0;
    statm >> size >> resident;
    return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

// work(fd) runs in the child and writes its results to fd (false on failure); read(fd) runs in
// the parent and reads them (false on failure). Returns the child's peak resident set in kB
// above its resident size at the start; any failure ends the benchmark.
template <class Work, class Read>
long RunInChild(Work work, Read read)
{
    std::fflush(stdout);
    std::fflush(stderr);
    int fds[2];
    if (pipe(fds) != 0) std::exit(1);
    const pid_t child = fork();
    if (child < 0) std::exit(1);
    if (child == 0)
    {
        close(fds[0]);
        const long start = ResidentKilobytes();
        const bool ok = WriteAll(fds[1], &start, sizeof start) && work(fds[1]);
        close(fds[1]);
        std::_Exit(ok ? 0 : 3);
    }
    close(fds[1]);
    long start = 0;
    const bool ok = ReadAll(fds[0], &start, sizeof start) && read(fds[0]);
    close(fds[0]);
    int status = 0;
    struct rusage usage;
    if (wait4(child, &status, 0, &usage) != child || !ok || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
    {
        std::fprintf(stderr, "a benchmark child failed\n");
        std::exit(1);
    }
    return usage.ru_maxrss - start;
}
}  // namespace bench
