/*
 * Writes RGB images row by row: Open picks a PNG, JPEG or BMP writer from the file name, and the
 * writer's constructor opens the output and sets up the header. PutRow and PutRows then append
 * rows from the top down, and Finish completes the file and commits it. Errors inside libpng and
 * libjpeg jump back to the setjmp of the method that made the call, which turns them into an
 * ImageWriteError through Fail. Fail also marks the writer as failed, so that further rows are
 * refused and the destructor discards the output instead of finishing it.
 */
#include "shared/viewer/ImageWriter.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <strings.h>
#include <vector>

namespace
{
std::string SystemReason(const char* what, int error) { return std::string(what) + " (" + std::strerror(error) + ")"; }

// Stores the low bytes of value with the least significant first, whatever the machine's byte
// order: 54 in four bytes becomes 36 00 00 00 in hex.
void PutLE(unsigned char* p, unsigned value, int bytes)
{
    for (int i = 0; i < bytes; i++) p[i] = (unsigned char)((value >> (8 * i)) & 0xFF);
}

// The extension that chooses the writer: the last "."-separated token, null when there is none.
const char* Extension(const char* fileName, std::vector<char>& name)
{
    // strtok_r overwrites the separators, so it works on a copy, terminator included. The returned
    // pointer points into name, which must outlive it.
    name.assign(fileName, fileName + std::strlen(fileName) + 1);
    const char* extension = nullptr;
    char* save = nullptr;
    // Empty tokens are skipped, so "a.b.PNG" and "a.PNG." both end at "PNG", and a bare "png"
    // without a dot counts as an extension too.
    for (char* token = strtok_r(name.data(), ".", &save); token; token = strtok_r(nullptr, ".", &save))
        extension = token;
    return extension;
}

enum class Format { None, JPEG, PNG, BMP };

Format FormatOf(const char* fileName)
{
    std::vector<char> name;
    const char* extension = Extension(fileName, name);
    if (!extension) return Format::None;
    if (!strcasecmp(extension, "jpeg") || !strcasecmp(extension, "jpg")) return Format::JPEG;
    if (!strcasecmp(extension, "png")) return Format::PNG;
    if (!strcasecmp(extension, "bmp")) return Format::BMP;
    return Format::None;
}

// libpng's errors come back here with their message; the jump returns to the writer's call.
void PNGError(png_structp png, png_const_charp message)
{
    // The message is kept in the writer because the jump carries just a number; the setjmp branch
    // reads it from there.
    static_cast<PNGWriter*>(png_get_error_ptr(png))->failure = message ? message : "";
    png_longjmp(png, 1);
}

// libjpeg's error exit would end the process; return to the writer's call instead.
void JPEGErrorExit(j_common_ptr common)
{
    std::longjmp(static_cast<JPEGWriter*>(common->client_data)->jump, 1);
}

std::string JPEGMessage(jpeg_compress_struct& compressor)
{
    char message[JMSG_LENGTH_MAX] = "";
    (*compressor.err->format_message)(reinterpret_cast<j_common_ptr>(&compressor), message);
    return std::string("libjpeg: ") + message;
}
} // namespace

// The flag is set before the throw, so that a destructor running later does not try to finish a
// broken image.
void ImageWriter::Fail(const std::string& reason)
{
    failed = true;
    throw ImageWriteError(reason);
}

FILE* ImageWriter::OpenFile()
{
    if (!output.Open(path.c_str(), "wb")) throw ImageWriteError(SystemReason("cannot open the file", output.Error()));
    return output.Stream();
}

void ImageWriter::CloseFile(FILE*& file)
{
    // Cleared before the commit, so that a writer whose commit fails already counts as closed.
    file = nullptr;
    if (!output.Commit()) Fail(SystemReason("cannot write the file", output.Error()));
}

void ImageWriter::DiscardFile(FILE*& file)
{
    file = nullptr;
    output.Discard();
}

// Destructors must not let an exception out, so a failing Finish ends here as a warning. A writer
// that has failed is skipped, since its caller has already had the exception.
void ImageWriter::FinishOrWarn(bool open)
{
    if (failed || !open) return;
    try
    {
        Finish();
    }
    catch (const ImageWriteError& e)
    {
        std::fprintf(stderr, "[WARNING] Image %s not written: %s\n", path.c_str(), e.what());
    }
}

bool ImageWriter::KnownExtension(const char* fileName) { return FormatOf(fileName) != Format::None; }

// If a constructor throws, new releases the object's memory and the exception passes on to the
// caller; null stands for an unknown extension alone.
ImageWriter* ImageWriter::Open(const char* fileName, int width, int height)
{
    switch (FormatOf(fileName))
    {
    case Format::JPEG: return new JPEGWriter(fileName, width, height);
    case Format::PNG: return new PNGWriter(fileName, width, height);
    case Format::BMP: return new BMPWriter(fileName, width, height);
    default: return nullptr;
    }
}

// ---------------------------------------------------------------------------------------------------

PNGWriter::PNGWriter(const char* fileName, int width, int height)
    : file(nullptr), png(nullptr), info(nullptr), row(0)
{
    path = fileName;
    // Passing this as the error pointer is what lets PNGError find the writer.
    png = png_create_write_struct(PNG_LIBPNG_VER_STRING, this, PNGError, nullptr);
    if (!png) throw ImageWriteError("libpng could not create its write structure");
    try
    {
        info = png_create_info_struct(png);
        if (!info) Fail("libpng could not create its info structure");
        file = OpenFile();
        // From here on libpng may jump back, so the target must be set before the first call that
        // writes.
        if (setjmp(png_jmpbuf(png))) Fail("libpng: " + failure);
        png_init_io(png, file);
        // Level 1 favours speed over file size.
        png_set_compression_level(png, 1);
        png_set_IHDR(png, info, (png_uint_32)width, (png_uint_32)height, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                     PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
        png_write_info(png, info);
    }
    catch (...)
    {
        // The destructor does not run for a constructor that throws, so the structures and the
        // file are released here.
        png_destroy_write_struct(&png, &info);
        DiscardFile(file);
        throw;
    }
}

unsigned PNGWriter::PutRow(const unsigned char* rowData)
{
    if (failed || !png) Fail("the image is already closed or has failed");
    // Set anew in each method: a jump target is valid only while the function that called setjmp
    // is still running.
    if (setjmp(png_jmpbuf(png))) Fail("libpng: " + failure);
    png_write_row(png, rowData);
    return ++row;
}

unsigned PNGWriter::PutRows(const unsigned char* rows, unsigned count)
{
    if (failed || !png) Fail("the image is already closed or has failed");
    // Rows are packed without padding, three bytes per pixel: a width of 640 puts row i at i *
    // 1920.
    const size_t rowLength = (size_t)png_get_image_width(png, info) * 3;
    if (setjmp(png_jmpbuf(png))) Fail("libpng: " + failure);
    for (unsigned i = 0; i < count; i++) png_write_row(png, rows + i * rowLength);
    // Counted after the whole block, so a block that fails partway adds nothing to row.
    row += count;
    return row;
}

void PNGWriter::Finish()
{
    if (failed) Fail("the image has failed");
    if (!png) return;
    if (setjmp(png_jmpbuf(png))) Fail("libpng: " + failure);
    png_write_end(png, nullptr);
    // This also nulls png, which marks the writer as closed: PutRow then refuses, and another
    // Finish returns at once.
    png_destroy_write_struct(&png, &info);
    // libpng checks its writes but never the final flush; fclose reports what is still unwritten.
    CloseFile(file);
}

PNGWriter::~PNGWriter()
{
    FinishOrWarn(png != nullptr);
    png_destroy_write_struct(&png, &info);
    DiscardFile(file);
}

// ---------------------------------------------------------------------------------------------------

JPEGWriter::JPEGWriter(const char* fileName, int width, int height) : file(nullptr), row(0)
{
    path = fileName;
    // Zeroed, so that destroying it is safe whatever step failed.
    std::memset(&compressor, 0, sizeof(compressor));
    // Opened outside the try block: if this throws, there is no compressor or file to release yet.
    file = OpenFile();
    try
    {
        // The error handlers must be in place before jpeg_create_compress, which can already raise
        // an error; client_data is set early for the same reason.
        compressor.err = jpeg_std_error(&errorManager);
        errorManager.error_exit = JPEGErrorExit;
        compressor.client_data = this;
        if (setjmp(jump)) Fail(JPEGMessage(compressor));
        jpeg_create_compress(&compressor);
        compressor.client_data = this;
        jpeg_stdio_dest(&compressor, file);
        compressor.image_width = (JDIMENSION)width;
        compressor.image_height = (JDIMENSION)height;
        compressor.input_components = 3;
        compressor.in_color_space = JCS_RGB;
        // The defaults depend on in_color_space, so it is set first; the quality comes after,
        // because the defaults would overwrite it.
        jpeg_set_defaults(&compressor);
        jpeg_set_quality(&compressor, 95, TRUE);
        jpeg_start_compress(&compressor, TRUE);
    }
    catch (...)
    {
        jpeg_destroy_compress(&compressor);
        DiscardFile(file);
        throw;
    }
}

unsigned JPEGWriter::PutRow(const unsigned char* rowData)
{
    if (failed || !file) Fail("the image is already closed or has failed");
    // libjpeg's row type is not const, but compression just reads the samples.
    JSAMPROW pointer = const_cast<JSAMPROW>(rowData);
    if (setjmp(jump)) Fail(JPEGMessage(compressor));
    jpeg_write_scanlines(&compressor, &pointer, 1);
    return ++row;
}

unsigned JPEGWriter::PutRows(const unsigned char* rows, unsigned count)
{
    if (failed || !file) Fail("the image is already closed or has failed");
    // Built before setjmp, so that a jump back skips no constructor and the throw in Fail frees
    // the table.
    std::vector<JSAMPROW> pointers(count);
    const size_t rowLength = (size_t)compressor.image_width * 3;
    for (unsigned i = 0; i < count; i++) pointers[i] = const_cast<JSAMPROW>(rows + i * rowLength);
    if (setjmp(jump)) Fail(JPEGMessage(compressor));
    // One call may take fewer lines than offered; feed the rest until all are written.
    unsigned written = 0;
    while (written < count)
    {
        JDIMENSION n = jpeg_write_scanlines(&compressor, pointers.data() + written, count - written);
        // Zero lines taken means the image already has its full height; without the break the loop
        // would not end. With 478 of 480 rows written, offering 4 adds 2 and row stops at 480.
        if (n == 0) break;
        written += n;
    }
    row += written;
    return row;
}

void JPEGWriter::Finish()
{
    if (failed) Fail("the image has failed");
    if (!file) return;
    // The stdio destination checks its writes and the final flush and reports through the error exit.
    if (setjmp(jump)) Fail(JPEGMessage(compressor));
    // libjpeg raises an error here when fewer rows than the image height were written, so an
    // incomplete image makes Finish throw.
    jpeg_finish_compress(&compressor);
    jpeg_destroy_compress(&compressor);
    CloseFile(file);
}

JPEGWriter::~JPEGWriter()
{
    FinishOrWarn(file != nullptr);
    jpeg_destroy_compress(&compressor);
    DiscardFile(file);
}

// ---------------------------------------------------------------------------------------------------

BMPWriter::BMPWriter(const char* fileName, int width_, int height)
    : rowBuffer(nullptr), file(nullptr), width(width_), rowBytes(0), rowCount(0)
{
    path = fileName;
    file = OpenFile();
    try
    {
        rowBytes = 3 * width;
        // BMP rows are padded to a multiple of four bytes: a width of 5 gives 15 bytes, rounded up
        // to 16, while a width of 4 stays at 12.
        if (rowBytes % 4) rowBytes += 4 - rowBytes % 4;
        const unsigned imageSize = (unsigned)rowBytes * (unsigned)height;

        unsigned char header[54] = {0};
        header[0] = 'B', header[1] = 'M';
        // The file size is the pixels plus the 54 header bytes: 5 by 2 pixels give 2 * 16 + 54 =
        // 86.
        PutLE(header + 2, imageSize + 54, 4);
        PutLE(header + 10, 54, 4);
        PutLE(header + 14, 40, 4);
        PutLE(header + 18, (unsigned)width, 4);
        // A negative height tells readers that the rows run from the top down, the order in which
        // PutRow receives them.
        PutLE(header + 22, (unsigned)(-height), 4);
        PutLE(header + 26, 1, 2);
        PutLE(header + 28, 24, 2);
        PutLE(header + 34, imageSize, 4);
        PutLE(header + 38, 2925, 4);
        PutLE(header + 42, 2925, 4);
        if (std::fwrite(header, 1, sizeof(header), file) != sizeof(header))
            Fail(SystemReason("cannot write the file", errno));
        // Zero-filled, so that the padding at the end of every row is already in place.
        rowBuffer = static_cast<unsigned char*>(std::calloc(rowBytes > 0 ? rowBytes : 1, 1));
        // A width of 0 still requests one byte, so null here does mean that the allocation failed.
        if (!rowBuffer) Fail("out of memory for a row of the bitmap");
    }
    catch (...)
    {
        DiscardFile(file);
        throw;
    }
}

unsigned BMPWriter::PutRow(const unsigned char* rowData)
{
    if (failed || !file) Fail("the image is already closed or has failed");
    // BMP stores blue, green, red, so the outer two bytes of each pixel change places. The loop
    // stops before the padding, which stays zero.
    for (int j = 0; j < width; j++)
    {
        rowBuffer[3 * j + 0] = rowData[3 * j + 2];
        rowBuffer[3 * j + 1] = rowData[3 * j + 1];
        rowBuffer[3 * j + 2] = rowData[3 * j + 0];
    }
    if (std::fwrite(rowBuffer, 1, (size_t)rowBytes, file) != (size_t)rowBytes)
        Fail(SystemReason("cannot write the file", errno));
    return (unsigned)++rowCount;
}

unsigned BMPWriter::PutRows(const unsigned char* rows, unsigned count)
{
    // The source rows are packed, so the step is 3 * width and not the padded rowBytes.
    for (unsigned i = 0; i < count; i++) PutRow(rows + (size_t)i * 3 * width);
    return (unsigned)rowCount;
}

void BMPWriter::Finish()
{
    if (failed) Fail("the image has failed");
    if (!file) return;
    std::free(rowBuffer);
    rowBuffer = nullptr;
    CloseFile(file);
}

BMPWriter::~BMPWriter()
{
    FinishOrWarn(file != nullptr);
    // After Finish the pointer is null and this does nothing; after a failure Finish was skipped
    // and the buffer is still held.
    std::free(rowBuffer);
    DiscardFile(file);
}
