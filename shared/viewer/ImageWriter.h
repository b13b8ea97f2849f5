// Row-by-row writers of 8-bit RGB images (rows top first, R, G, B per pixel) to PNG, JPEG and BMP files.
#pragma once

#include <cstdio>

#include <jpeglib.h>
#include <png.h>

struct ImageWriter
{
    virtual unsigned PutRow(const unsigned char* row) = 0;
    virtual unsigned PutRows(const unsigned char* rows, unsigned count) = 0;
    // Finishes the file and closes it.
    virtual ~ImageWriter() {}

    // The writer for the file name's extension (the last "."-separated token, compared without regard
    // to case: png, jpg/jpeg, bmp), owned by the caller; null for any other extension.
    static ImageWriter* Open(const char* fileName, int width, int height);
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

    PNGWriter(const PNGWriter&) = delete;
    PNGWriter& operator=(const PNGWriter&) = delete;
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

    JPEGWriter(const JPEGWriter&) = delete;
    JPEGWriter& operator=(const JPEGWriter&) = delete;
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

    BMPWriter(const BMPWriter&) = delete;
    BMPWriter& operator=(const BMPWriter&) = delete;
};
