// Row-by-row writers of 8-bit RGB images (rows top first, R, G, B per pixel) to PNG, JPEG and BMP files.
// A writer never ends the process: a file that cannot be opened or written raises ImageWriteError, so
// that an interactive session survives a failed capture.
#pragma once

#include <csetjmp>
#include <cstdio>
#include <stdexcept>
#include <string>

#include <jpeglib.h>
#include <png.h>

#include "shared/OutputFile.h"

// What went wrong with an image file, without its name (the caller names it).
struct ImageWriteError : public std::runtime_error
{
    explicit ImageWriteError(const std::string& reason) : std::runtime_error(reason) {}
};

struct ImageWriter
{
    virtual unsigned PutRow(const unsigned char* row) = 0;
    virtual unsigned PutRows(const unsigned char* rows, unsigned count) = 0;
    // Finishes the file and closes it when Finish has not; a failure there is only reported as a
    // warning, and a writer that failed before leaves no file.
    virtual ~ImageWriter() {}
    // Completes and closes the file; throws ImageWriteError when that fails. Later calls do nothing.
    virtual void Finish() = 0;

    // The writer for the file name's extension (the last "."-separated token, compared without regard
    // to case: png, jpg/jpeg, bmp), owned by the caller; null for any other extension, and for a name
    // that is empty or nothing but dots.
    static ImageWriter* Open(const char* fileName, int width, int height);
    // Whether Open would choose a writer for the name.
    static bool KnownExtension(const char* fileName);

    // Shared by the writers: the file's name, the file written under it (complete or absent:
    // a writer that fails leaves no partial image, and an existing file of the name survives)
    // and whether a call has failed, after which every further call fails too.
    std::string path;
    OutputFile output;
    bool failed = false;
    [[noreturn]] void Fail(const std::string& reason);
    // Opens the output for path; throws ImageWriteError when it cannot be opened.
    FILE* OpenFile();
    // Closes a completed file and puts it in place, failing when what was still buffered
    // cannot be written.
    void CloseFile(FILE*& file);
    // Closes a file that failed, leaving nothing under the name.
    void DiscardFile(FILE*& file);
    // For the destructors: Finish, reporting a failure as a warning, unless a call failed before.
    void FinishOrWarn(bool open);
};

struct PNGWriter : public ImageWriter
{
    FILE* file;
    png_structp png;
    png_infop info;
    unsigned row;

    PNGWriter(const char* fileName, int width, int height);
    ~PNGWriter();
    unsigned PutRow(const unsigned char* row) override;
    unsigned PutRows(const unsigned char* rows, unsigned count) override;
    void Finish() override;

    PNGWriter(const PNGWriter&) = delete;
    PNGWriter& operator=(const PNGWriter&) = delete;

    std::string failure; // libpng's message of the error that is being raised
};

struct JPEGWriter : public ImageWriter
{
    FILE* file;
    jpeg_compress_struct compressor;
    jpeg_error_mgr errorManager;
    unsigned row;

    JPEGWriter(const char* fileName, int width, int height);
    ~JPEGWriter();
    unsigned PutRow(const unsigned char* row) override;
    unsigned PutRows(const unsigned char* rows, unsigned count) override;
    void Finish() override;

    JPEGWriter(const JPEGWriter&) = delete;
    JPEGWriter& operator=(const JPEGWriter&) = delete;

    std::jmp_buf jump; // where the library's error exit returns to
};

struct BMPWriter : public ImageWriter
{
    unsigned char* rowBuffer;
    FILE* file;
    int width;
    int rowBytes;
    int rowCount;

    BMPWriter(const char* fileName, int width, int height);
    ~BMPWriter();
    unsigned PutRow(const unsigned char* row) override;
    unsigned PutRows(const unsigned char* rows, unsigned count) override;
    void Finish() override;

    BMPWriter(const BMPWriter&) = delete;
    BMPWriter& operator=(const BMPWriter&) = delete;
};
