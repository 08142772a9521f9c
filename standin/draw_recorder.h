// Records what the tool's draw slot draws: builds the lw::DrawAccess for one viewport and keeps
// every drawing call in order, with the access's viewport number and context. Used by the overlay
// tests, by dravel-host (which renders the recorded calls into a PNG) and, in silent mode, by the
// benchmarks.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <array>
#include <string>
#include <vector>

#include "host/interface.h"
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

class DrawRecorder {
public:
    explicit DrawRecorder(int32_t viewport, DrawMode startMode = DrawMode::hashTexels);
    DrawRecorder(const DrawRecorder &) = delete;
    DrawRecorder &operator=(const DrawRecorder &) = delete;

    // What the host hands to the draw slot; its context is this recorder.
    const lw::DrawAccess *access() const { return &access_; }
    void *context() const { return access_.context; }

    int count(DrawCall::Op op) const;
    std::vector<const DrawCall *> of(DrawCall::Op op) const;

    std::vector<DrawCall> calls;
    DrawMode mode;

private:
    static void pointEntry(void *ctx, const double p[3], int32_t system);
    static void lineEntry(void *ctx, const double a[3], const double b[3], int32_t system);
    static void textEntry(void *ctx, const double p[3], const char *text, int32_t justify,
                          int32_t system);
    static void setColorEntry(void *ctx, const float rgba[4]);
    static void setTextureEntry(void *ctx, int32_t size, const unsigned char *texels);
    static void setUVsEntry(void *ctx, const double uv[4][2]);
    static void quadEntry(void *ctx, const double a[3], const double b[3], const double c[3],
                          const double d[3], int32_t system);
    // Null in silent mode: the call is not recorded.
    static DrawCall *next(void *ctx, DrawCall::Op op);

    lw::DrawAccess access_;
};

}  // namespace standin
