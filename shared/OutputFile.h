// An output file that is either complete or absent. The data go to a hidden temporary
// file in the output's own folder (".<name>.<random>.tmp"), which is renamed onto the
// name once it is fully written and closed. A failed write, a close that fails, or a
// process that ends before the rename (exit() included: such files are removed at exit)
// leaves no partial file under the name, and an existing file of that name survives.
// SIGINT, SIGTERM and SIGHUP (where they have their default action) remove the pending
// temporaries too, then end the process as the signal would.
//
// A name that is an existing non-regular file (a device, a pipe, a socket) is written
// directly, as any program would: there is no earlier content to protect there, and a
// rename would replace the device itself. A symbolic link to a regular file is followed:
// the file it points to is replaced, in its own folder, and the link stays.
//
// An existing file that may be written, in a folder that admits no new file, is written
// in place too (the one case where a failed or interrupted write leaves it partial): the
// user can still update such a file, as before these outputs went through temporaries.
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>

class OutputFile
{
public:
    OutputFile() = default;
    ~OutputFile();  // discards a file that was not committed
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    // Opens name for writing in the given stdio mode ("wb" or "w"). On failure returns
    // false with Error() set (an existing file that could not be opened for writing
    // today, one without write permission, is refused the same way).
    bool Open(const char* name, const char* mode);
    FILE* Stream() const { return stream; }

    // fwrite of size bytes; false (Error() set) when they were not all written.
    bool Write(const void* data, size_t size);

    // Flushes and closes the stream; false (Error() set, the temporary removed) when a
    // write or the close failed.
    bool Finish();
    // Renames the finished temporary onto the name (nothing to do when written directly);
    // false (Error() set, the temporary removed) on failure.
    bool Place();
    bool Commit() { return Finish() && Place(); }

    // Closes without putting anything in place; removes the temporary.
    void Discard();

    int Error() const { return error; }
    std::string Reason() const;            // the system's text for Error()
    const std::string& Path() const { return path; }  // the name the data end up under
    bool Direct() const { return temporary.empty(); }

private:
    void Fail(int code);

    FILE* stream = nullptr;
    std::string path;       // final name (a link's target when the name is a link)
    std::string temporary;  // empty when written directly
    int error = 0;
};
