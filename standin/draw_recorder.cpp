/*
 * Turns the draw slot's calls into an ordered list of records. Points and lines are filled in
 * place through next, while the other calls arrive as finished records through other. The mode is
 * checked on each call, so changing it affects only what is drawn afterwards.
 */
#include "standin/draw_recorder.h"

namespace standin {
namespace {

Vec3 vec(const double p[3]) { return {p[0], p[1], p[2]}; }

}  // namespace

uint64_t hashTexels(const unsigned char *texels, size_t bytes) {
    // Zero bytes return this starting value. The product wraps modulo 2^64, which unsigned
    // arithmetic defines.
    uint64_t hash = 14695981039346656037ull;
    for (size_t i = 0; i < bytes; ++i) hash = (hash ^ texels[i]) * 1099511628211ull;
    return hash;
}

int DrawRecorder::count(DrawCall::Op op) const {
    int n = 0;
    for (const DrawCall &call : calls) n += call.op == op;
    return n;
}

// The pointers lead into calls, so recording another call or clearing the list can leave them
// dangling.
std::vector<const DrawCall *> DrawRecorder::of(DrawCall::Op op) const {
    std::vector<const DrawCall *> found;
    for (const DrawCall &call : calls)
        if (call.op == op) found.push_back(&call);
    return found;
}

// The returned pointer must be filled before the next record is pushed, since growth may move the
// elements.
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

void DrawRecorder::other(DrawCall &&call) {
    if (mode == DrawMode::silent) return;
    // Hashing and copying happen now because the module's pointer is good only during the call. A
    // 512-texel side gives 512 * 512 * 4 = 1048576 bytes; with no texels the hash stays 0.
    if (call.op == DrawCall::Op::setTexture && mode != DrawMode::texturePointer) {
        const size_t bytes = texelBytes(call);
        if (bytes > 0) {
            call.texelHash = hashTexels(call.texels, bytes);
            if (mode == DrawMode::copyTexels)
                call.texelCopy.assign(call.texels, call.texels + bytes);
        }
    }
    calls.push_back(std::move(call));
}

}  // namespace standin
