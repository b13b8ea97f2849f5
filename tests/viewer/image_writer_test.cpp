// Image writers: BMP bytes against the layout field by field, PNG and JPEG decoded back by Pillow,
// the choice of writer by extension, and failed opens and writes raised to the caller.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <csignal>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "shared/viewer/ImageWriter.h"
#include "support/DecodedImage.h"
#include "support/TestUtil.h"

using testutil::ReadFile;
using testutil::TempDir;

namespace
{
// A smooth RGB test image (rows top first) so that JPEG at quality 95 stays close to it.
std::vector<unsigned char> TestImage(int width, int height)
{
    // Widening to size_t before multiplying keeps the product out of int arithmetic, which could
    // overflow for large sizes.
    std::vector<unsigned char> pixels((size_t)width * height * 3);
    for (int i = 0; i < height; i++)
        for (int j = 0; j < width; j++)
        {
            unsigned char* p = &pixels[((size_t)i * width + j) * 3];
            // Red runs 0 to 255 from left to right: with width 64, column 63 gives 63 * 255 / 63 =
            // 255. A single column divides by 1 instead of 0.
            p[0] = (unsigned char)(j * 255 / (width > 1 ? width - 1 : 1));
            p[1] = (unsigned char)(i * 255 / (height > 1 ? height - 1 : 1));
            // Blue stays within 64..191 and jumps from 191 back to 64 where i + j reaches 128. The
            // 64 x 48 image below ends at i + j = 110, so it has no such edge for JPEG to blur.
            p[2] = (unsigned char)((i + j) * 2 % 256 / 2 + 64);
        }
    return pixels;
}

// A pattern of hard edges and distinct bytes, for the lossless formats.
std::vector<unsigned char> PatternImage(int width, int height)
{
    std::vector<unsigned char> pixels((size_t)width * height * 3);
    // The k / 7 term shifts the sequence every seven bytes, so swapped channels, columns or rows
    // show up as a mismatch.
    for (size_t k = 0; k < pixels.size(); k++) pixels[k] = (unsigned char)((k * 37 + k / 7) & 0xFF);
    return pixels;
}

// Writes one image through the writer that the extension selects. Finish is not called: the writer
// is destroyed on return, and callers read the file straight after, so they rely on the destructor
// to complete it. A null writer ends this helper only, not the calling test.
void WriteImage(const std::string& name, int width, int height, const std::vector<unsigned char>& pixels,
                bool rowsAtOnce = false)
{
    std::unique_ptr<ImageWriter> writer(ImageWriter::Open(name.c_str(), width, height));
    ASSERT_NE(writer, nullptr) << name;
    if (rowsAtOnce)
    {
        writer->PutRows(pixels.data(), (unsigned)height);
        return;
    }
    for (int i = 0; i < height; i++) writer->PutRow(pixels.data() + (size_t)i * width * 3);
}

// Reads four bytes, lowest first, so 36 00 0C 00 (hex) gives 0xC0036 = 786486. Going through
// unsigned char matters where char is signed, since a byte of 0x80 or more would otherwise set all
// the higher bits. The caller makes sure that o + 3 lies inside b.
uint32_t U32(const std::string& b, size_t o)
{
    return (uint32_t)(unsigned char)b[o] | (uint32_t)(unsigned char)b[o + 1] << 8 |
           (uint32_t)(unsigned char)b[o + 2] << 16 | (uint32_t)(unsigned char)b[o + 3] << 24;
}
uint16_t U16(const std::string& b, size_t o) { return (uint16_t)((unsigned char)b[o] | (unsigned char)b[o + 1] << 8); }

using Decoded = testutil::DecodedImage;
using testutil::Decode;
} // namespace

TEST(BMPWriter, HeaderFieldsAndPaddedRows)
{
    TempDir dir;
    // 513 wide: 1539 data bytes padded to 1540; 4 wide: 12 bytes, no padding.
    for (int width : {513, 4, 1, 2})
    {
        const int height = 3;
        std::string name = dir / ("image" + std::to_string(width) + ".bmp");
        std::vector<unsigned char> pixels = PatternImage(width, height);
        WriteImage(name, width, height, pixels);
        std::string b = ReadFile(name);
        // Rounds the row up to a multiple of 4: width 1 gives 3 -> 4, width 2 gives 6 -> 8, width
        // 4 stays at 12.
        const uint32_t rowBytes = (3 * width + 3) / 4 * 4;
        if (width == 513) { EXPECT_EQ(rowBytes, 1540u); }
        // Fatal on a mismatch, because the checks below index b by offsets computed from this
        // size.
        ASSERT_EQ(b.size(), 54 + rowBytes * height);
        EXPECT_EQ(b.substr(0, 2), "BM");
        EXPECT_EQ(U32(b, 2), rowBytes * height + 54);
        EXPECT_EQ(U32(b, 6), 0u);
        EXPECT_EQ(U32(b, 10), 54u);
        EXPECT_EQ(U32(b, 14), 40u);
        EXPECT_EQ((int32_t)U32(b, 18), width);
        // A negative height marks the rows as stored top first, which is why row i is looked up
        // below at 54 + i * rowBytes without flipping.
        EXPECT_EQ((int32_t)U32(b, 22), -height);
        EXPECT_EQ(U16(b, 26), 1);
        EXPECT_EQ(U16(b, 28), 24);
        EXPECT_EQ(U32(b, 30), 0u);
        EXPECT_EQ(U32(b, 34), rowBytes * height);
        EXPECT_EQ((int32_t)U32(b, 38), 2925);
        EXPECT_EQ((int32_t)U32(b, 42), 2925);
        EXPECT_EQ(U32(b, 46), 0u);
        EXPECT_EQ(U32(b, 50), 0u);
        for (int i = 0; i < height; i++)
        {
            const size_t row = 54 + i * rowBytes;
            // BMP stores blue, green, red, so file byte c is compared with source channel 2 - c.
            for (int j = 0; j < width; j++)
                for (int c = 0; c < 3; c++)
                    ASSERT_EQ((unsigned char)b[row + 3 * j + c], pixels[((size_t)i * width + j) * 3 + 2 - c])
                        << "width " << width << " row " << i << " column " << j;
            // Covers one byte for widths 513 and 1 and two for width 2; for width 4 the loop body
            // does not run.
            for (size_t k = row + 3 * width; k < row + rowBytes; k++) EXPECT_EQ(b[k], 0) << "padding, width " << width;
        }
    }
}

TEST(BMPWriter, FullWindowSizeAndDecodedBack)
{
    TempDir dir;
    std::string name = dir / "window.bmp";
    std::vector<unsigned char> pixels = PatternImage(512, 512);
    WriteImage(name, 512, 512, pixels, true);
    std::string b = ReadFile(name);
    // A row takes 512 * 3 = 1536 bytes and needs no padding, so the pixels take 512 * 1536 =
    // 786432 bytes, plus 54 of headers.
    EXPECT_EQ(b.size(), 786486u);
    EXPECT_EQ(U32(b, 34), 786432u);
    EXPECT_EQ((int32_t)U32(b, 22), -512);
    // A top-down BMP read by an independent decoder gives the rows back in order.
    Decoded d = Decode(dir, name);
    EXPECT_EQ(d.format, "BMP");
    EXPECT_EQ(d.width, 512);
    EXPECT_EQ(d.height, 512);
    // Comparing inside EXPECT_TRUE keeps a mismatch from printing both strings of 786432 bytes.
    EXPECT_TRUE(d.pixels == std::string(pixels.begin(), pixels.end()));
}

TEST(PNGWriter, DecodesToTheExactPixels)
{
    TempDir dir;
    for (int width : {1, 7, 513})
        for (bool rowsAtOnce : {false, true})
        {
            const int height = 5;
            std::string name = dir / "image.png";
            std::vector<unsigned char> pixels = PatternImage(width, height);
            WriteImage(name, width, height, pixels, rowsAtOnce);
            Decoded d = Decode(dir, name);
            EXPECT_EQ(d.format, "PNG");
            EXPECT_EQ(d.width, width);
            EXPECT_EQ(d.height, height);
            EXPECT_TRUE(d.pixels == std::string(pixels.begin(), pixels.end())) << "width " << width;
            // 8-bit RGB: bit depth 8 and colour type 2 in the IHDR chunk.
            std::string b = ReadFile(name);
            // The signature takes 8 bytes, the chunk length and type 4 each, width and height 4
            // each, which puts the bit depth at 24 and the colour type at 25.
            ASSERT_GT(b.size(), 26u);
            EXPECT_EQ(b.substr(12, 4), "IHDR");
            EXPECT_EQ(b[24], 8);
            EXPECT_EQ(b[25], 2);
        }
}

TEST(JPEGWriter, DecodesCloseToThePixelsAndRowsAtOnceMatchRowByRow)
{
    TempDir dir;
    const int width = 64, height = 48;
    std::vector<unsigned char> pixels = TestImage(width, height);
    std::string one = dir / "rows.jpg", all = dir / "all.jpeg";
    WriteImage(one, width, height, pixels, false);
    WriteImage(all, width, height, pixels, true);
    // Byte equality shows that the way rows are batched does not affect the encoding, and that
    // both spellings of the extension lead to the same writer.
    EXPECT_EQ(ReadFile(one), ReadFile(all));
    std::string b = ReadFile(one);
    ASSERT_GT(b.size(), 4u);
    EXPECT_EQ((unsigned char)b[0], 0xFF);
    EXPECT_EQ((unsigned char)b[1], 0xD8);
    // Baseline: a start-of-frame 0 marker, no progressive one.
    EXPECT_NE(b.find("\xFF\xC0"), std::string::npos);
    // JPEG puts a zero byte after an 0xFF inside entropy-coded data, so this pair cannot turn up
    // there by chance.
    EXPECT_EQ(b.find("\xFF\xC2"), std::string::npos);

    Decoded d = Decode(dir, one);
    EXPECT_EQ(d.format, "JPEG");
    EXPECT_EQ(d.width, width);
    EXPECT_EQ(d.height, height);
    ASSERT_EQ(d.pixels.size(), pixels.size());
    int maxError = 0;
    double sumError = 0;
    for (size_t k = 0; k < pixels.size(); k++)
    {
        // Both bytes are widened as unsigned values before subtracting, so the difference can go
        // negative and abs gives the true distance.
        int e = std::abs((int)(unsigned char)d.pixels[k] - (int)pixels[k]);
        maxError = std::max(maxError, e);
        sumError += e;
    }
    // JPEG is lossy, so one limit bounds the worst single channel value and the other the average,
    // which would catch a slight shift over the whole image.
    EXPECT_LE(maxError, 24);
    EXPECT_LT(sumError / pixels.size(), 2.0);
}

TEST(ImageWriterOpen, ExtensionChosenWithoutRegardToCase)
{
    TempDir dir;
    struct Case
    {
        std::string name;
        const char* format; // null: nothing is written
    };
    // The text after the last dot decides, so g.png.tif is refused. A name without a dot counts as
    // an extension itself, a trailing dot is passed over, and dots in a folder name do not count.
    const Case cases[] = {
        {"a.PNG", "PNG"},           {"b.Jpeg", "JPEG"},        {"c.jpg", "JPEG"},   {"d.JPG", "JPEG"},
        {"e.bmp", "BMP"},           {"f.x.y.Bmp", "BMP"},      {"g.png.tif", nullptr}, {"h.tif", nullptr},
        {"noextension", nullptr},   {"png", "PNG"},            {"jpeg", "JPEG"},    {"i.png.", "PNG"},
        {"dir.bmp.d/name", nullptr}, {"dir.x/name.png", "PNG"},
    };
    // Both folders must exist: a writer wrongly chosen for dir.bmp.d/name could then really create
    // its file and be noticed.
    mkdir((dir / "dir.bmp.d").c_str(), 0700);
    mkdir((dir / "dir.x").c_str(), 0700);
    std::vector<unsigned char> pixels = PatternImage(3, 2);
    char cwd[4096];
    // The working directory belongs to the whole process, so it is saved here and put back after
    // the loop for the tests that follow.
    ASSERT_NE(getcwd(cwd, sizeof(cwd)), nullptr);
    for (const Case& c : cases)
    {
        // The temporary directory's own path holds dots too; go there so only the case's name counts.
        std::string path = dir / c.name;
        ASSERT_EQ(chdir(dir.path().c_str()), 0);
        std::unique_ptr<ImageWriter> writer(ImageWriter::Open(c.name.c_str(), 3, 2));
        EXPECT_EQ(writer != nullptr, c.format != nullptr) << c.name;
        if (writer)
            for (int i = 0; i < 2; i++) writer->PutRow(pixels.data() + i * 9);
        // Destroying the writer completes the file before it is looked for or decoded.
        writer.reset();
        if (!c.format)
        {
            EXPECT_FALSE(testutil::FileExists(path)) << c.name;
            continue;
        }
        Decoded d = Decode(dir, path);
        EXPECT_EQ(d.format, c.format) << c.name;
    }
    for (const char* name : {"", ".", "..."}) EXPECT_EQ(ImageWriter::Open(name, 3, 2), nullptr) << name;
    ASSERT_EQ(chdir(cwd), 0);
}

// What a writer raised, or "" when every call succeeded.
std::string WriteFailure(ImageWriter* (*make)(const char*, int, int), const std::string& name, int width, int height)
{
    // Sizes are raised to at least 1 so that an empty image still comes with a real buffer: 0 x 4
    // gets 12 bytes.
    std::vector<unsigned char> pixels = PatternImage(width > 0 ? width : 1, height > 0 ? height : 1);
    try
    {
        // The maker calls a constructor directly, so no extension is needed and /dev/full can be
        // given to each writer. A constructor that throws is caught here too.
        std::unique_ptr<ImageWriter> writer(make(name.c_str(), width, height));
        writer->PutRows(pixels.data(), (unsigned)height);
        // Called inside the try so that an error appearing only when the last data go out is still
        // returned as a reason.
        writer->Finish();
    }
    catch (const ImageWriteError& e)
    {
        return e.what();
    }
    return "";
}

// Wraps a constructor, whose address cannot be taken, in a function of one common pointer type for
// the table below.
template <class Writer>
ImageWriter* Make(const char* name, int width, int height)
{
    return new Writer(name, width, height);
}

// writeError is used as a regular expression: its bar separates alternatives, as the failure may
// surface in the library or in the writer's own check.
const struct
{
    const char* extension;
    ImageWriter* (*make)(const char*, int, int);
    const char* writeError; // the reason a refused write gives
} kWriters[] = {{"bmp", Make<BMPWriter>, "cannot write the file"},
                {"png", Make<PNGWriter>, "libpng: Write Error|cannot write the file"},
                {"jpg", Make<JPEGWriter>, "libjpeg: Output file write error|cannot write the file"}};

TEST(ImageWriterFailure, OpensWritesAndEmptyImagesRaiseInsteadOfEndingTheProcess)
{
    TempDir dir;
    for (const auto& w : kWriters)
    {
        SCOPED_TRACE(w.extension);
        const std::string missing = dir / (std::string("no/such/dir/a.") + w.extension);
        EXPECT_EQ(WriteFailure(w.make, missing, 4, 4), "cannot open the file (No such file or directory)");

        // libpng and libjpeg refuse an empty image through their error paths; no file is left behind.
        const std::string empty = dir / (std::string("empty.") + w.extension);
        const std::string reason = WriteFailure(w.make, empty, 0, 4);
        if (std::string(w.extension) == "png") { EXPECT_EQ(reason, "libpng: Invalid IHDR data"); }
        if (std::string(w.extension) == "jpg") { EXPECT_EQ(reason, "libjpeg: Empty JPEG image (DNL not supported)"); }
        // No particular reason is demanded of the BMP writer for an empty image, but if it gives
        // one, its file must be gone as well.
        if (!reason.empty()) { EXPECT_FALSE(testutil::FileExists(empty)); }

        // /dev/full takes the open and refuses every write; the device itself must survive the failure.
        if (!testutil::FileExists("/dev/full")) continue;
        EXPECT_TRUE(std::regex_search(WriteFailure(w.make, "/dev/full", 256, 256), std::regex(w.writeError)));
        EXPECT_TRUE(testutil::FileExists("/dev/full"));
    }
}

// In a child whose files may not grow past 1000 bytes, so that the writes fail part-way through:
// prints the reason and whether the file is still there, then ends.
void WriteCutShort(ImageWriter* (*make)(const char*, int, int), const std::string& name)
{
    // The default action of SIGXFSZ ends the process; with the signal ignored, a write past the
    // limit fails with an error that the writer can report.
    signal(SIGXFSZ, SIG_IGN);
    // The hard limit drops too, and an unprivileged process cannot raise it again, so this may run
    // only in a child.
    const rlimit limit = {1000, 1000};
    setrlimit(RLIMIT_FSIZE, &limit);
    const std::string reason = WriteFailure(make, name, 256, 256);
    std::fprintf(stderr, "%s|%d", reason.c_str(), testutil::FileExists(name) ? 1 : 0);
    // exit does not destroy the locals of calling functions, so the child leaves alone the
    // temporary directory that its parent still uses.
    std::exit(0);
}

TEST(ImageWriterDeathTest, AFileCutShortIsRemoved)
{
    TempDir dir;
    for (const auto& w : kWriters)
    {
        SCOPED_TRACE(w.extension);
        const std::string name = dir / (std::string("cut.") + w.extension);
        // The parentheses make the ending apply to both alternatives; "cannot write the file|0"
        // matches, where 0 means that the file is gone.
        EXPECT_EXIT(WriteCutShort(w.make, name), testing::ExitedWithCode(0),
                    std::string("(") + w.writeError + ").*\\|0$");
        // An image already under the name survives a capture that fails, and nothing is left beside it.
        const std::string kept = dir / (std::string("kept.") + w.extension);
        testutil::WriteFile(kept, "an earlier snapshot");
        EXPECT_EXIT(WriteCutShort(w.make, kept), testing::ExitedWithCode(0),
                    std::string("(") + w.writeError + ").*\\|1$");
        EXPECT_EQ(testutil::ReadFile(kept), "an earlier snapshot");
        // An exact listing also catches leftovers under other names, including any from the cut
        // file above.
        EXPECT_EQ(testutil::FolderEntries(dir.path()), std::vector<std::string>{std::string("kept.") + w.extension});
        // Removed so that the next writer's listing holds its own file alone.
        std::remove(kept.c_str());
    }
}
