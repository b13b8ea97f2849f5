#include "shared/viewer/ImageWriter.h"

#include <cstdlib>
#include <cstring>
#include <strings.h>
#include <vector>

namespace
{
// libpng's default handler aborts the process after its message when no jump buffer is set; print the
// same message and end with status 1 instead, so that a failed write is an orderly fatal error.
void PNGErrorExit(png_structp, png_const_charp message)
{
    std::fprintf(stderr, "libpng error: %s\n", message);
    std::exit(1);
}

void CloseChecked(FILE* file, const char* writer)
{
    if (std::fclose(file) != 0)
    {
        std::fprintf(stderr, "[ERROR] %s: Failed to close file\n", writer);
        std::exit(1);
    }
}

void PutLE(unsigned char* p, unsigned value, int bytes)
{
    for (int i = 0; i < bytes; i++) p[i] = (unsigned char)((value >> (8 * i)) & 0xFF);
}
} // namespace

ImageWriter* ImageWriter::Open(const char* fileName, int width, int height)
{
    std::vector<char> name(fileName, fileName + std::strlen(fileName) + 1);
    const char* extension = nullptr;
    char* save = nullptr;
    for (char* token = strtok_r(name.data(), ".", &save); token; token = strtok_r(nullptr, ".", &save))
        extension = token;
    if (!extension) return nullptr; // nothing but dots: no extension to go by
    if (!strcasecmp(extension, "jpeg") || !strcasecmp(extension, "jpg"))
        return new JPEGWriter(fileName, width, height);
    if (!strcasecmp(extension, "png")) return new PNGWriter(fileName, width, height);
    if (!strcasecmp(extension, "bmp")) return new BMPWriter(fileName, width, height);
    return nullptr;
}

PNGWriter::PNGWriter(const char* fileName, int width, int height) : file(nullptr), png(nullptr), info(nullptr), row(0)
{
    png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, PNGErrorExit, nullptr);
    if (!png)
    {
        std::fprintf(stderr, "[ERROR] PNGWriter: Failed to create png write struct\n");
        std::exit(1);
    }
    info = png_create_info_struct(png);
    if (!info)
    {
        std::fprintf(stderr, "[ERROR] PNGWriter: Failed to create png info struct\n");
        std::exit(1);
    }
    file = std::fopen(fileName, "wb");
    if (!file)
    {
        std::fprintf(stderr, "[ERROR] PNGWriter: Failed to open file for writing: %s\n", fileName);
        std::exit(1);
    }
    png_init_io(png, file);
    png_set_compression_level(png, 1);
    png_set_IHDR(png, info, (png_uint_32)width, (png_uint_32)height, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
}

unsigned PNGWriter::PutRow(const unsigned char* rowData)
{
    png_write_row(png, rowData);
    return ++row;
}

unsigned PNGWriter::PutRows(const unsigned char* rows, unsigned count)
{
    const size_t rowLength = (size_t)png_get_image_width(png, info) * 3;
    for (unsigned i = 0; i < count; i++) png_write_row(png, rows + i * rowLength);
    row += count;
    return row;
}

PNGWriter::~PNGWriter()
{
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    // libpng checks its writes but never the final flush; fclose reports what is still unwritten.
    CloseChecked(file, "PNGWriter");
}

JPEGWriter::JPEGWriter(const char* fileName, int width, int height) : file(nullptr), row(0)
{
    file = std::fopen(fileName, "wb");
    if (!file)
    {
        std::fprintf(stderr, "[ERROR] JPEGWriter: Failed to open: %s\n", fileName);
        std::exit(1);
    }
    compressor.err = jpeg_std_error(&errorManager);
    jpeg_create_compress(&compressor);
    jpeg_stdio_dest(&compressor, file);
    compressor.image_width = (JDIMENSION)width;
    compressor.image_height = (JDIMENSION)height;
    compressor.input_components = 3;
    compressor.in_color_space = JCS_RGB;
    jpeg_set_defaults(&compressor);
    jpeg_set_quality(&compressor, 95, TRUE);
    jpeg_start_compress(&compressor, TRUE);
}

unsigned JPEGWriter::PutRow(const unsigned char* rowData)
{
    JSAMPROW pointer = const_cast<JSAMPROW>(rowData);
    jpeg_write_scanlines(&compressor, &pointer, 1);
    return ++row;
}

unsigned JPEGWriter::PutRows(const unsigned char* rows, unsigned count)
{
    std::vector<JSAMPROW> pointers(count);
    const size_t rowLength = (size_t)compressor.image_width * 3;
    for (unsigned i = 0; i < count; i++) pointers[i] = const_cast<JSAMPROW>(rows + i * rowLength);
    // One call may take fewer lines than offered; feed the rest until all are written.
    unsigned written = 0;
    while (written < count)
    {
        JDIMENSION n = jpeg_write_scanlines(&compressor, pointers.data() + written, count - written);
        if (n == 0) break;
        written += n;
    }
    row += written;
    return row;
}

JPEGWriter::~JPEGWriter()
{
    // The stdio destination checks its writes and the final flush and exits through the error manager.
    jpeg_finish_compress(&compressor);
    jpeg_destroy_compress(&compressor);
    CloseChecked(file, "JPEGWriter");
}

BMPWriter::BMPWriter(const char* fileName, int width_, int height)
    : rowBuffer(nullptr), file(nullptr), width(width_), rowBytes(0), rowCount(0)
{
    file = std::fopen(fileName, "wb");
    if (!file)
    {
        std::fprintf(stderr, "BMPWriter::BMPWriter: Failed to open: %s\n", fileName);
        std::exit(1);
    }
    rowBytes = 3 * width;
    if (rowBytes % 4) rowBytes += 4 - rowBytes % 4;
    const unsigned imageSize = (unsigned)rowBytes * (unsigned)height;

    unsigned char header[54] = {0};
    header[0] = 'B', header[1] = 'M';
    PutLE(header + 2, imageSize + 54, 4);
    PutLE(header + 10, 54, 4);
    PutLE(header + 14, 40, 4);
    PutLE(header + 18, (unsigned)width, 4);
    PutLE(header + 22, (unsigned)(-height), 4);
    PutLE(header + 26, 1, 2);
    PutLE(header + 28, 24, 2);
    PutLE(header + 34, imageSize, 4);
    PutLE(header + 38, 2925, 4);
    PutLE(header + 42, 2925, 4);
    if (std::fwrite(header, 1, sizeof(header), file) != sizeof(header))
    {
        std::fprintf(stderr, "[ERROR] BMPWriter::BMPWriter: Failed to write header: %s\n", fileName);
        std::exit(1);
    }
    // Zero-filled, so that the padding at the end of every row is already in place.
    rowBuffer = static_cast<unsigned char*>(std::calloc(rowBytes > 0 ? rowBytes : 1, 1));
    if (!rowBuffer)
    {
        std::fprintf(stderr, "[ERROR] BMPWriter::BMPWriter: Could not allocate memory for bitmap data\n");
        std::exit(1);
    }
}

unsigned BMPWriter::PutRow(const unsigned char* rowData)
{
    for (int j = 0; j < width; j++)
    {
        rowBuffer[3 * j + 0] = rowData[3 * j + 2];
        rowBuffer[3 * j + 1] = rowData[3 * j + 1];
        rowBuffer[3 * j + 2] = rowData[3 * j + 0];
    }
    if (std::fwrite(rowBuffer, 1, (size_t)rowBytes, file) != (size_t)rowBytes)
    {
        std::fprintf(stderr, "[ERROR] BMPWriter::PutRow: Failed to write row %d\n", rowCount);
        std::exit(1);
    }
    return (unsigned)++rowCount;
}

unsigned BMPWriter::PutRows(const unsigned char* rows, unsigned count)
{
    for (unsigned i = 0; i < count; i++) PutRow(rows + (size_t)i * 3 * width);
    return (unsigned)rowCount;
}

BMPWriter::~BMPWriter()
{
    std::free(rowBuffer);
    CloseChecked(file, "BMPWriter");
}
