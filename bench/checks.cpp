#include "bench/checks.h"

#include <string.h>

#include <memory>
#include <sstream>

#include "bench/floors.h"
#include "standin/draw_recorder.h"
#include "standin/scene.h"
#include "standin/viewports.h"

namespace bench {
namespace {

// A drawing host that folds every call and its arguments into one FNV-1a digest.
struct DrawDigest {
    uint64_t hash = 14695981039346656037ull;
    long points = 0;
    long lines = 0;
    long others = 0;

    void mix(const void *bytes, size_t size) {
        const auto *b = static_cast<const unsigned char *>(bytes);
        for (size_t i = 0; i < size; ++i) hash = (hash ^ b[i]) * 1099511628211ull;
    }
    void mixOp(char op) { mix(&op, 1); }
    void mixPoint(const double p[3]) { mix(p, 3 * sizeof(double)); }
    void mixInt(int32_t v) { mix(&v, sizeof v); }

    static DrawDigest &of(void *ctx) { return *static_cast<DrawDigest *>(ctx); }
    static void point(void *ctx, const double p[3], int32_t system) {
        DrawDigest &d = of(ctx);
        ++d.points;
        d.mixOp('p');
        d.mixPoint(p);
        d.mixInt(system);
    }
    static void line(void *ctx, const double a[3], const double b[3], int32_t system) {
        DrawDigest &d = of(ctx);
        ++d.lines;
        d.mixOp('l');
        d.mixPoint(a);
        d.mixPoint(b);
        d.mixInt(system);
    }
    static void text(void *ctx, const double p[3], const char *text, int32_t justify,
                     int32_t system) {
        DrawDigest &d = of(ctx);
        ++d.others;
        d.mixOp('t');
        d.mixPoint(p);
        d.mix(text, strlen(text));
        d.mixInt(justify);
        d.mixInt(system);
    }
    static void setColor(void *ctx, const float rgba[4]) {
        DrawDigest &d = of(ctx);
        ++d.others;
        d.mixOp('c');
        d.mix(rgba, 4 * sizeof(float));
    }
    static void setTexture(void *ctx, int32_t size, const unsigned char *) {
        DrawDigest &d = of(ctx);
        ++d.others;
        d.mixOp('x');
        d.mixInt(size);
    }
    static void setUVs(void *ctx, const double uv[4][2]) {
        DrawDigest &d = of(ctx);
        ++d.others;
        d.mixOp('u');
        d.mix(uv, 8 * sizeof(double));
    }
    static void quad(void *ctx, const double a[3], const double b[3], const double c[3],
                     const double e[3], int32_t system) {
        DrawDigest &d = of(ctx);
        ++d.others;
        d.mixOp('q');
        for (const double *p : {a, b, c, e}) d.mixPoint(p);
        d.mixInt(system);
    }

    lw::DrawAccess access(int32_t viewport) {
        return {.context = this,
                .viewport = viewport,
                .point = point,
                .line = line,
                .text = text,
                .setColor = setColor,
                .setTexture = setTexture,
                .setUVs = setUVs,
                .quad = quad};
    }
    std::string text() const {
        std::ostringstream out;
        out << points << " points, " << lines << " lines, " << others << " other calls, digest "
            << std::hex << hash;
        return out.str();
    }
};

// What the host saw of one Freeze Frame, in order.
struct FreezeRecord {
    std::vector<std::string> lines;
    std::vector<standin::ViewportCall> viewportCalls;
    std::vector<standin::MeshCall> meshCalls;
};

bool same(const standin::ViewportCall &a, const standin::ViewportCall &b) {
    return a.op == b.op && a.viewport == b.viewport && a.in == b.in && a.out == b.out &&
           a.result == b.result;
}

// Edit numbers and the edit records' addresses differ between two runs; all else must not.
bool same(const standin::MeshCall &a, const standin::MeshCall &b) {
    using Op = standin::MeshCall::Op;
    return a.op == b.op && a.pointBuffer == b.pointBuffer && a.polygonBuffer == b.polygonBuffer &&
           a.selection == b.selection && a.position == b.position && a.type == b.type &&
           a.templatePolygon == b.templatePolygon && a.surface == b.surface &&
           a.surfaceNull == b.surfaceNull && a.vertexCount == b.vertexCount && a.ids == b.ids &&
           a.error == b.error && a.late == b.late && (a.op == Op::begin || a.result == b.result) &&
           ((a.edit < 0) == (b.edit < 0));
}

bool same(const std::string &a, const std::string &b) { return a == b; }

template <typename Call>
std::string compare(const char *what, const std::vector<Call> &module,
                    const std::vector<Call> &floor) {
    if (module.size() != floor.size())
        return std::string(what) + ": module made " + std::to_string(module.size()) +
               " calls, floor " + std::to_string(floor.size());
    for (size_t i = 0; i < module.size(); ++i)
        if (!same(module[i], floor[i]))
            return std::string(what) + ": call " + std::to_string(i) + " differs";
    return {};
}

FreezeRecord takeRecord(standin::Host &host) {
    FreezeRecord record;
    for (const standin::CommandCall &call : host.commands) record.lines.push_back(call.line);
    record.viewportCalls = std::move(host.viewports.calls);
    record.meshCalls = std::move(host.scene.meshCalls);
    host.commands.clear();
    host.viewports.calls.clear();
    host.scene.meshCalls.clear();
    return record;
}

// A stroke's draw calls, through the digest: how many points and lines the canvas shows.
DrawDigest drawn(Rig &rig, void *canvas) {
    DrawDigest digest;
    lw::DrawAccess access = digest.access(0);
    rig.tool.local.instance = canvas;
    rig.tool.draw(&access);
    return digest;
}

constexpr long kFrameLines = 4;

}  // namespace

std::string checkDrawFloor(Rig &rig, void *canvas, const StrokeTable &table,
                           const unsigned char *floorTexels) {
    DrawDigest module = drawn(rig, canvas);
    DrawDigest floor;
    lw::DrawAccess access = floor.access(0);
    floorDraw(table, &access, rig.viewports(), floorTexels);
    if (module.hash == floor.hash && module.points == floor.points && module.lines == floor.lines &&
        module.others == floor.others)
        return {};
    return "draw: module " + module.text() + "; floor " + floor.text();
}

std::string checkFreezeFloor(Rig &rig) {
    standin::Host &host = rig.host;
    void *canvas = rig.paintedCanvas();
    if (!canvas) return "freeze: no canvas";
    const std::vector<Stroke> strokes = {diagonal(30, 40, 1), diagonal(200, 100, 2),
                                         diagonal(100, 60, 5)};
    rig.record(canvas, strokes);
    auto table = std::make_unique<StrokeTable>();
    rig.fill(table.get(), strokes);

    host.viewports.recording = true;
    host.recordCommands = true;
    takeRecord(host);
    host.panels.press(rig.freezeButton(canvas));
    FreezeRecord module = takeRecord(host);
    host.attach(&rig.floorHelper());
    floorFreeze(*table, rig.command(), rig.viewports());
    host.attach(&rig.module);
    FreezeRecord floor = takeRecord(host);
    host.viewports.recording = false;
    host.recordCommands = false;
    rig.handler.destroy(canvas);

    if (module.meshCalls.empty()) return "freeze: the module made no mesh call";
    for (std::string difference :
         {compare("freeze command lines", module.lines, floor.lines),
          compare("freeze viewport calls", module.viewportCalls, floor.viewportCalls),
          compare("freeze mesh calls", module.meshCalls, floor.meshCalls)})
        if (!difference.empty()) return difference;
    return {};
}

std::string checkPointerFloors(Rig &rig, void *canvas, const std::vector<lw::ToolEvent> &stored,
                               const lw::ToolEvent &press, const lw::ToolEvent &dropped) {
    const lw::ViewportInfo *viewports = rig.viewports();
    rig.tool.local.instance = canvas;
    rig.tool.reset(stored.front());
    rig.tool.down(stored.front());
    for (size_t k = 1; k < stored.size(); ++k) rig.tool.move(stored[k]);
    rig.tool.up(stored.back());
    DrawDigest full = drawn(rig, canvas);
    FloorStroke floor{};
    floorDown(&floor, stored.front(), viewports);
    for (size_t k = 1; k < stored.size(); ++k) floorMove(&floor, stored[k], viewports);
    const long expected = static_cast<long>(stored.size());
    if (full.points != 1 || full.lines != kFrameLines + expected - 1 || floor.count != expected)
        return "pointer, point stored: module " + full.text() + "; floor " +
               std::to_string(floor.count) + " points of " + std::to_string(expected);

    rig.tool.reset(press);
    rig.tool.down(press);
    rig.tool.move(dropped);
    DrawDigest one = drawn(rig, canvas);
    floorDown(&floor, press, viewports);
    if (one.points != 1 || one.lines != kFrameLines || floorMove(&floor, dropped, viewports))
        return "pointer, point dropped: module " + one.text() + "; floor stored it";

    // Far enough on one axis only: stored all the same, in either direction.
    const standin::WindowPoint at = {100.5, 100.5};
    const standin::WindowPoint moves[] = {
        {120.5, 100.5}, {80.5, 105.5}, {100.5, 79.5}, {95.5, 121.5}};
    for (const standin::WindowPoint &to : moves) {
        rig.tool.reset(rig.event(at));
        rig.tool.down(rig.event(at));
        rig.tool.move(rig.event(to));
        DrawDigest two = drawn(rig, canvas);
        floorDown(&floor, rig.event(at), viewports);
        const bool floorStored = floorMove(&floor, rig.event(to), viewports);
        if (two.lines != kFrameLines + 1 || !floorStored)
            return "pointer, point far on one axis: module " + two.text() + "; floor " +
                   (floorStored ? "stored it" : "dropped it");
    }
    return {};
}

}  // namespace bench
