// Records what the tool's draw slot draws: a DrawReader for one viewport that keeps every drawing
// call in order, with the access's viewport number and context. Used by the overlay
// tests, by dravel-host (which renders the recorded calls into a PNG) and, in silent mode, by the
// benchmarks.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <array>
#include <string>
#include <vector>

#include "host/interface.h"
#include "standin/draw_reader.h"
#include "standin/points.h"

namespace standin {

struct DrawCall {
    enum class Op { point, line, text, setColor, setTexture, setUVs, quad };
    Op op;
    int32_t viewport;
    void *context;                           // as the module passed it back
    std::array<Vec3, 4> p{};                 // point, text: p[0]; line: p[0], p[1]; quad: all four
    int32_t system = 0;                      // point, line, text, quad
    std::string text{};                      // text: a copy of the string
    int32_t justify = 0;                     // text
    std::array<float, 4> rgba{};             // setColor
    int32_t size = 0;                        // setTexture: texels per side
    const unsigned char *texels = nullptr;   // setTexture: the pointer, not to be read later
    uint64_t texelHash = 0;                  // setTexture: hashTexels of size * size * 4 bytes
    std::vector<unsigned char> texelCopy{};  // setTexture, in DrawMode::copyTexels
    std::array<std::array<double, 2>, 4> uv{};  // setUVs
};

enum class DrawMode {
    copyTexels,      // record everything, and copy each texture (1 MiB a call from the module)
    hashTexels,      // record everything; a texture is kept as its hash
    texturePointer,  // record everything; a texture is kept as pointer and size only (speed)
    silent,          // drawing calls do nothing (benchmarks)
};

// FNV-1a over the bytes, as setTexture records them.
uint64_t hashTexels(const unsigned char *texels, size_t bytes);

class DrawRecorder : public DrawReader<DrawRecorder> {
public:
    explicit DrawRecorder(int32_t viewport, DrawMode startMode = DrawMode::hashTexels)
        : DrawReader(viewport), mode(startMode) {}

    int count(DrawCall::Op op) const;
    std::vector<const DrawCall *> of(DrawCall::Op op) const;

    std::vector<DrawCall> calls;
    DrawMode mode;

    void point(const double p[3], int32_t system);
    void line(const double a[3], const double b[3], int32_t system);
    void text(const double p[3], const char *text, int32_t justify, int32_t system);
    void setColor(const float rgba[4]);
    void setTexture(int32_t size, const unsigned char *texels);
    void setUVs(const double uv[4][2]);
    void quad(const double a[3], const double b[3], const double c[3], const double d[3],
              int32_t system);

private:
    // Null in silent mode: the call is not recorded.
    DrawCall *next(DrawCall::Op op);
};

}  // namespace standin
