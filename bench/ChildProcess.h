// Runs a benchmark's work in a child process of its own, so that the peak memory the
// kernel reports for it is that work's alone; results come back through a pipe.
#pragma once

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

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

// work(fd) runs in the child and writes its results to fd (false on failure); read(fd) runs in
// the parent and reads them (false on failure). Returns the child's peak resident set in kB;
// any failure ends the benchmark.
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
        const bool ok = work(fds[1]);
        close(fds[1]);
        std::_Exit(ok ? 0 : 3);
    }
    close(fds[1]);
    const bool ok = read(fds[0]);
    close(fds[0]);
    int status = 0;
    struct rusage usage;
    if (wait4(child, &status, 0, &usage) != child || !ok || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
    {
        std::fprintf(stderr, "a benchmark child failed\n");
        std::exit(1);
    }
    return usage.ru_maxrss;
}
}  // namespace bench
