// OpenGL textures from PNG and BMP files, cut into grids of frames.
//
// Every operation that calls OpenGL needs the window's OpenGL context current on the
// calling thread. A texture's OpenGL object goes only through release(), never through
// destruction; loading again without releasing leaves the earlier object allocated.
#pragma once

#include <GL/gl.h>

#include <string>
#include <vector>

namespace quorv {

// One cell of a frame grid in texture coordinates (u, v are OpenGL's s, t). Its corners,
// with (u, v) the smallest and du, dv the cell's size: (u, v), (u + du, v), (u, v + dv),
// (u + du, v + dv), each as {u, v}.
struct Frame {
    float corners[4][2];
};

struct Vec3d {
    double x;
    double y;
    double z;
};

struct Texture {
    float width = 0;  // of the image of the last successful load
    float height = 0;
    GLuint glName = 0;  // made by the last successful load; 0 while none has been
    bool framed = false;
    // After loadPng: the whole file as read (also when it does not decode). After a
    // successful loadBmp: the pixel block as stored, bottom row first, blue first.
    std::vector<unsigned char> bytes;
    // Only grows: setFrames appends, nothing else touches it.
    std::vector<Frame> frames;

    // Decodes a PNG file to RGBA and uploads it; v = 0 is the picture's top edge.
    // 0, or -1 when the file does not decode (only `bytes` has changed then).
    int loadPng(const std::string& fileName);

    // Uploads a 24- or 32-bit uncompressed BMP file; v = 0 is the picture's bottom edge.
    // A file that ends inside its pixel block gives a texture whose missing part is black.
    // -1, with nothing changed, when the file cannot be opened or its header is refused
    // (see image/bmp_reader.h), or a side passes GL_MAX_TEXTURE_SIZE.
    int loadBmp(const std::string& fileName);

    // Deletes the OpenGL texture and empties `bytes`; `glName` keeps its stale value.
    void release();

    // Appends a grid of `columns` by `rows` cells, row by row from v = 0, each row from
    // u = 0. A row has ceil(columns) cells and the grid ceil(rows) rows, so a count that is
    // not whole makes the last cell reach past 1. Both counts must be above zero. Returns 0.
    int setFrames(float columns, float rows);

    bool isFramed() const { return framed; }
    float getWidth() const { return width; }
    float getHeight() const { return height; }

    // Replaces `out` with the whole file; a file that cannot be opened or read leaves it
    // empty. Touches none of the texture's fields.
    void readFileBytes(std::vector<unsigned char>& out, const std::string& fileName);
};

// The translation (elements 12, 13, 14) of the 4 x 4 matrix that glGetFloatv gives for
// `parameterName`, an OpenGL enumerant carried as a float (GL_MODELVIEW_MATRIX,
// GL_PROJECTION_MATRIX, ...). The name must denote a 4 x 4 matrix.
Vec3d getMatrixTranslation(float parameterName);

}  // namespace quorv
