// Texture loads against a real OpenGL context: every texel is read back with glGetTexImage
// and compared with what libpng makes of the same picture, or with the pixels a test BMP
// was built from.
#include <GL/gl.h>
#include <png.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/window.h"
#include "image/bmp_reader.h"
#include "image/texture.h"
#include "tests/image/libpng_reference.h"

#ifndef GL_BGR
#define GL_BGR 0x80E0
#endif

namespace quorv {
namespace {

using Bytes = std::vector<unsigned char>;

const std::string kPngDir = QUORV_PNGSUITE_PNG_DIR;
const std::string kBmpDir = QUORV_PNGSUITE_BMP_DIR;

// ---------------------------------------------------------------------------------------
// Files

Bytes fileBytes(const std::string& path) {
    // A path that cannot be opened gives an empty vector rather than an error, which is why
    // fixtureBytes treats empty as missing.
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A file the tests carry in tests/data: a missing one fails the test with its name instead
// of passing for a file that reads as empty.
Bytes fixtureBytes(const std::string& path) {
    Bytes bytes = fileBytes(path);
    if (bytes.empty()) ADD_FAILURE() << "test file missing or empty: " << path;
    return bytes;
}

// A folder of its own for the files one test writes, removed with it.
class Scratch {
public:
    Scratch() {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "quorv-texture-XXXXXX").string();
        // mkdtemp replaces the six X characters in place, so the buffer must be writable and
        // null-terminated; std::string::data() gives that.
        made_ = mkdtemp(pattern.data()) != nullptr;
        // Without the folder, the paths still point into it, so that no write lands elsewhere.
        if (!made_) ADD_FAILURE() << "cannot make a scratch folder " << pattern;
        // Copied after mkdtemp so the stored path holds the generated name, not the template.
        dir_ = pattern;
    }
    ~Scratch() {
        std::error_code ignored;
        // The error_code overload keeps the destructor from throwing when removal fails, and
        // nothing is removed when no folder was made.
        if (made_) std::filesystem::remove_all(dir_, ignored);
    }
    // Copies are refused because each copy's destructor would remove the same folder while the
    // other still uses it.
    Scratch(const Scratch&) = delete;
    Scratch& operator=(const Scratch&) = delete;

    std::string write(const std::string& name, const Bytes& bytes) const {
        const std::string path = dir_ + "/" + name;
        // The temporary stream is closed at the end of this statement, so the file is complete
        // before its path is handed to a loader.
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()),
                   static_cast<std::streamsize>(bytes.size()));
        return path;
    }
    // Only builds the name and creates nothing, which gives the "missing file" cases a path that
    // surely does not exist.
    std::string path(const std::string& name) const { return dir_ + "/" + name; }
    // Makes a directory with a file-like name such as folder.png, so a loader meets a folder where
    // it expects a file.
    std::string folder(const std::string& name) const {
        std::filesystem::create_directory(path(name));
        return path(name);
    }

private:
    std::string dir_;
    bool made_ = false;
};

// Writes `count` bytes of `value`, lowest first, at `at`. For example, 0x12345678 with count 2
// writes 0x78 then 0x56. The vector must already reach at + count.
void putLe(Bytes& b, std::size_t at, std::uint32_t value, int count) {
    for (int i = 0; i < count; ++i) b[at + i] = static_cast<unsigned char>(value >> (8 * i));
}

// A BMP file: the 54-byte header (with the size and compression fields a writer would
// fill), bytes of 0xEE up to `dataOffset`, then `block`.
Bytes bmpFile(std::uint32_t width, std::uint32_t heightField, unsigned bitsPerPixel,
              const Bytes& block, std::uint32_t dataOffset = 54) {
    // The whole file starts as filler, and the first 54 bytes are zeroed next, so `dataOffset`
    // must be at least 54.
    Bytes file(dataOffset, 0xEE);
    // Zeroing leaves every header field not set below at 0, among them the compression field at
    // 30.
    std::fill(file.begin(), file.begin() + 54, 0);
    file[0] = 'B';
    file[1] = 'M';
    // The size field counts the block from the stated offset; the short-file test later truncates
    // the file, so this field can then exceed the real length.
    putLe(file, 2, static_cast<std::uint32_t>(dataOffset + block.size()), 4);
    putLe(file, 10, dataOffset, 4);
    putLe(file, 14, 40, 4);
    putLe(file, 18, width, 4);
    putLe(file, 22, heightField, 4);
    putLe(file, 26, 1, 2);
    putLe(file, 28, bitsPerPixel, 2);
    putLe(file, 34, static_cast<std::uint32_t>(block.size()), 4);
    file.insert(file.end(), block.begin(), block.end());
    return file;
}

std::size_t bmpRowBytes(unsigned width, unsigned bitsPerPixel) {
    // Rows are padded to a multiple of four bytes. For example, width 3 at 24 bits gives (72 + 31)
    // / 32 * 4 = 12, and width 33 gives 823 / 32 * 4 = 100.
    return (bitsPerPixel * width + 31) / 32 * 4;
}

// A block of distinct-looking bytes; the row padding holds 0x5A, which no texel may show.
Bytes patternBlock(unsigned width, unsigned height, unsigned bitsPerPixel) {
    const std::size_t row = bmpRowBytes(width, bitsPerPixel);
    Bytes block(row * height, 0x5A);
    // The seed is fixed, so equal sizes always give an equal block; RefusedBmpChangesNothing
    // relies on that when it rebuilds the block to compare.
    unsigned seed = 12345;
    for (unsigned y = 0; y < height; ++y) {
        // Only the pixel bytes of each row are filled, so the padding bytes keep 0x5A.
        for (unsigned i = 0; i < width * bitsPerPixel / 8; ++i) {
            // A linear congruential step; the byte taken is bits 16 to 23 of the new seed.
            seed = seed * 1103515245u + 12345u;
            block[y * row + i] = static_cast<unsigned char>(seed >> 16);
        }
    }
    return block;
}

// The RGB texels a BMP block must give: stored row order, red first, fourth byte dropped.
Bytes expectedBmpTexels(const Bytes& block, unsigned width, unsigned height,
                        unsigned bitsPerPixel) {
    const std::size_t row = bmpRowBytes(width, bitsPerPixel);
    // The step is 3 for 24-bit and 4 for 32-bit pixels, so the fourth byte of a 32-bit pixel is
    // never read.
    const unsigned step = bitsPerPixel / 8;
    Bytes rgb;
    for (unsigned y = 0; y < height; ++y) {
        for (unsigned x = 0; x < width; ++x) {
            const unsigned char* p = &block[y * row + x * step];
            // BMP pixels are stored blue, green, red, so the bytes are reversed to give red first.
            rgb.insert(rgb.end(), {p[2], p[1], p[0]});
        }
    }
    return rgb;
}

// ---------------------------------------------------------------------------------------
// libpng: the reference decoder (tests/image/libpng_reference.h) and the writer of the
// pictures the tests make.

using pngtest::decodeWithLibpng;
using pngtest::LibpngResult;

// 8-bit RGBA, rows top first.
struct Picture {
    unsigned width = 0;
    unsigned height = 0;
    Bytes rgba;
};

bool writeWithLibpng(const std::string& path, const Picture& picture) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = picture.width;
    image.height = picture.height;
    image.format = PNG_FORMAT_RGBA;
    // Passes zero for 8-bit conversion, row stride and colormap; a zero stride means packed rows
    // top first. libpng returns nonzero on success.
    return png_image_write_to_file(&image, path.c_str(), 0, picture.rgba.data(), 0, nullptr) != 0;
}

// ---------------------------------------------------------------------------------------
// Reading textures back

struct TexelImage {
    GLint width = 0;
    GLint height = 0;
    Bytes texels;
};

// The bound texture's level 0, tightly packed, `channels` 3 (RGB) or 4 (RGBA).
TexelImage readBoundTexture(int channels) {
    TexelImage image;
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &image.width);
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_HEIGHT, &image.height);
    // The buffer is sized for exactly channels * width * height bytes, which holds only when rows
    // carry no padding.
    image.texels.assign(std::size_t(channels) * image.width * image.height, 0);
    // With the default alignment of 4, a 3-channel row such as width 5 (15 bytes) would be padded
    // to 16 and the read would overrun the buffer.
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glGetTexImage(GL_TEXTURE_2D, 0, channels == 3 ? GL_RGB : GL_RGBA, GL_UNSIGNED_BYTE,
                  image.texels.data());
    // Restores the default so later reads and other code see the usual pack state.
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    return image;
}

// "" when equal (within `tolerance` per channel), else where and how the first texel differs.
std::string firstDifference(const Bytes& got, const Bytes& want, int channels, int width,
                            int tolerance = 0) {
    // Sizes differ whenever width, height or channel count differ, so this is reported before any
    // byte is compared.
    if (got.size() != want.size()) {
        return "sizes " + std::to_string(got.size()) + " and " + std::to_string(want.size());
    }
    for (std::size_t i = 0; i < got.size(); ++i) {
        if (std::abs(int(got[i]) - int(want[i])) <= tolerance) continue;
        // The failing byte index is mapped back to a position. For example, i = 50 with 3 channels
        // and width 16 is texel 16, which is (0, 1) channel 2.
        const std::size_t texel = i / channels;
        std::ostringstream out;
        out << "texel (" << texel % width << ", " << texel / width << ") channel " << i % channels
            << ": " << int(got[i]) << ", expected " << int(want[i]);
        return out.str();
    }
    // An empty result lets a test compare against "" so that gtest prints the difference text on
    // failure.
    return "";
}

GLuint boundTexture() {
    GLint name = 0;
    // The binding query returns a signed value, converted here to the unsigned texture name type.
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &name);
    return static_cast<GLuint>(name);
}

GLint maxTextureSize() {
    GLint size = 0;
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &size);
    return size;
}

// One hidden window per process gives the OpenGL context; only one can be created.
bool contextReady() {
    // The lambda runs once, on the first call; later calls reuse its result, so a failed setup is
    // not retried and every GL test then fails in SetUp.
    static const bool ready = [] {
        // A static window lives until the process ends, so its context stays available to every
        // test that follows.
        static Window window;
        window.setup(GetModuleHandleA(nullptr), SW_HIDE, "texture test");
        // Readiness needs both a successful create and a non-null context.
        return window.create(64, 64) && window.glContext != nullptr;
    }();
    return ready;
}

class TextureGl : public ::testing::Test {
protected:
    // An assertion failure in SetUp stops the test before its body touches OpenGL.
    void SetUp() override { ASSERT_TRUE(contextReady()) << "no OpenGL context"; }
};

// Checks the upload's parameters of the bound texture: filters and internal format.
void expectUploadParameters(GLint internalFormat) {
    GLint mag = 0;
    GLint min = 0;
    GLint format = 0;
    glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, &mag);
    glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, &min);
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_INTERNAL_FORMAT, &format);
    EXPECT_EQ(mag, GL_LINEAR);
    EXPECT_EQ(min, GL_LINEAR);
    EXPECT_EQ(format, internalFormat);
}

std::vector<std::string> suiteNames(const std::string& dir, const std::string& extension) {
    std::vector<std::string> names;
    std::error_code error;
    // The error_code overload turns a missing folder into a reported failure; the empty list then
    // also makes the loaded-count check of the caller fail.
    std::filesystem::directory_iterator files(dir, error);
    if (error) {
        ADD_FAILURE() << "test files missing: " << dir << ": " << error.message();
        return names;
    }
    for (const auto& entry : files) {
        if (entry.path().extension() == extension) names.push_back(entry.path().stem().string());
    }
    // Sorting gives the same order on every filesystem, so failures name the same first file from
    // run to run.
    std::sort(names.begin(), names.end());
    return names;
}

// ---------------------------------------------------------------------------------------
// PNG

TEST_F(TextureGl, EveryValidPngSuiteImageReadsBackAsLibpngDecodesIt) {
    int loaded = 0;
    for (const std::string& name : suiteNames(kPngDir, ".png")) {
        if (name[0] == 'x') continue;  // the suite's corrupt files
        SCOPED_TRACE(name);
        const std::string path = kPngDir + "/" + name + ".png";
        // The libpng decode of the same file is the expected picture, with 4 bytes per texel.
        const LibpngResult want = decodeWithLibpng(fixtureBytes(path), true);
        ASSERT_TRUE(want.ok);

        Texture texture;
        // A grid set before the load shows what a successful load does with frames: the frames
        // stay (4) but isFramed reads false afterwards.
        texture.setFrames(2, 2);
        ASSERT_EQ(texture.loadPng(path), 0);
        EXPECT_NE(texture.glName, 0u);
        EXPECT_EQ(boundTexture(), texture.glName);
        EXPECT_EQ(texture.getWidth(), float(want.width));
        EXPECT_EQ(texture.getHeight(), float(want.height));
        EXPECT_FALSE(texture.isFramed());
        EXPECT_EQ(texture.frames.size(), 4u);
        // For PNG, bytes holds the whole file as read, not the decoded pixels.
        EXPECT_EQ(texture.bytes, fileBytes(path));
        expectUploadParameters(GL_RGBA8);

        const TexelImage got = readBoundTexture(4);
        EXPECT_EQ(got.width, GLint(want.width));
        EXPECT_EQ(got.height, GLint(want.height));
        EXPECT_EQ(firstDifference(got.texels, want.pixels, 4, got.width), "");
        texture.release();
        ++loaded;
    }
    // A floor on the count keeps a nearly empty folder from passing with few or no comparisons.
    EXPECT_GE(loaded, 150);
}

TEST_F(TextureGl, PngOfUnequalSidesKeepsWidthAndHeightApartAndTopRowFirst) {
    Scratch scratch;
    Picture picture;
    picture.width = 64;
    picture.height = 32;
    // Each channel is a different function of x and y, so swapped sides or flipped rows change the
    // read-back bytes.
    for (unsigned y = 0; y < 32; ++y) {
        for (unsigned x = 0; x < 64; ++x) {
            picture.rgba.insert(
                picture.rgba.end(),
                {static_cast<unsigned char>(4 * x), static_cast<unsigned char>(8 * y),
                 static_cast<unsigned char>(x ^ y), static_cast<unsigned char>(255 - x)});
        }
    }
    const std::string path = scratch.path("wide.png");
    ASSERT_TRUE(writeWithLibpng(path, picture));

    Texture texture;
    ASSERT_EQ(texture.loadPng(path), 0);
    EXPECT_EQ(texture.width, 64.0f);
    EXPECT_EQ(texture.height, 32.0f);
    // Without setFrames, no frames exist after a load.
    EXPECT_TRUE(texture.frames.empty());
    EXPECT_EQ(texture.bytes, fileBytes(path));
    const TexelImage got = readBoundTexture(4);
    EXPECT_EQ(got.width, 64);
    EXPECT_EQ(got.height, 32);
    EXPECT_EQ(firstDifference(got.texels, picture.rgba, 4, 64), "");

    // A second load makes a second texture; the first one stays until it is released.
    const GLuint first = texture.glName;
    ASSERT_EQ(texture.loadPng(path), 0);
    EXPECT_NE(texture.glName, first);
    EXPECT_EQ(glIsTexture(first), GL_TRUE);
    // The first texture is deleted by hand because release only deletes the current name.
    glDeleteTextures(1, &first);
    texture.release();
}

TEST_F(TextureGl, FailedPngLoadChangesOnlyTheBytes) {
    Scratch scratch;
    const std::string good = kPngDir + "/basn2c08.png";
    const Bytes notPng = {'G', 'I', 'F', '8', '9', 'a', 1,  2,  3,  4,  5,  6,
                          7,   8,   9,   10,  11,  12,  13, 14, 15, 16, 17, 18,
                          19,  20,  21,  22,  23,  24,  25, 26, 27, 28, 29, 30};
    const Bytes goodFile = fixtureBytes(good);
    ASSERT_GE(goodFile.size(), 60u) << good;
    // The first 60 bytes keep the PNG signature and header chunk but no image data.
    const Bytes goodStart(goodFile.begin(), goodFile.begin() + 60);
    const std::string corrupt = kPngDir + "/xcrn0g04.png";
    const Bytes corruptFile = fixtureBytes(corrupt);
    ASSERT_FALSE(corruptFile.empty());
    struct Case {
        const char* what;
        std::string path;
        Bytes bytesAfter;
    };
    // bytesAfter is what the texture's bytes must hold after the failure: empty when nothing could
    // be read, otherwise the file contents, so a read happens before validation.
    const Case cases[] = {
        {"missing file", scratch.path("missing.png"), {}},
        {"empty file", scratch.write("empty.png", {}), {}},
        {"a folder", scratch.folder("folder.png"), {}},
        {"not a PNG", scratch.write("gif.png", notPng), notPng},
        {"corrupt PNG", corrupt, corruptFile},
        {"cut after the header", scratch.write("cut.png", goodStart), goodStart},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // On a new texture.
        Texture fresh;
        EXPECT_EQ(fresh.loadPng(c.path), -1);
        EXPECT_EQ(fresh.glName, 0u);
        EXPECT_EQ(fresh.width, 0.0f);
        EXPECT_EQ(fresh.height, 0.0f);
        EXPECT_EQ(fresh.bytes, c.bytesAfter);

        // On one that holds an earlier load and a grid.
        Texture texture;
        ASSERT_EQ(texture.loadPng(good), 0);
        texture.setFrames(3, 1);
        const GLuint name = texture.glName;
        // Unbinding first lets the final check see whether the failed load bound anything.
        glBindTexture(GL_TEXTURE_2D, 0);
        EXPECT_EQ(texture.loadPng(c.path), -1);
        // A failed load keeps the earlier texture name, size, grid and framed flag; only the bytes
        // are replaced.
        EXPECT_EQ(texture.glName, name);
        EXPECT_EQ(texture.width, 32.0f);
        EXPECT_EQ(texture.height, 32.0f);
        EXPECT_TRUE(texture.framed);
        EXPECT_EQ(texture.frames.size(), 3u);
        EXPECT_EQ(texture.bytes, c.bytesAfter);
        EXPECT_EQ(boundTexture(), 0u);
        texture.release();
    }
}

// ---------------------------------------------------------------------------------------
// BMP

TEST_F(TextureGl, EverySuiteBmpMatchesItsPngFlippedTopToBottom) {
    int loaded = 0;
    for (const std::string& name : suiteNames(kBmpDir, ".bmp")) {
        SCOPED_TRACE(name);
        const std::string path = kBmpDir + "/" + name + ".bmp";
        const std::string pngPath = kPngDir + "/" + name + ".png";
        // 16-bit samples rounded to the nearest 8-bit value, as the suite's BMP files were made.
        const Bytes pngFile = fixtureBytes(pngPath);
        // The reference decode is asked to round 16-bit samples, so its 8-bit values can be
        // compared with the suite's BMP files.
        const LibpngResult png = decodeWithLibpng(pngFile, true, false, /*round16=*/true);
        ASSERT_TRUE(png.ok);
        // The files were made from 16-bit samples with a rounding of their own that is off
        // by one from libpng's here and there.
        const int tolerance = pngFile.at(24) == 16 ? 1 : 0;
        // Bottom row first. A fully transparent pixel has no colour to compare: the files
        // store some of them black whatever colour the PNG gives them.
        Bytes want;
        std::vector<bool> transparent;
        // The loop counts y down from height - 1 to 0 and so emits bottom row first, the order BMP
        // rows are stored and uploaded in.
        for (unsigned y = png.height; y-- > 0;) {
            for (unsigned x = 0; x < png.width; ++x) {
                const unsigned char* p = &png.pixels[4 * (std::size_t(y) * png.width + x)];
                want.insert(want.end(), p, p + 3);
                transparent.push_back(p[3] == 0);
            }
        }
        const Bytes file = fixtureBytes(path);
        ASSERT_GT(file.size(), 54u);
        // Only the low two bytes of the offset field are read, as the loader does according to
        // BmpHeader.OnlyTheLowTwoBytesOfTheDataOffsetAndWidthCount.
        const unsigned offset = file[10] | file[11] << 8;
        EXPECT_GT(offset, 54u);

        Texture texture;
        ASSERT_EQ(texture.loadBmp(path), 0);
        EXPECT_EQ(boundTexture(), texture.glName);
        EXPECT_EQ(texture.width, float(png.width));
        EXPECT_EQ(texture.height, float(png.height));
        EXPECT_EQ(texture.bytes,
                  Bytes(file.begin() + offset, file.begin() + offset + 4 * png.width * png.height));
        // BMP textures are uploaded as GL_RGB, while PNG ones use GL_RGBA8.
        expectUploadParameters(GL_RGB);
        TexelImage got = readBoundTexture(3);
        EXPECT_EQ(got.width, GLint(png.width));
        EXPECT_EQ(got.height, GLint(png.height));
        // This first check ties the texels to the texture's own bytes; the next one ties them to
        // the PNG.
        EXPECT_EQ(
            firstDifference(got.texels, expectedBmpTexels(texture.bytes, png.width, png.height, 32),
                            3, got.width),
            "");
        // Sizes must match before the loop below writes into both buffers by texel index.
        ASSERT_EQ(got.texels.size(), want.size());
        for (std::size_t i = 0; i < transparent.size(); ++i) {
            if (!transparent[i]) continue;
            // Both sides are zeroed for a fully transparent texel, so only opaque or partly
            // transparent texels are compared.
            std::fill_n(got.texels.begin() + 3 * i, 3, 0);
            std::fill_n(want.begin() + 3 * i, 3, 0);
        }
        EXPECT_EQ(firstDifference(got.texels, want, 3, got.width, tolerance), "");
        texture.release();
        ++loaded;
    }
    EXPECT_GE(loaded, 150);
}

TEST_F(TextureGl, BmpBlocksOfBothDepthsReadBackTexelByTexel) {
    Scratch scratch;
    struct Case {
        unsigned width, height, bitsPerPixel;
        std::size_t rowBytes;
    };
    const Case cases[] = {
        {3, 2, 24, 12},  // 9 bytes of pixels padded to 12
        {3, 2, 32, 12},  // no padding
        {5, 3, 24, 16}, {1, 1, 24, 4}, {2, 5, 24, 8}, {7, 4, 32, 28}, {33, 17, 24, 100},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height) + "x" +
                     std::to_string(c.bitsPerPixel));
        const Bytes block = patternBlock(c.width, c.height, c.bitsPerPixel);
        // The stated rowBytes also checks bmpRowBytes; for example, 5 pixels at 24 bits are 15
        // bytes, padded to 16.
        ASSERT_EQ(block.size(), c.rowBytes * c.height);
        const std::string path =
            scratch.write("case.bmp", bmpFile(c.width, c.height, c.bitsPerPixel, block));

        Texture texture;
        // A 1 x 1 grid set before the load: after success framed reads false while the one frame
        // remains.
        texture.setFrames(1, 1);
        ASSERT_EQ(texture.loadBmp(path), 0);
        EXPECT_EQ(texture.width, float(c.width));
        EXPECT_EQ(texture.height, float(c.height));
        EXPECT_FALSE(texture.framed);
        EXPECT_EQ(texture.frames.size(), 1u);
        // For BMP, bytes holds the pixel block read from the data offset, not the whole file.
        EXPECT_EQ(texture.bytes, block);
        const TexelImage got = readBoundTexture(3);
        EXPECT_EQ(
            firstDifference(got.texels, expectedBmpTexels(block, c.width, c.height, c.bitsPerPixel),
                            3, c.width),
            "");
        texture.release();
    }
}

TEST_F(TextureGl, BmpPixelsAreBlueFirstAndTheFourthByteIsDropped) {
    Scratch scratch;
    // 24-bit, 3 x 2: bottom row red, green, blue; top row white, black, grey.
    const Bytes block24 = {0,   0,   255, 0, 255, 0, 255, 0,  0,  0, 0, 0,
                           255, 255, 255, 0, 0,   0, 128, 64, 32, 0, 0, 0};
    // 32-bit, 3 x 1: blue, green, red, each with a different fourth byte.
    const Bytes block32 = {255, 0, 0, 0, 0, 255, 0, 77, 0, 0, 255, 255};

    Texture texture;
    // The first texel read back is the first stored row (bottom in BMP terms), so the loader does
    // not flip rows; 128, 64, 32 stored comes back as 32, 64, 128.
    ASSERT_EQ(texture.loadBmp(scratch.write("24.bmp", bmpFile(3, 2, 24, block24))), 0);
    // Two rows of 9 pixel bytes, each padded to 12, make 24 bytes kept.
    EXPECT_EQ(texture.bytes.size(), 24u);
    EXPECT_EQ(readBoundTexture(3).texels,
              Bytes({255, 0, 0, 0, 255, 0, 0, 0, 255, 255, 255, 255, 0, 0, 0, 32, 64, 128}));
    texture.release();

    ASSERT_EQ(texture.loadBmp(scratch.write("32.bmp", bmpFile(3, 1, 32, block32))), 0);
    EXPECT_EQ(texture.bytes, block32);
    // Blue, green and red stored as 255,0,0 / 0,255,0 / 0,0,255 in BGR order read back as RGB
    // 0,0,255 / 0,255,0 / 255,0,0.
    EXPECT_EQ(readBoundTexture(3).texels, Bytes({0, 0, 255, 0, 255, 0, 255, 0, 0}));
    // Nothing of the fourth byte reaches the texture: its alpha is opaque.
    EXPECT_EQ(readBoundTexture(4).texels, Bytes({0, 0, 255, 255, 0, 255, 0, 255, 255, 0, 0, 255}));
    texture.release();
}

TEST_F(TextureGl, BmpBlockIsReadFromTheDataOffset) {
    Scratch scratch;
    const Bytes block = patternBlock(4, 3, 24);
    // A data offset of 70 leaves bytes 54 to 69 as 0xEE filler.
    const Bytes file = bmpFile(4, 3, 24, block, 70);
    ASSERT_EQ(file[60], 0xEE);  // what lies between the header and byte 70 is skipped

    Texture texture;
    ASSERT_EQ(texture.loadBmp(scratch.write("offset.bmp", file)), 0);
    EXPECT_EQ(texture.bytes, block);
    EXPECT_EQ(readBoundTexture(3).texels, expectedBmpTexels(block, 4, 3, 24));
    texture.release();
}

TEST_F(TextureGl, ShortBmpGivesZeroWhereTheFileEndsNotEarlierBytes) {
    Scratch scratch;
    // A white block of the same size as the test block, 48 bytes per row times 4 rows.
    const Bytes white(16 * 4 * 3, 0xFF);
    const Bytes block = patternBlock(16, 4, 24);
    const Bytes whole = bmpFile(16, 4, 24, block);
    // The header points at offset 4000 but the file is cut to 100 bytes, so no pixel data lies at
    // the offset.
    Bytes pastEnd = bmpFile(16, 4, 24, block, 4000);
    pastEnd.resize(100);
    struct Case {
        const char* what;
        Bytes file;
        std::size_t kept;  // bytes of the block that the file holds
    };
    const Case cases[] = {
        {"cut inside the second row", Bytes(whole.begin(), whole.begin() + 54 + 48 + 20), 68},
        {"cut after the header", Bytes(whole.begin(), whole.begin() + 54), 0},
        {"data offset past the end", pastEnd, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Texture texture;
        ASSERT_EQ(texture.loadBmp(scratch.write("white.bmp", bmpFile(16, 4, 24, white))), 0);
        ASSERT_EQ(texture.bytes, white);
        texture.release();
        // Stale white bytes reveal a loader that reuses the old buffer: every byte past the file's
        // end must come back 0, not 0xFF.
        texture.bytes = white;  // stale bytes of the same size as the next block

        // A short file still loads with the header's sizes; the missing part of the block is zero.
        ASSERT_EQ(texture.loadBmp(scratch.write("short.bmp", c.file)), 0);
        EXPECT_EQ(texture.width, 16.0f);
        EXPECT_EQ(texture.height, 4.0f);
        Bytes want(block.size(), 0);
        std::copy(block.begin(), block.begin() + c.kept, want.begin());
        EXPECT_EQ(texture.bytes, want);
        EXPECT_EQ(
            firstDifference(readBoundTexture(3).texels, expectedBmpTexels(want, 16, 4, 24), 3, 16),
            "");
        texture.release();
    }
}

TEST_F(TextureGl, NegativeHeightFieldReadsItsLowTwoBytes) {
    Scratch scratch;
    // -65534 is 0xFFFF0002: the low two bytes say 2 rows, and it loads as such.
    const Bytes block = patternBlock(3, 2, 32);
    Texture texture;
    // The cast keeps the two's-complement bit pattern in the 32-bit field.
    ASSERT_EQ(texture.loadBmp(scratch.write(
                  "low.bmp", bmpFile(3, static_cast<std::uint32_t>(-65534), 32, block))),
              0);
    EXPECT_EQ(texture.height, 2.0f);
    EXPECT_EQ(texture.bytes, block);
    EXPECT_EQ(readBoundTexture(3).texels, expectedBmpTexels(block, 3, 2, 32));
    texture.release();

    // -2 reads as 65534 rows, past the largest texture: refused.
    EXPECT_EQ(texture.loadBmp(scratch.write("minus2.bmp",
                                            bmpFile(3, static_cast<std::uint32_t>(-2), 32, block))),
              -1);
}

TEST_F(TextureGl, RefusedBmpChangesNothing) {
    Scratch scratch;
    const GLint maxSide = maxTextureSize();
    ASSERT_GT(maxSide, 0);
    // The side one past the limit must fit the two bytes the loader reads, or it would wrap to a
    // small accepted value.
    ASSERT_LT(maxSide, 65535) << "a side beyond the limit must fit the two-byte field";
    const Bytes pixel = {1, 2, 3, 0};
    auto withByte = [&](std::size_t at, unsigned char value) {
        // A 1 x 1 24-bit image whose 4-byte block is one padded row; one header byte is then
        // overwritten.
        Bytes file = bmpFile(1, 1, 24, pixel);
        file[at] = value;
        return file;
    };
    struct Case {
        const char* what;
        std::string path;
    };
    const Case cases[] = {
        {"missing file", scratch.path("missing.bmp")},
        {"a folder", scratch.folder("folder.bmp")},
        {"empty file", scratch.write("empty.bmp", {})},
        {"only \"BM\"", scratch.write("bm.bmp", {'B', 'M'})},
        {"8 bits per pixel", scratch.write("8.bmp", bmpFile(1, 1, 8, pixel))},
        {"16 bits per pixel", scratch.write("16.bmp", bmpFile(1, 1, 16, pixel))},
        {"24 in the high byte", scratch.write("high.bmp", bmpFile(1, 1, 24 << 8, pixel))},
        {"first byte not B", scratch.write("xm.bmp", withByte(0, 'b'))},
        {"second byte not M", scratch.write("bx.bmp", withByte(1, 'A'))},
        {"width past the limit", scratch.write("wide.bmp", bmpFile(maxSide + 1, 1, 24, pixel))},
        {"height past the limit", scratch.write("tall.bmp", bmpFile(1, maxSide + 1, 24, pixel))},
        {"largest sides, 17 GB block", scratch.write("huge.bmp", bmpFile(65535, 65535, 32, pixel))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Texture fresh;
        EXPECT_EQ(fresh.loadBmp(c.path), -1);
        EXPECT_EQ(fresh.glName, 0u);
        // A refused file leaves bytes empty, unlike PNG failures, which keep what was read.
        EXPECT_TRUE(fresh.bytes.empty());

        Texture texture;
        ASSERT_EQ(
            texture.loadBmp(scratch.write("good.bmp", bmpFile(3, 2, 24, patternBlock(3, 2, 24)))),
            0);
        texture.setFrames(2, 2);
        const GLuint name = texture.glName;
        glBindTexture(GL_TEXTURE_2D, 0);
        EXPECT_EQ(texture.loadBmp(c.path), -1);
        EXPECT_EQ(texture.glName, name);
        EXPECT_EQ(texture.width, 3.0f);
        EXPECT_EQ(texture.height, 2.0f);
        EXPECT_TRUE(texture.framed);
        EXPECT_EQ(texture.frames.size(), 4u);
        // Comparable with a fresh block because patternBlock is deterministic for equal sizes.
        EXPECT_EQ(texture.bytes, patternBlock(3, 2, 24));
        EXPECT_EQ(boundTexture(), 0u);
        texture.release();
    }
}

TEST_F(TextureGl, BmpOfTheLargestSideLoads) {
    Scratch scratch;
    const GLint maxSide = maxTextureSize();
    // A one-row image exactly as wide as the largest texture side, which must be accepted.
    const Bytes block = patternBlock(maxSide, 1, 24);
    Texture texture;
    ASSERT_EQ(texture.loadBmp(scratch.write("line.bmp", bmpFile(maxSide, 1, 24, block))), 0);
    EXPECT_EQ(texture.width, float(maxSide));
    EXPECT_EQ(texture.bytes, block);
    EXPECT_EQ(firstDifference(readBoundTexture(3).texels, expectedBmpTexels(block, maxSide, 1, 24),
                              3, maxSide),
              "");
    texture.release();
}

// The header arithmetic on its own, over the whole range of the two-byte fields.
TEST(BmpHeader, BlockSizesAndTheCeiling) {
    struct Case {
        unsigned width;
        std::uint32_t heightField;
        unsigned bitsPerPixel;
        unsigned height;
        std::uint64_t rowBytes;
        std::uint64_t blockBytes;
        bool accepted;
    };
    // The second argument to readBmpHeader acts as the side limit here, so 65535-wide is accepted;
    // blocks above 2^31 bytes are refused, as 65536 * 32769 shows.
    const Case cases[] = {
        {3, 2, 24, 2, 12, 24, true},
        {3, 2, 32, 2, 12, 24, true},
        {65535, 1, 24, 1, 196608, 196608, true},
        {65535, 65535, 32, 65535, 262140, std::uint64_t(262140) * 65535, false},
        {16384, 32768, 32, 32768, 65536, std::uint64_t(1) << 31, true},  // exactly the ceiling
        {16384, 32769, 32, 32769, 65536, std::uint64_t(65536) * 32769, false},
        {1, 0xFFFFFFFE, 24, 65534, 4, 4 * 65534, true},  // -2: the low two bytes
        {1, 0x00010003, 24, 3, 4, 12, true},             // the high two bytes are not read
        {0, 5, 24, 5, 0, 0, true},
    };
    // The layout fields are checked even for refused cases, so the header is decoded before the
    // ceiling check.
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.heightField));
        // An empty block leaves just the 54-byte header, which is all readBmpHeader is given.
        const Bytes file = bmpFile(c.width, c.heightField, c.bitsPerPixel, {}, 54);
        BmpLayout layout;
        EXPECT_EQ(readBmpHeader(file.data(), 65535, layout), c.accepted);
        EXPECT_EQ(layout.width, c.width);
        EXPECT_EQ(layout.height, c.height);
        EXPECT_EQ(layout.rowBytes, c.rowBytes);
        EXPECT_EQ(layout.blockBytes, c.blockBytes);
    }
}

TEST(BmpHeader, OnlyTheLowTwoBytesOfTheDataOffsetAndWidthCount) {
    Bytes file = bmpFile(7, 1, 24, {}, 54);
    // Byte 12 is the third byte of the offset field at 10, so its value 65536 is ignored.
    file[12] = 1;  // data offset 65536 + 54
    file[20] = 1;  // width 65536 + 7
    // Byte 29 is the second byte of the bits field, and even it is ignored: only the low byte
    // counts.
    file[29] = 1;  // bits per pixel 256 + 24
    BmpLayout layout;
    EXPECT_TRUE(readBmpHeader(file.data(), 65535, layout));
    EXPECT_EQ(layout.dataOffset, 54u);
    EXPECT_EQ(layout.width, 7u);
    EXPECT_EQ(layout.bitsPerPixel, 24u);
}

// ---------------------------------------------------------------------------------------
// Frame grids

void expectCell(const Frame& frame, float u, float v, float du, float dv) {
    // Corner 0 is (u, v), 1 is (u + du, v), 2 is (u, v + dv) and 3 is (u + du, v + dv).
    EXPECT_FLOAT_EQ(frame.corners[0][0], u);
    EXPECT_FLOAT_EQ(frame.corners[0][1], v);
    EXPECT_FLOAT_EQ(frame.corners[1][0], u + du);
    EXPECT_FLOAT_EQ(frame.corners[1][1], v);
    EXPECT_FLOAT_EQ(frame.corners[2][0], u);
    EXPECT_FLOAT_EQ(frame.corners[2][1], v + dv);
    EXPECT_FLOAT_EQ(frame.corners[3][0], u + du);
    EXPECT_FLOAT_EQ(frame.corners[3][1], v + dv);
}

TEST(FrameGrid, ThreeByThreeRowByRow) {
    Texture texture;
    // Grids need no OpenGL, so these are plain tests; setFrames returns 0 here.
    EXPECT_EQ(texture.setFrames(3, 3), 0);
    EXPECT_TRUE(texture.isFramed());
    ASSERT_EQ(texture.frames.size(), 9u);
    for (int i = 0; i < 9; ++i) {
        SCOPED_TRACE(i);
        // Cells go row by row: cell i sits in column i % 3 and row i / 3.
        expectCell(texture.frames[i], (i % 3) / 3.0f, (i / 3) / 3.0f, 1 / 3.0f, 1 / 3.0f);
    }
    EXPECT_FLOAT_EQ(texture.frames[3].corners[0][0], 0.0f);
    EXPECT_FLOAT_EQ(texture.frames[3].corners[0][1], 1 / 3.0f);
}

TEST(FrameGrid, WholeCountsGiveExactlyThatManyCells) {
    // Summed steps of 1 / n land just below 1 for some n and would add a cell.
    for (int columns : {1, 2, 3, 5, 6, 7, 9, 10, 11, 12, 13, 17, 25, 49, 100, 1000}) {
        for (int rows : {1, 3, 5, 7, 10, 49}) {
            SCOPED_TRACE(std::to_string(columns) + " x " + std::to_string(rows));
            Texture texture;
            texture.setFrames(float(columns), float(rows));
            ASSERT_EQ(texture.frames.size(), std::size_t(columns) * rows);
            const Frame& last = texture.frames.back();
            // Exact equality, not a float tolerance: the last cell must end at exactly 1.
            EXPECT_EQ(last.corners[3][0], 1.0f);
            EXPECT_EQ(last.corners[3][1], 1.0f);
            EXPECT_LT(last.corners[0][0], 1.0f);
            // Each row starts at u = 0, and the first cell of row r at v = r / rows.
            for (int r = 0; r < rows; ++r) {
                const Frame& first = texture.frames[std::size_t(r) * columns];
                EXPECT_EQ(first.corners[0][0], 0.0f);
                EXPECT_FLOAT_EQ(first.corners[0][1], float(r) / rows);
            }
        }
    }
}

TEST(FrameGrid, CountsThatAreNotWholeReachPastOne) {
    Texture texture;
    // 2.5 columns give a step of 1 / 2.5 = 0.4 and cells at 0, 0.4 and 0.8, the last reaching 1.2,
    // so the count rounds up.
    texture.setFrames(2.5f, 1);
    ASSERT_EQ(texture.frames.size(), 3u);
    expectCell(texture.frames[0], 0.0f, 0.0f, 0.4f, 1.0f);
    expectCell(texture.frames[1], 0.4f, 0.0f, 0.4f, 1.0f);
    expectCell(texture.frames[2], 0.8f, 0.0f, 0.4f, 1.0f);

    Texture half;
    // A step of 1 / 0.5 = 2 gives one cell spanning 0 to 2.
    half.setFrames(0.5f, 1);
    ASSERT_EQ(half.frames.size(), 1u);
    expectCell(half.frames[0], 0.0f, 0.0f, 2.0f, 1.0f);

    Texture tall;
    tall.setFrames(1, 1.5f);
    ASSERT_EQ(tall.frames.size(), 2u);
    // 1.5 rows give a step of 2/3; the second cell starts at 2/3 and reaches 4/3.
    expectCell(tall.frames[1], 0.0f, 2 / 3.0f, 1.0f, 2 / 3.0f);
}

TEST(FrameGrid, OneByOneAndAppending) {
    Texture texture;
    texture.setFrames(1, 1);
    ASSERT_EQ(texture.frames.size(), 1u);
    expectCell(texture.frames[0], 0, 0, 1, 1);

    Texture twice;
    twice.setFrames(2, 1);
    // A second call appends to the frames rather than replacing them, giving 4 cells, the second
    // pair equal to the first.
    twice.setFrames(2, 1);
    ASSERT_EQ(twice.frames.size(), 4u);
    for (int i = 0; i < 2; ++i) {
        for (int k = 0; k < 4; ++k) {
            EXPECT_EQ(twice.frames[2 + i].corners[k][0], twice.frames[i].corners[k][0]);
            EXPECT_EQ(twice.frames[2 + i].corners[k][1], twice.frames[i].corners[k][1]);
        }
    }
}

// ---------------------------------------------------------------------------------------
// Release, getters, matrix translation

TEST_F(TextureGl, ReleaseDeletesTheTextureAndEmptiesOnlyTheBytes) {
    Scratch scratch;
    Texture texture;
    ASSERT_EQ(texture.loadBmp(scratch.write("r.bmp", bmpFile(5, 3, 24, patternBlock(5, 3, 24)))),
              0);
    texture.setFrames(2, 3);
    const GLuint name = texture.glName;
    ASSERT_EQ(glIsTexture(name), GL_TRUE);

    texture.release();
    // Release deletes the GL texture but keeps the old name value, size and grid; only the bytes
    // are emptied.
    EXPECT_EQ(glIsTexture(name), GL_FALSE);
    EXPECT_EQ(texture.glName, name);
    EXPECT_TRUE(texture.bytes.empty());
    EXPECT_EQ(texture.getWidth(), 5.0f);
    EXPECT_EQ(texture.getHeight(), 3.0f);
    EXPECT_TRUE(texture.isFramed());
    EXPECT_EQ(texture.frames.size(), 6u);
}

TEST_F(TextureGl, MatrixTranslationOfTheModelViewAndProjectionMatrices) {
    glMatrixMode(GL_PROJECTION);
    // Both matrices are pushed and popped at the end so later tests see the matrix stacks as
    // before.
    glPushMatrix();
    glLoadIdentity();
    glTranslated(-4, 0.5, 7);
    glMatrixMode(GL_MODELVIEW);
    glPushMatrix();
    glLoadIdentity();
    glTranslated(1, 2, 3);

    // OpenGL keeps matrices column-major, so the translation is elements 12 to 14 of the queried
    // matrix.
    const Vec3d modelView = getMatrixTranslation(static_cast<float>(GL_MODELVIEW_MATRIX));
    EXPECT_EQ(modelView.x, 1.0);
    EXPECT_EQ(modelView.y, 2.0);
    EXPECT_EQ(modelView.z, 3.0);
    const Vec3d projection = getMatrixTranslation(static_cast<float>(GL_PROJECTION_MATRIX));
    EXPECT_EQ(projection.x, -4.0);
    EXPECT_EQ(projection.y, 0.5);
    EXPECT_EQ(projection.z, 7.0);

    // A rotation after the translation leaves the translation column as it was.
    glRotated(30, 0, 0, 1);
    const Vec3d rotated = getMatrixTranslation(static_cast<float>(GL_MODELVIEW_MATRIX));
    EXPECT_DOUBLE_EQ(rotated.x, 1.0);
    EXPECT_DOUBLE_EQ(rotated.y, 2.0);
    EXPECT_DOUBLE_EQ(rotated.z, 3.0);

    glPopMatrix();
    glMatrixMode(GL_PROJECTION);
    glPopMatrix();
    glMatrixMode(GL_MODELVIEW);
}

}  // namespace
}  // namespace quorv
