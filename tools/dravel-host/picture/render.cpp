#include "tools/dravel-host/picture/render.h"

#include <string.h>

#include <algorithm>
#include <deque>
#include <mutex>

#include "tools/dravel-host/picture/call_record.h"
#include "tools/dravel-host/picture/raster.h"

#define STB_IMAGE_WRITE_IMPLEMENTATION
#define STBI_WRITE_NO_STDIO
#include "stb_image_write.h"

namespace host_tool {
namespace {

using standin::DrawCall;
using standin::Vec3;

// Exact comparison: a NaN in either camera makes them differ, which costs a repaint but never
// reuses a wrong picture.
bool sameCamera(const standin::Viewport &a, const standin::Viewport &b) {
    const standin::Camera &p = a.camera, &q = b.camera;
    return a.width == b.width && a.height == b.height && p.kind == q.kind && p.eye == q.eye &&
           p.target == q.target && p.up == q.up && p.viewHeight == q.viewHeight &&
           p.fovY == q.fovY && p.nearPlane == q.nearPlane && p.farPlane == q.farPlane;
}

// Everything of the scene the picture shows, folded (FNV-1a over 64-bit words, in four lanes
// that take turns at the words, so that a frozen canvas's million points do not wait on one
// chain of multiplies).
uint64_t sceneKey(const std::vector<standin::SceneObject> &scene) {
    constexpr uint64_t kBasis = 14695981039346656037ull, kPrime = 1099511628211ull;
    uint64_t lanes[4] = {kBasis, kBasis ^ 1, kBasis ^ 2, kBasis ^ 3};
    auto fold = [&](int lane, uint64_t word) { lanes[lane] = (lanes[lane] ^ word) * kPrime; };
    fold(0, scene.size());
    for (const standin::SceneObject &o : scene) {
        fold(0, o.points.size());
        for (const Vec3 &p : o.points) {
            uint64_t bits[3];
            memcpy(bits, p.data(), sizeof bits);
            fold(1, bits[0]);
            fold(2, bits[1]);
            fold(3, bits[2]);
        }
        fold(0, o.polygons.size());
        for (const standin::Polygon &polygon : o.polygons) {
            fold(1, polygon.points.size());
            for (size_t k = 0; k < polygon.points.size(); ++k)
                fold(2 + (k & 1), static_cast<uint64_t>(polygon.points[k]));
        }
    }
    uint64_t key = kBasis;
    for (uint64_t lane : lanes) key = (key ^ lane) * kPrime;
    return key;
}

void appendBytes(void *context, void *data, int size) {
    static_cast<std::string *>(context)->append(static_cast<const char *>(data), size);
}

// A copy of the texels, the one already held for the same bytes where there is one: the module
// hands every viewport's draw the same texture, and each picture would keep a copy (1 MiB).
std::shared_ptr<const std::vector<unsigned char>> sharedTexels(const unsigned char *texels,
                                                               size_t bytes) {
    static std::mutex guard;
    static std::vector<std::weak_ptr<const std::vector<unsigned char>>> held;
    const std::lock_guard<std::mutex> lock(guard);
    std::erase_if(held, [](const auto &h) { return h.expired(); });
    for (const auto &h : held)
        if (auto copy = h.lock();
            copy->size() == bytes && (bytes == 0 || memcmp(copy->data(), texels, bytes) == 0))
            return copy;
    auto copy = std::make_shared<const std::vector<unsigned char>>(texels, texels + bytes);
    held.push_back(copy);
    return copy;
}

}  // namespace

struct PaintCache::State {
    CallRecord::Cursor cursor;  // how far the draw under way has matched the record
    Raster raster;
    Image under;        // the picture before any call: the grid and the scene
    CallRecord record;  // every call the raster's picture was painted from, when complete
    // False until a first reader has painted, and again once a draw outgrows room.
    bool complete = false;
    standin::Viewport viewport{};
    uint64_t scene = 0;
    size_t room = PaintCache::kMaxCalls;  // calls the record keeps at most

    // The ink of the last run of window points and lines that closed a draw painted from the
    // start, inked in one opaque colour with nothing between them, and its calls. A draw painted
    // from the start again at the same size (a new camera or scene: the overlay's strokes stay
    // where they were in the window) whose calls come to the same run takes the ink, rather than
    // stamping them again: opaque ink over the grid and the scene is the same whatever lies
    // under it.
    struct Run {
        CallRecord calls;
        InkMask ink;
        uint8_t paint[4] = {};
        int width = 0, height = 0;
        bool valid = false;
    } run;
    // The draw under way: the window points and lines since runStart are inked in a run (the
    // raster had settled runSettles times when it began); while taking, they are the cached
    // run's first calls, up to runCursor, and left unpainted.
    bool inRun = false, taking = false, tookWhole = false;

    // The picture before a stroke began, at its place in the record, and the box of every pixel
    // painted since: kept for the last few strokes, oldest first. A mark is good while the
    // record holds its calls; it is taken back only where no call kept whole (a colour, a
    // texture: the pen) follows it, so that the pen is as it was there.
    struct Mark {
        CallRecord::Position at;
        std::vector<uint8_t> rgba;
        InkMask ink;
        uint8_t inkPaint[4] = {};
        Rect since;
    };
    std::deque<Mark> marks, spare;  // spare: dropped marks, their memory for the next
    int lastStrokes = 0;            // the strokes of the last draw: which ones to mark afresh
    void dropMarksAfter(size_t offset) {
        while (!marks.empty() && marks.back().at.offset > offset) {
            spare.push_back(std::move(marks.back()));
            marks.pop_back();
        }
    }
    // Adds the box to every mark's (pixels painted since).
    void painted(const Rect &box) {
        if (box.empty()) return;
        for (Mark &m : marks) m.since = unite(m.since, box);
    }
    CallRecord::Position runStart;
    unsigned runSettles = 0;
    CallRecord::Cursor runCursor;
};

PaintCache::PaintCache(size_t room) : state_(std::make_unique<State>()) { state_->room = room; }
// Defined here, where State is complete, as unique_ptr needs to delete it.
PaintCache::~PaintCache() = default;

void PaintCache::expectStrokes(int strokes) {
    if (state_->lastStrokes == 0) state_->lastStrokes = strokes;
}

PictureReader::PictureReader(int32_t viewportNumber, const standin::Viewport &viewport,
                             const std::vector<standin::SceneObject> &scene, PaintCache *cache,
                             uint64_t givenKey)
    : CallReader(viewportNumber), viewport_(viewport), scene_(scene) {
    if (!cache) {
        own_ = std::make_unique<PaintCache>();
        cache = own_.get();
    }
    state_ = cache->state_.get();
    const uint64_t key = givenKey ? givenKey : sceneKey(scene);
    matching_ = state_->complete && state_->scene == key && sameCamera(state_->viewport, viewport);
    if (!matching_) {
        state_->raster.start(viewport_, scene_, key);
        if (!own_) state_->under = state_->raster.image;  // for the next reader on the cache
        state_->record.clear();
        state_->dropMarksAfter(0);
        state_->complete = true;
        state_->viewport = viewport;
        state_->scene = key;
        fresh_ = true;
        fromStart_ = true;
    }
    state_->inRun = state_->taking = state_->tookWhole = false;
    state_->cursor = state_->record.start();
    state_->raster.takeTouched();
}

PictureReader::~PictureReader() = default;

// The two calls a full canvas makes a million of: a compare in place while they match.
// The rest of a call's work (painting it, and the record) out of line.
void PictureReader::point(const double p[3], int32_t system) {
    // Counted before the compare, so that strokes already in the picture count too.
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
        call.texelShare = sharedTexels(call.texels, standin::texelBytes(call));
    call.viewport = 0;
    call.context = nullptr;
    call.texels = nullptr;
    playOther(std::move(call));
}

void PictureReader::paintPoint(const double p[3], int32_t system) {
    if (matching_) diverge();
    const bool taken = fromStart_ && takenFromRun(nullptr, p, system);
    // Every stroke start painted past the cached calls is marked; painted afresh, the ones the
    // draw before says are the last few (the first draw on a cache, which cannot tell, marks none:
    // a mark is a copy of the picture).
    if (system == lw::kSystemWindow && !taken && state_->complete && !own_ &&
        (!fromStart_ ||
         (state_->lastStrokes > 0 && strokes_ + int(PaintCache::kMaxMarks) > state_->lastStrokes)))
        mark();
    if (keeps()) state_->record.addPoint(p, system);
    if (!taken) state_->raster.point(p, system);
}

void PictureReader::paintLine(const double a[3], const double b[3], int32_t system) {
    if (matching_) diverge();
    const bool taken = fromStart_ && takenFromRun(a, b, system);
    if (keeps()) state_->record.addLine(a, b, system);
    if (!taken) state_->raster.line(a, b, system);
}

bool PictureReader::takenFromRun(const double *a, const double b[3], int32_t system) {
    PaintCache::State &state = *state_;
    if (system != lw::kSystemWindow) {
        leaveRun();
        return false;
    }
    const PaintCache::State::Run &run = state.run;
    if (!state.inRun) {
        const Raster &raster = state.raster;
        if (!raster.inks() || !raster.ink().empty()) return false;
        state.inRun = true;
        state.runStart = state.record.end();
        state.runSettles = raster.settles();
        state.taking = run.valid && run.width == raster.image.width &&
                       run.height == raster.image.height &&
                       memcmp(run.paint, raster.paint(), 4) == 0;
        state.runCursor = run.calls.start();
    }
    if (!state.taking) return false;
    const bool same = a ? run.calls.matchLine(state.runCursor, a, b, system)
                        : run.calls.matchPoint(state.runCursor, b, system);
    if (!same) {
        stopTaking();
        return false;
    }
    if (run.calls.atEnd(state.runCursor)) {  // the whole run: its ink, and what follows on it
        state.raster.adoptInk(run.ink);
        state.taking = false;
        state.tookWhole = true;
    }
    return true;
}

void PictureReader::stopTaking() {
    PaintCache::State &state = *state_;
    if (!state.taking) return;
    state.taking = false;
    state.run.calls.replay(state.runCursor, state.raster);
}

void PictureReader::leaveRun() {
    stopTaking();
    state_->inRun = false;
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
        const std::vector<unsigned char> &texels = texelsOf(held);
        return held.size == call.size && texels.size() == bytes &&
               (bytes == 0 || memcmp(texels.data(), call.texels, bytes) == 0);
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
    if (fromStart_) leaveRun();
    state_->raster.play(call);
    if (keeps()) state_->record.addOther(std::move(call));
}

void PictureReader::mark() {
    PaintCache::State &state = *state_;
    Raster &raster = state.raster;
    const size_t most =
        std::min(PaintCache::kMaxMarks,
                 PaintCache::kMaxMarkBytes / std::max<size_t>(raster.image.rgba.size(), 1));
    // None, or one at this place already (the stroke drawn again after an undo): the same picture.
    if (most == 0 ||
        (!state.marks.empty() && state.marks.back().at.offset == state.record.end().offset))
        return;
    const Rect touched = raster.takeTouched();
    state.painted(touched);
    drawBox_ = unite(drawBox_, touched);
    PaintCache::State::Mark m;
    if (state.marks.size() >= most) {
        m = std::move(state.marks.front());
        state.marks.pop_front();
    } else if (!state.spare.empty()) {
        m = std::move(state.spare.back());
        state.spare.pop_back();
    }
    m.at = state.record.end();
    m.rgba = raster.image.rgba;
    m.ink.assign(raster.ink());
    memcpy(m.inkPaint, raster.inkPaint(), 4);
    m.since = {};
    state.marks.push_back(std::move(m));
}

bool PictureReader::restoreMark() {
    PaintCache::State &state = *state_;
    const size_t offset = state.record.offsetOf(state.cursor);
    state.dropMarksAfter(offset);
    if (state.marks.empty()) return false;
    PaintCache::State::Mark &m = state.marks.back();
    if (m.at.offset != offset || m.at.others != state.record.end().others) return false;
    const Rect touched = state.raster.takeTouched();
    state.painted(touched);
    drawBox_ = unite(drawBox_, touched);
    state.raster.restore(m.rgba, m.ink, m.inkPaint);
    state.record.cutAt(m.at);
    drawBox_ = unite(drawBox_, m.since);
    m.since = {};
    return true;
}

void PictureReader::diverge() {
    PaintCache::State &state = *state_;
    matching_ = false;
    if (!state.record.atEnd(state.cursor) && restoreMark()) return;
    if (!state.record.atEnd(state.cursor)) {
        state.raster.startFrom(state.under);
        state.record.replay(state.cursor, state.raster);
        fresh_ = true;
        fromStart_ = false;  // the run's place is not known
    }
    state.record.cut(state.cursor);
    state.dropMarksAfter(state.record.end().offset);
}

// At the end of a draw painted from the start: the run that closed it, for the next such draw.
void PictureReader::keepRun() {
    stopTaking();  // the draw ended before the cached run did
    PaintCache::State &state = *state_;
    const Raster &raster = state.raster;
    if (!state.inRun || !state.complete || raster.settles() != state.runSettles ||
        raster.ink().empty())
        return;
    PaintCache::State::Run &run = state.run;
    const size_t calls = state.record.calls() - state.runStart.calls;
    if (state.tookWhole && run.calls.calls() == calls) return;  // taken whole, nothing after it
    run.calls = state.record.from(state.runStart);
    run.ink.assign(raster.ink());
    memcpy(run.paint, raster.inkPaint(), 4);
    run.width = raster.image.width;
    run.height = raster.image.height;
    run.valid = true;
}

bool PictureReader::keeps() {
    PaintCache::State &state = *state_;
    if (!state.complete) return false;
    if (state.record.calls() < state.room) return true;
    state.complete = false;  // the next draw paints from the start
    state.record.clear();
    state.dropMarksAfter(0);
    return false;
}

const Image &PictureReader::picture(Rect *changed) {
    // The calls ended before the cached ones did: the picture holds more than they paint.
    if (matching_ && !state_->record.atEnd(state_->cursor)) diverge();
    matching_ = false;
    Raster &raster = state_->raster;
    if (fromStart_) keepRun();
    raster.settle();
    const Rect touched = raster.takeTouched();
    state_->painted(touched);
    state_->lastStrokes = strokes_;
    if (changed)
        *changed =
            fresh_ ? Rect{0, 0, raster.image.width, raster.image.height} : unite(drawBox_, touched);
    return raster.image;
}

Rect unite(const Rect &a, const Rect &b) {
    if (a.empty()) return b;
    if (b.empty()) return a;
    const int x = std::min(a.x, b.x), y = std::min(a.y, b.y);
    return {x, y, std::max(a.x + a.width, b.x + b.width) - x,
            std::max(a.y + a.height, b.y + b.height) - y};
}

Image render(const std::vector<DrawCall> &calls, const standin::Viewport &viewport,
             const std::vector<standin::SceneObject> &scene) {
    Raster raster;
    raster.stamps = LineStamps::plain;
    raster.start(viewport, scene);
    for (const DrawCall &call : calls) raster.play(call);
    // A member is not moved out on return by itself; without the move the pixels would be copied.
    return std::move(raster.image);
}

std::string encodePng(const Image &image) {
    std::string bytes;
    stbi_write_png_to_func(appendBytes, &bytes, image.width, image.height, 4, image.rgba.data(),
                           image.width * 4);
    return bytes;
}

}  // namespace host_tool
