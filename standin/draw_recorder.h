// Records what the tool's draw slot draws: a DrawReader for one viewport that keeps every drawing
// call in order, with the access's viewport number and context. Used by the overlay
// tests, by dravel-host (which renders the recorded calls into a PNG) and, in silent mode, by the
// benchmarks.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <array>
#include <memory>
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
    // setTexture: a copy of the texels shared by the calls that set the same ones (the host's
    // pictures of every viewport), in place of texelCopy.
    std::shared_ptr<const std::vector<unsigned char>> texelShare{};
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

// A DrawReader that takes the calls other than point and line as the records DrawRecorder keeps,
// made here the one way: a reader derives from CallReader<itself> and defines other(DrawCall &&)
// for them (and point and line, as for a DrawReader). A texture's record holds its size and the
// module's pointer, good during the call only.
template <class Reader>
class CallReader : public DrawReader<Reader> {
public:
    using DrawReader<Reader>::DrawReader;

    void text(const double p[3], const char *text, int32_t justify, int32_t system) {
        DrawCall call = record(DrawCall::Op::text);
        call.p[0] = {p[0], p[1], p[2]};
        call.text = text ? text : "";
        call.justify = justify;
        call.system = system;
        self().other(std::move(call));
    }
    void setColor(const float rgba[4]) {
        DrawCall call = record(DrawCall::Op::setColor);
        call.rgba = {rgba[0], rgba[1], rgba[2], rgba[3]};
        self().other(std::move(call));
    }
    void setTexture(int32_t size, const unsigned char *texels) {
        DrawCall call = record(DrawCall::Op::setTexture);
        call.size = size;
        call.texels = texels;
        self().other(std::move(call));
    }
    void setUVs(const double uv[4][2]) {
        DrawCall call = record(DrawCall::Op::setUVs);
        for (int i = 0; i < 4; ++i) call.uv[i] = {uv[i][0], uv[i][1]};
        self().other(std::move(call));
    }
    void quad(const double a[3], const double b[3], const double c[3], const double d[3],
              int32_t system) {
        DrawCall call = record(DrawCall::Op::quad);
        call.p = {Vec3{a[0], a[1], a[2]}, Vec3{b[0], b[1], b[2]}, Vec3{c[0], c[1], c[2]},
                  Vec3{d[0], d[1], d[2]}};
        call.system = system;
        self().other(std::move(call));
    }

private:
    DrawCall record(DrawCall::Op op) const {
        return {.op = op, .viewport = this->viewport(), .context = this->context()};
    }
    Reader &self() { return static_cast<Reader &>(*this); }
};

// The bytes of a texture call's texels: size * size * 4, none for no texels.
inline size_t texelBytes(const DrawCall &call) {
    return call.size > 0 && call.texels ? size_t(call.size) * size_t(call.size) * 4 : 0;
}

class DrawRecorder : public CallReader<DrawRecorder> {
public:
    explicit DrawRecorder(int32_t viewport, DrawMode startMode = DrawMode::hashTexels)
        : CallReader(viewport), mode(startMode) {}

    int count(DrawCall::Op op) const;
    std::vector<const DrawCall *> of(DrawCall::Op op) const;

    std::vector<DrawCall> calls;
    DrawMode mode;

    void point(const double p[3], int32_t system);
    void line(const double a[3], const double b[3], int32_t system);
    // The other calls, kept as CallReader makes them (a texture as the mode says).
    void other(DrawCall &&call);

private:
    // Null in silent mode: the call is not recorded.
    DrawCall *next(DrawCall::Op op);
};

}  // namespace standin
