#include "tools/dravel-host/picture/render.h"

#include <string.h>

#include <algorithm>

#include "tools/dravel-host/picture/call_record.h"
#include "tools/dravel-host/picture/raster.h"

#define STB_IMAGE_WRITE_IMPLEMENTATION
#define STBI_WRITE_NO_STDIO
#include "stb_image_write.h"

namespace host_tool {
namespace {

using standin::DrawCall;
using standin::Vec3;

bool sameCamera(const standin::Viewport &a, const standin::Viewport &b) {
    const standin::Camera &p = a.camera, &q = b.camera;
    return a.width == b.width && a.height == b.height && p.kind == q.kind && p.eye == q.eye &&
           p.target == q.target && p.up == q.up && p.viewHeight == q.viewHeight &&
           p.fovY == q.fovY && p.nearPlane == q.nearPlane && p.farPlane == q.farPlane;
}

// Everything of the scene the picture shows, folded (FNV-1a over 64-bit words).
uint64_t sceneKey(const std::vector<standin::SceneObject> &scene) {
    uint64_t key = 14695981039346656037ull;
    auto fold = [&](uint64_t word) { key = (key ^ word) * 1099511628211ull; };
    fold(scene.size());
    for (const standin::SceneObject &o : scene) {
        fold(o.points.size());
        for (const Vec3 &p : o.points)
            for (double c : p) {
                uint64_t bits;
                memcpy(&bits, &c, sizeof bits);
                fold(bits);
            }
        fold(o.polygons.size());
        for (const standin::Polygon &polygon : o.polygons) {
            fold(polygon.points.size());
            for (int i : polygon.points) fold(static_cast<uint64_t>(i));
        }
    }
    return key;
}

void appendBytes(void *context, void *data, int size) {
    static_cast<std::string *>(context)->append(static_cast<const char *>(data), size);
}

}  // namespace

struct PaintCache::State {
    CallRecord::Cursor cursor;  // how far the draw under way has matched the record
    Raster raster;
    Image under;        // the picture before any call: the grid and the scene
    CallRecord record;  // every call the raster's picture was painted from, when complete
    bool complete = false;
    standin::Viewport viewport{};
    uint64_t scene = 0;
    size_t room = PaintCache::kMaxCalls;  // calls the record keeps at most
};

PaintCache::PaintCache(size_t room) : state_(std::make_unique<State>()) { state_->room = room; }
PaintCache::~PaintCache() = default;

PictureReader::PictureReader(int32_t viewportNumber, const standin::Viewport &viewport,
                             const std::vector<standin::SceneObject> &scene, PaintCache *cache)
    : CallReader(viewportNumber), viewport_(viewport), scene_(scene) {
    if (!cache) {
        own_ = std::make_unique<PaintCache>();
        cache = own_.get();
    }
    state_ = cache->state_.get();
    const uint64_t key = sceneKey(scene);
    matching_ = state_->complete && state_->scene == key && sameCamera(state_->viewport, viewport);
    if (!matching_) {
        state_->raster.start(viewport_, scene_);
        if (!own_) state_->under = state_->raster.image;  // for the next reader on the cache
        state_->record.clear();
        state_->complete = true;
        state_->viewport = viewport;
        state_->scene = key;
        fresh_ = true;
    }
    state_->cursor = state_->record.start();
    state_->raster.takeTouched();
}

PictureReader::~PictureReader() = default;

// The two calls a full canvas makes a million of: a compare in place while they match.
// The rest of a call's work (painting it, and the record) out of line.
void PictureReader::point(const double p[3], int32_t system) {
    if (system == lw::kSystemWindow) ++strokes_;
    PaintCache::State &state = *state_;
    if (matching_ && state.record.matchPoint(state.cursor, p, system)) return;
    paintPoint(p, system);
}

void PictureReader::line(const double a[3], const double b[3], int32_t system) {
    PaintCache::State &state = *state_;
    if (matching_ && state.record.matchLine(state.cursor, a, b, system)) return;
    paintLine(a, b, system);
}

void PictureReader::other(DrawCall &&call) {
    if (matchesOther(call)) return;
    if (call.op == DrawCall::Op::setTexture)
        call.texelCopy.assign(call.texels, call.texels + standin::texelBytes(call));
    call.viewport = 0;
    call.context = nullptr;
    call.texels = nullptr;
    playOther(std::move(call));
}

void PictureReader::paintPoint(const double p[3], int32_t system) {
    if (matching_) diverge();
    if (keeps()) state_->record.addPoint(p, system);
    state_->raster.point(p, system);
}

void PictureReader::paintLine(const double a[3], const double b[3], int32_t system) {
    if (matching_) diverge();
    if (keeps()) state_->record.addLine(a, b, system);
    state_->raster.line(a, b, system);
}

namespace {

// A call the same as the record of one, as far as the picture goes (a texture by its texels).
bool drawsAlike(const DrawCall &held, const DrawCall &call) {
    if (held.op != call.op) return false;
    switch (call.op) {
    case DrawCall::Op::text:
        return held.p[0] == call.p[0] && held.text == call.text && held.justify == call.justify &&
               held.system == call.system;
    case DrawCall::Op::setColor: return held.rgba == call.rgba;
    case DrawCall::Op::setTexture: {
        const size_t bytes = standin::texelBytes(call);
        return held.size == call.size && held.texelCopy.size() == bytes &&
               (bytes == 0 || memcmp(held.texelCopy.data(), call.texels, bytes) == 0);
    }
    case DrawCall::Op::setUVs: return held.uv == call.uv;
    case DrawCall::Op::quad: return held.p == call.p && held.system == call.system;
    case DrawCall::Op::point:
    case DrawCall::Op::line: break;
    }
    return false;
}

}  // namespace

bool PictureReader::matchesOther(const DrawCall &call) {
    if (!matching_) return false;
    PaintCache::State &state = *state_;
    const DrawCall *held = state.record.other(state.cursor);
    if (held && drawsAlike(*held, call)) {
        state.record.passOther(state.cursor);
        return true;
    }
    diverge();
    return false;
}

void PictureReader::playOther(DrawCall call) {
    state_->raster.play(call);
    if (keeps()) state_->record.addOther(std::move(call));
}

void PictureReader::diverge() {
    PaintCache::State &state = *state_;
    matching_ = false;
    if (!state.record.atEnd(state.cursor)) {
        state.raster.startFrom(state.under);
        state.record.replay(state.cursor, state.raster);
        fresh_ = true;
    }
    state.record.cut(state.cursor);
}

bool PictureReader::keeps() {
    PaintCache::State &state = *state_;
    if (!state.complete) return false;
    if (state.record.calls() < state.room) return true;
    state.complete = false;  // the next draw paints from the start
    state.record.clear();
    return false;
}

const Image &PictureReader::picture(Rect *changed) {
    // The calls ended before the cached ones did: the picture holds more than they paint.
    if (matching_ && !state_->record.atEnd(state_->cursor)) diverge();
    matching_ = false;
    Raster &raster = state_->raster;
    raster.settle();
    const Rect touched = raster.takeTouched();
    if (changed) *changed = fresh_ ? Rect{0, 0, raster.image.width, raster.image.height} : touched;
    return raster.image;
}

Image render(const std::vector<DrawCall> &calls, const standin::Viewport &viewport,
             const std::vector<standin::SceneObject> &scene) {
    Raster raster;
    raster.stamps = LineStamps::plain;
    raster.start(viewport, scene);
    for (const DrawCall &call : calls) raster.play(call);
    return std::move(raster.image);
}

std::string encodePng(const Image &image) {
    std::string bytes;
    stbi_write_png_to_func(appendBytes, &bytes, image.width, image.height, 4, image.rgba.data(),
                           image.width * 4);
    return bytes;
}

}  // namespace host_tool
