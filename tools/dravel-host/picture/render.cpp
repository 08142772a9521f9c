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

Vec3 vec(const double p[3]) { return {p[0], p[1], p[2]}; }

void appendBytes(void *context, void *data, int size) {
    static_cast<std::string *>(context)->append(static_cast<const char *>(data), size);
}

}  // namespace

struct PaintCache::State {
    CallRecord::Cursor cursor;  // how far the draw under way has matched the record
    Raster raster;
    CallRecord record;  // every call the raster's picture was painted from, when complete
    bool complete = false;
    standin::Viewport viewport{};
    uint64_t scene = 0;
};

PaintCache::PaintCache() : state_(std::make_unique<State>()) {}
PaintCache::~PaintCache() = default;

PictureReader::PictureReader(int32_t viewportNumber, const standin::Viewport &viewport,
                             const std::vector<standin::SceneObject> &scene, PaintCache *cache)
    : DrawReader(viewportNumber), viewport_(viewport), scene_(scene) {
    if (!cache) {
        own_ = std::make_unique<PaintCache>();
        cache = own_.get();
    }
    state_ = cache->state_.get();
    const uint64_t key = sceneKey(scene);
    matching_ = state_->complete && state_->scene == key && sameCamera(state_->viewport, viewport);
    if (!matching_) {
        state_->raster.start(viewport_, scene_);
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

void PictureReader::text(const double p[3], const char *text, int32_t justify, int32_t system) {
    const char *given = text ? text : "";
    if (matchesOther([&](const DrawCall &held) {
            return held.op == DrawCall::Op::text && held.p[0] == vec(p) && held.text == given &&
                   held.justify == justify && held.system == system;
        }))
        return;
    DrawCall call{.op = DrawCall::Op::text, .viewport = 0, .context = nullptr};
    call.p[0] = vec(p);
    call.text = given;
    call.justify = justify;
    call.system = system;
    playOther(std::move(call));
}

void PictureReader::setColor(const float rgba[4]) {
    const std::array<float, 4> colour{rgba[0], rgba[1], rgba[2], rgba[3]};
    if (matchesOther([&](const DrawCall &held) {
            return held.op == DrawCall::Op::setColor && held.rgba == colour;
        }))
        return;
    DrawCall call{.op = DrawCall::Op::setColor, .viewport = 0, .context = nullptr};
    call.rgba = colour;
    playOther(std::move(call));
}

void PictureReader::setTexture(int32_t size, const unsigned char *texels) {
    const size_t bytes = size > 0 && texels ? size_t(size) * size_t(size) * 4 : 0;
    if (matchesOther([&](const DrawCall &held) {
            return held.op == DrawCall::Op::setTexture && held.size == size &&
                   held.texelCopy.size() == bytes &&
                   (bytes == 0 || memcmp(held.texelCopy.data(), texels, bytes) == 0);
        }))
        return;
    DrawCall call{.op = DrawCall::Op::setTexture, .viewport = 0, .context = nullptr};
    call.size = size;
    call.texelCopy.assign(texels, texels + bytes);
    playOther(std::move(call));
}

void PictureReader::setUVs(const double uv[4][2]) {
    std::array<std::array<double, 2>, 4> given;
    for (int k = 0; k < 4; ++k) given[k] = {uv[k][0], uv[k][1]};
    if (matchesOther([&](const DrawCall &held) {
            return held.op == DrawCall::Op::setUVs && held.uv == given;
        }))
        return;
    DrawCall call{.op = DrawCall::Op::setUVs, .viewport = 0, .context = nullptr};
    call.uv = given;
    playOther(std::move(call));
}

void PictureReader::quad(const double a[3], const double b[3], const double c[3], const double d[3],
                         int32_t system) {
    const std::array<Vec3, 4> corners{vec(a), vec(b), vec(c), vec(d)};
    if (matchesOther([&](const DrawCall &held) {
            return held.op == DrawCall::Op::quad && held.p == corners && held.system == system;
        }))
        return;
    DrawCall call{.op = DrawCall::Op::quad, .viewport = 0, .context = nullptr};
    call.p = corners;
    call.system = system;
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

template <class Same>
bool PictureReader::matchesOther(Same same) {
    if (!matching_) return false;
    PaintCache::State &state = *state_;
    const DrawCall *held = state.record.other(state.cursor);
    if (held && same(*held)) {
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
        state.raster.start(viewport_, scene_);
        state.record.replay(state.cursor, state.raster);
        fresh_ = true;
    }
    state.record.cut(state.cursor);
}

bool PictureReader::keeps() {
    PaintCache::State &state = *state_;
    if (!state.complete) return false;
    if (state.record.calls() < PaintCache::kMaxCalls) return true;
    state.complete = false;  // the next draw paints from the start
    state.record.clear();
    return false;
}

const Image &PictureReader::picture(Rect *changed) {
    // The calls ended before the cached ones did: the picture holds more than they paint.
    if (matching_ && !state_->record.atEnd(state_->cursor)) diverge();
    matching_ = false;
    Raster &raster = state_->raster;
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
