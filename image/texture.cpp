#include "image/texture.h"

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <system_error>
#include <vector>

#include "image/bmp_reader.h"
#include "image/png_decoder.h"

// OpenGL 1.2 names the blue-first layouts; <GL/gl.h> of a 1.1 system may lack them.
#ifndef GL_BGR
#define GL_BGR 0x80E0
#endif
#ifndef GL_BGRA
#define GL_BGRA 0x80E1
#endif

namespace quorv {
namespace {

// Makes a new texture from rows that OpenGL reads with its default four-byte alignment,
// and leaves it bound.
GLuint uploadTexture(GLint internalFormat, unsigned width, unsigned height, GLenum format,
                     const unsigned char* pixels) {
    GLuint name = 0;
    glGenTextures(1, &name);
    glBindTexture(GL_TEXTURE_2D, name);
    glTexImage2D(GL_TEXTURE_2D, 0, internalFormat, static_cast<GLsizei>(width),
                 static_cast<GLsizei>(height), 0, format, GL_UNSIGNED_BYTE, pixels);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    return name;
}

}  // namespace

void Texture::readFileBytes(std::vector<unsigned char>& out, const std::string& fileName) {
    std::ifstream file(fileName, std::ios::binary);
    std::streamoff size = 0;
    // A folder opens too, and its end lies at the largest offset there is: sizing the
    // vector by it would end the process.
    std::error_code ignored;
    if (std::filesystem::is_regular_file(fileName, ignored) && file.seekg(0, std::ios::end)) {
        const std::streamoff end = file.tellg();
        if (file.seekg(0, std::ios::beg)) size = end - std::streamoff(file.tellg());
    }
    if (size <= 0) {
        out.clear();
        return;
    }
    out.resize(static_cast<std::size_t>(size));
    file.read(reinterpret_cast<char*>(out.data()), static_cast<std::streamsize>(size));
    // A file that shrank since its size was taken must not leave a tail of stale bytes.
    out.resize(static_cast<std::size_t>(file.gcount()));
}

int Texture::loadPng(const std::string& fileName) {
    readFileBytes(bytes, fileName);
    std::vector<unsigned char> pixels;
    std::uint32_t imageWidth = 0;
    std::uint32_t imageHeight = 0;
    const int error = decodePngImage(pixels, imageWidth, imageHeight,
                                     bytes.empty() ? nullptr : bytes.data(), bytes.size(), true);
    if (error != 0) return -1;

    glName = uploadTexture(GL_RGBA8, imageWidth, imageHeight, GL_RGBA, pixels.data());
    width = static_cast<float>(imageWidth);
    height = static_cast<float>(imageHeight);
    framed = false;
    return 0;
}

int Texture::loadBmp(const std::string& fileName) {
    std::ifstream file(fileName, std::ios::binary);
    if (!file) return -1;
    GLint maxSide = 0;
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &maxSide);

    auto readAt = [&file](std::uint64_t offset, unsigned char* to,
                          std::size_t count) -> std::size_t {
        file.clear();
        if (!file.seekg(static_cast<std::streamoff>(offset))) return 0;
        file.read(reinterpret_cast<char*>(to), static_cast<std::streamsize>(count));
        return static_cast<std::size_t>(file.gcount());
    };
    BmpLayout layout;
    if (!readBmp(readAt, maxSide > 0 ? static_cast<unsigned>(maxSide) : 0, layout, bytes))
        return -1;
    file.close();

    // The file's own blue-first order goes up as it is; OpenGL drops the fourth byte of a
    // 32-bit pixel because the texture holds only red, green and blue.
    const GLenum format = layout.bitsPerPixel == 24 ? GL_BGR : GL_BGRA;
    glName = uploadTexture(GL_RGB, layout.width, layout.height, format, bytes.data());
    width = static_cast<float>(layout.width);
    height = static_cast<float>(layout.height);
    framed = false;
    return 0;
}

void Texture::release() {
    glDeleteTextures(1, &glName);
    std::vector<unsigned char>().swap(bytes);
}

int Texture::setFrames(float columns, float rows) {
    framed = true;
    // Each corner is its cell's index over the count, not a running sum of 1 / count:
    // a correctly rounded k / n is exactly 1 at k = n and below 1 before, so a whole count
    // gives exactly that many cells where summed steps can land just below 1 and add one.
    const double across = columns;
    const double down = rows;
    std::uint64_t row = 0;
    double v = 0.0;
    do {
        const double nextV = (row + 1) / down;
        std::uint64_t column = 0;
        double u = 0.0;
        do {
            const double nextU = (column + 1) / across;
            frames.push_back(Frame{{{float(u), float(v)},
                                    {float(nextU), float(v)},
                                    {float(u), float(nextV)},
                                    {float(nextU), float(nextV)}}});
            ++column;
            u = nextU;
        } while (u < 1.0);
        ++row;
        v = nextV;
    } while (v < 1.0);
    return 0;
}

Vec3d getMatrixTranslation(float parameterName) {
    // A float outside the enumerants' range has no integer to truncate to; 0 is no
    // parameter at all, which OpenGL refuses without writing.
    const GLenum name = parameterName >= 0.0f && parameterName < 4294967296.0f
                            ? static_cast<GLenum>(parameterName)
                            : 0;
    GLfloat matrix[16] = {};
    glGetFloatv(name, matrix);
    return Vec3d{matrix[12], matrix[13], matrix[14]};
}

}  // namespace quorv
