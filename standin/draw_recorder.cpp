#include "standin/draw_recorder.h"

namespace standin {
namespace {

Vec3 vec(const double p[3]) { return {p[0], p[1], p[2]}; }

}  // namespace

uint64_t hashTexels(const unsigned char *texels, size_t bytes) {
    uint64_t hash = 14695981039346656037ull;
    for (size_t i = 0; i < bytes; ++i) hash = (hash ^ texels[i]) * 1099511628211ull;
    return hash;
}

int DrawRecorder::count(DrawCall::Op op) const {
    int n = 0;
    for (const DrawCall &call : calls) n += call.op == op;
    return n;
}

std::vector<const DrawCall *> DrawRecorder::of(DrawCall::Op op) const {
    std::vector<const DrawCall *> found;
    for (const DrawCall &call : calls)
        if (call.op == op) found.push_back(&call);
    return found;
}

DrawCall *DrawRecorder::next(DrawCall::Op op) {
    if (mode == DrawMode::silent) return nullptr;
    calls.push_back({.op = op, .viewport = viewport(), .context = context()});
    return &calls.back();
}

void DrawRecorder::point(const double p[3], int32_t system) {
    if (DrawCall *call = next(DrawCall::Op::point)) {
        call->p[0] = vec(p);
        call->system = system;
    }
}

void DrawRecorder::line(const double a[3], const double b[3], int32_t system) {
    if (DrawCall *call = next(DrawCall::Op::line)) {
        call->p[0] = vec(a);
        call->p[1] = vec(b);
        call->system = system;
    }
}

void DrawRecorder::text(const double p[3], const char *text, int32_t justify, int32_t system) {
    if (DrawCall *call = next(DrawCall::Op::text)) {
        call->p[0] = vec(p);
        call->text = text ? text : "";
        call->justify = justify;
        call->system = system;
    }
}

void DrawRecorder::setColor(const float rgba[4]) {
    if (DrawCall *call = next(DrawCall::Op::setColor))
        call->rgba = {rgba[0], rgba[1], rgba[2], rgba[3]};
}

void DrawRecorder::setTexture(int32_t size, const unsigned char *texels) {
    DrawCall *call = next(DrawCall::Op::setTexture);
    if (!call) return;
    call->size = size;
    call->texels = texels;
    if (mode == DrawMode::texturePointer || size <= 0 || !texels) return;
    size_t bytes = size_t(size) * size_t(size) * 4;
    call->texelHash = hashTexels(texels, bytes);
    if (mode == DrawMode::copyTexels) call->texelCopy.assign(texels, texels + bytes);
}

void DrawRecorder::setUVs(const double uv[4][2]) {
    if (DrawCall *call = next(DrawCall::Op::setUVs))
        for (int i = 0; i < 4; ++i) call->uv[i] = {uv[i][0], uv[i][1]};
}

void DrawRecorder::quad(const double a[3], const double b[3], const double c[3], const double d[3],
                        int32_t system) {
    if (DrawCall *call = next(DrawCall::Op::quad)) {
        call->p = {vec(a), vec(b), vec(c), vec(d)};
        call->system = system;
    }
}

}  // namespace standin
