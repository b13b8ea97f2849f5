#include "shared/OutputFile.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

namespace
{
// Temporaries not yet renamed or removed: removed when the process ends through exit()
// (the fatal paths of the programs and of the PLY library) before they are put in place,
// and when it is ended by SIGINT, SIGTERM or SIGHUP.
struct PendingFiles
{
    std::mutex lock;
    std::vector<std::string> names;
};

// The same names for the signal handler, which may use neither the lock nor the heap: a
// fixed table of slots, each published by its flag once its name is complete. A name too
// long for a slot, or more pending files than slots, is still removed at exit.
const int SignalSlots = 16;
const size_t SlotSize = 4096;
char slotNames[SignalSlots][SlotSize];
std::atomic<int> slotUsed[SignalSlots];
static_assert(std::atomic<int>::is_always_lock_free, "the handler reads the flags");
const int CleanedSignals[] = {SIGINT, SIGTERM, SIGHUP};

extern "C" void RemovePendingAndRaise(int signal)
{
    const int saved = errno;
    for (int i = 0; i < SignalSlots; i++)
        if (slotUsed[i].load(std::memory_order_acquire)) unlink(slotNames[i]);
    // Then end as the signal would have: the default action, raised again once unblocked.
    struct sigaction action;
    std::memset(&action, 0, sizeof action);
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    sigaction(signal, &action, nullptr);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, signal);
    pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
    raise(signal);
    errno = saved;
}

// Takes over the three signals where they still have their default action: an ignored
// one (nohup's SIGHUP) stays ignored, and a handler of the program's own is left alone.
void InstallSignalCleanup()
{
    static std::once_flag once;
    std::call_once(once, [] {
        for (int signal : CleanedSignals)
        {
            struct sigaction previous;
            if (sigaction(signal, nullptr, &previous) != 0) continue;
            if ((previous.sa_flags & SA_SIGINFO) || previous.sa_handler != SIG_DFL) continue;
            struct sigaction action;
            std::memset(&action, 0, sizeof action);
            action.sa_handler = RemovePendingAndRaise;
            sigemptyset(&action.sa_mask);
            for (int other : CleanedSignals) sigaddset(&action.sa_mask, other);  // one clean-up at a time
            sigaction(signal, &action, nullptr);
        }
    });
}

void RemovePending();

PendingFiles& Pending()
{
    // Never destroyed, so that the exit handler registered right after it can still use it.
    static PendingFiles* pending = []
    {
        PendingFiles* p = new PendingFiles;
        std::atexit(RemovePending);
        return p;
    }();
    return *pending;
}

void RemovePending()
{
    PendingFiles& p = Pending();
    std::lock_guard<std::mutex> guard(p.lock);
    for (const std::string& name : p.names) unlink(name.c_str());
    p.names.clear();
    for (int i = 0; i < SignalSlots; i++) slotUsed[i].store(0, std::memory_order_release);
}

void AddPending(const std::string& name)
{
    InstallSignalCleanup();
    PendingFiles& p = Pending();
    std::lock_guard<std::mutex> guard(p.lock);
    p.names.push_back(name);
    if (name.size() < SlotSize)
        for (int i = 0; i < SignalSlots; i++)
            if (!slotUsed[i].load(std::memory_order_relaxed))
            {
                std::memcpy(slotNames[i], name.c_str(), name.size() + 1);
                slotUsed[i].store(1, std::memory_order_release);
                break;
            }
}

void DropPending(const std::string& name)
{
    PendingFiles& p = Pending();
    std::lock_guard<std::mutex> guard(p.lock);
    std::vector<std::string>::iterator it = std::find(p.names.begin(), p.names.end(), name);
    if (it != p.names.end()) p.names.erase(it);
    for (int i = 0; i < SignalSlots; i++)
        if (slotUsed[i].load(std::memory_order_relaxed) && name == slotNames[i])
        {
            slotUsed[i].store(0, std::memory_order_release);
            break;
        }
}

// Six letters or digits, different for every call in the process and across processes.
std::string RandomTag()
{
    static std::mutex lock;
    static unsigned long long counter = 0;
    unsigned long long n;
    {
        std::lock_guard<std::mutex> guard(lock);
        n = ++counter;
    }
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    unsigned long long x = n * 0x9E3779B97F4A7C15ull ^ (unsigned long long)getpid() << 32 ^
                           (unsigned long long)now.tv_nsec ^ (unsigned long long)now.tv_sec << 20;
    x ^= x >> 31;
    x *= 0xBF58476D1CE4E5B9ull;
    x ^= x >> 29;
    static const char digits[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    std::string tag(6, 'a');
    for (char& c : tag)
    {
        c = digits[x % 36];
        x /= 36;
    }
    return tag;
}
}  // namespace

OutputFile::~OutputFile() { Discard(); }

void OutputFile::Fail(int code)
{
    if (!error) error = code ? code : EIO;
    Discard();
}

std::string OutputFile::Reason() const { return std::strerror(error ? error : EIO); }

bool OutputFile::Open(const char* name, const char* mode)
{
    Discard();
    error = 0;
    path = name ? name : "";
    if (path.empty())
    {
        Fail(ENOENT);
        return false;
    }

    // Which file the data replace, and whether it can be replaced by a rename at all.
    bool direct = false;
    struct stat info;
    if (lstat(name, &info) == 0)
    {
        if (S_ISLNK(info.st_mode))
        {
            struct stat target;
            char* resolved = nullptr;
            if (stat(name, &target) == 0 && S_ISREG(target.st_mode) && (resolved = realpath(name, nullptr)))
                path = resolved;
            else
                direct = true;  // a link to a device or to nothing: opened as it is
            std::free(resolved);
        }
        else if (!S_ISREG(info.st_mode))
            direct = true;  // a device, pipe or socket is written in place; a folder fails to open
    }
    else if (errno != ENOENT)
        direct = true;  // the open below reports why the name cannot be used
    const size_t slash = path.rfind('/');
    const std::string folder = slash == std::string::npos ? "" : path.substr(0, slash + 1);
    const std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
    if (base.empty() || base == "." || base == "..") direct = true;

    struct stat existing;
    const bool exists = !direct && stat(path.c_str(), &existing) == 0;
    if (exists)
    {
        // A file that could not be opened for writing is not replaced either.
        const int fd = open(path.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY);
        if (fd < 0)
        {
            Fail(errno);
            return false;
        }
        close(fd);
    }

    if (!direct)
    {
        // Short enough to fit a file name's limit whatever the output's name.
        const std::string stem = folder + "." + base.substr(0, 200) + ".";
        int fd = -1, code = 0;
        for (int attempt = 0; attempt < 100 && fd < 0; attempt++)
        {
            temporary = stem + RandomTag() + ".tmp";
            // Pending before it exists, so that no signal can end the process between its creation
            // and its record. A signal in the moment before an open that finds the name taken
            // would remove that file: another run's temporary of the same random name, never
            // an output (the names are unique to the process and the call).
            AddPending(temporary);
            fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, 0666);
            code = fd < 0 ? errno : 0;
            if (fd < 0) DropPending(temporary);
            if (fd < 0 && code != EEXIST) break;
        }
        if (fd < 0)
        {
            temporary.clear();
            // An existing file in a folder that admits no new file is written in place, as before.
            if (exists && (code == EACCES || code == EPERM)) direct = true;
            else
            {
                Fail(code);
                return false;
            }
        }
        else
        {
            if (exists) fchmod(fd, existing.st_mode & 07777);  // the replaced file's permissions
            stream = fdopen(fd, mode);
            if (!stream)
            {
                const int failure = errno;
                close(fd);
                Fail(failure);
                return false;
            }
            return true;
        }
    }

    path = name;
    stream = std::fopen(name, mode);
    if (!stream)
    {
        Fail(errno);
        return false;
    }
    return true;
}

bool OutputFile::Write(const void* data, size_t size)
{
    if (!stream) return false;
    if (size && std::fwrite(data, 1, size, stream) != size)
    {
        if (!error) error = errno ? errno : EIO;
        return false;
    }
    return true;
}

bool OutputFile::Finish()
{
    if (!stream) return error == 0;
    int code = error;
    if (std::fflush(stream) != 0 && !code) code = errno;
    if (std::ferror(stream) && !code) code = EIO;
    if (std::fclose(stream) != 0 && !code) code = errno;
    stream = nullptr;
    if (code)
    {
        Fail(code);
        return false;
    }
    return true;
}

bool OutputFile::Place()
{
    if (error) return false;
    if (temporary.empty()) return true;
    if (std::rename(temporary.c_str(), path.c_str()) != 0)
    {
        Fail(errno);
        return false;
    }
    DropPending(temporary);
    temporary.clear();
    return true;
}

void OutputFile::Discard()
{
    if (stream) std::fclose(stream);
    stream = nullptr;
    if (!temporary.empty())
    {
        unlink(temporary.c_str());
        DropPending(temporary);
        temporary.clear();
    }
}
