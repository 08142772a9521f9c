/*
 * Runs an operation of the module and its floor against one host, then compares what that host
 * received. Drawing calls are folded into a running hash with counts, while freeze calls are kept
 * as lists and compared entry by entry, so a mismatch there can be located. The pointer check goes
 * by counts: it draws the canvas after the moves and sets the lines seen against the points the
 * floor stored. The checks change the rig as they go, including its current canvas, recording
 * switches and attached module, so they must run one after another.
 */
#include "bench/checks.h"

#include <string.h>

#include <memory>
#include <sstream>

#include "bench/floors.h"
#include "standin/draw_reader.h"
#include "standin/scene.h"
#include "standin/viewports.h"

namespace bench {
namespace {

// What a draw showed: how many points, lines and other calls, and one FNV-1a digest of every
// call and its arguments.
struct Digest {
    uint64_t hash = 14695981039346656037ull;
    long points = 0;
    long lines = 0;
    long others = 0;

    // Compares the hash and all three counts. A DrawDigest compares through this base too, so its
    // reader part plays no role.
    bool operator==(const Digest &) const = default;
    std::string describe() const {
        std::ostringstream out;
        out << points << " points, " << lines << " lines, " << others << " other calls, digest "
            << std::hex << hash;
        return out.str();
    }
};

// A drawing host that folds every call into a Digest.
struct DrawDigest : standin::DrawReader<DrawDigest>, Digest {
    DrawDigest() : DrawReader(0) {}

    void mix(const void *bytes, size_t size) {
        const auto *b = static_cast<const unsigned char *>(bytes);
        // The byte goes in before the multiplication, which makes the result depend on order.
        // Overflow is intended: unsigned arithmetic wraps modulo 2^64.
        for (size_t i = 0; i < size; ++i) hash = (hash ^ b[i]) * 1099511628211ull;
    }
    // The letter goes in ahead of the arguments, so two kinds of call with the same argument bytes
    // still hash differently.
    void mixOp(char op) { mix(&op, 1); }
    void mixPoint(const double p[3]) { mix(p, 3 * sizeof(double)); }
    void mixInt(int32_t v) { mix(&v, sizeof v); }

    void point(const double p[3], int32_t system) {
        ++points;
        mixOp('p');
        mixPoint(p);
        mixInt(system);
    }
    // The ends are mixed in the order given, so the same segment drawn from b to a gives another
    // digest.
    void line(const double a[3], const double b[3], int32_t system) {
        ++lines;
        mixOp('l');
        mixPoint(a);
        mixPoint(b);
        mixInt(system);
    }
    void text(const double p[3], const char *text, int32_t justify, int32_t system) {
        ++others;
        mixOp('t');
        mixPoint(p);
        // Needs a zero-terminated text; the terminator itself is not mixed.
        mix(text, strlen(text));
        mixInt(justify);
        mixInt(system);
    }
    void setColor(const float rgba[4]) {
        ++others;
        mixOp('c');
        mix(rgba, 4 * sizeof(float));
    }
    void setTexture(int32_t size, const unsigned char *) {
        ++others;
        mixOp('x');
        mixInt(size);
    }
    void setUVs(const double uv[4][2]) {
        ++others;
        mixOp('u');
        mix(uv, 8 * sizeof(double));
    }
    void quad(const double a[3], const double b[3], const double c[3], const double e[3],
              int32_t system) {
        ++others;
        mixOp('q');
        for (const double *p : {a, b, c, e}) mixPoint(p);
        mixInt(system);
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
    // The result of a begin is skipped, and edit numbers are compared by sign alone: 3 matches 7,
    // but -1 does not match 3.
    return a.op == b.op && a.pointBuffer == b.pointBuffer && a.polygonBuffer == b.polygonBuffer &&
           a.selection == b.selection && a.position == b.position && a.type == b.type &&
           a.templatePolygon == b.templatePolygon && a.surface == b.surface &&
           a.surfaceNull == b.surfaceNull && a.vertexCount == b.vertexCount && a.ids == b.ids &&
           a.error == b.error && a.late == b.late && (a.op == Op::begin || a.result == b.result) &&
           ((a.edit < 0) == (b.edit < 0));
}

// Lets compare() take command lines as well as the two call records.
bool same(const std::string &a, const std::string &b) { return a == b; }

template <typename Call>
std::string compare(const char *what, const std::vector<Call> &module,
                    const std::vector<Call> &floor) {
    // Equal sizes are settled first, because the loop below indexes floor with module's positions.
    if (module.size() != floor.size())
        return std::string(what) + ": module made " + std::to_string(module.size()) +
               " calls, floor " + std::to_string(floor.size());
    for (size_t i = 0; i < module.size(); ++i)
        if (!same(module[i], floor[i]))
            return std::string(what) + ": call " + std::to_string(i) + " differs";
    // Two empty lists count as a match, so a caller that expects calls has to test for that
    // itself.
    return {};
}

// Empties the host's lists as it reads them, so the next record holds only later calls.
FreezeRecord takeRecord(standin::Host &host) {
    FreezeRecord record;
    for (const standin::CommandCall &call : host.commands) record.lines.push_back(call.line);
    record.viewportCalls = std::move(host.viewports.calls);
    record.meshCalls = std::move(host.scene.meshCalls);
    host.commands.clear();
    // A moved-from vector is valid but its contents are unspecified; clearing makes it surely
    // empty.
    host.viewports.calls.clear();
    host.scene.meshCalls.clear();
    return record;
}

// A stroke's draw calls, through the digest: how many points and lines the canvas shows.
Digest drawn(Rig &rig, void *canvas) {
    DrawDigest digest;
    rig.tool.local.instance = canvas;
    rig.tool.draw(digest.access());
    // Returns only the Digest part: the hash and counts outlive the reader.
    return digest;
}

// The canvas's outline, drawn whatever the strokes are. A stroke of n points adds n - 1 lines to
// it.
constexpr long kFrameLines = 4;

}  // namespace

std::string checkDrawFloor(Rig &rig, void *canvas, const StrokeTable &table,
                           const unsigned char *floorTexels) {
    // The table must hold the same strokes as the canvas, or the digests differ for that reason
    // alone.
    const Digest module = drawn(rig, canvas);
    DrawDigest floor;
    floorDraw(table, floor.access(), rig.viewports(), floorTexels);
    if (module == floor) return {};
    return "draw: module " + module.describe() + "; floor " + floor.describe();
}

std::string checkFreezeFloor(Rig &rig) {
    standin::Host &host = rig.host;
    void *canvas = rig.paintedCanvas();
    if (!canvas) return "freeze: no canvas";
    // Strokes of 1, 2 and 5 points give the floor's helper 0, 1 and 4 segments, covering the
    // stroke with no neighbour pair.
    const std::vector<Stroke> strokes = {diagonal(30, 40, 1), diagonal(200, 100, 2),
                                         diagonal(100, 60, 5)};
    rig.record(canvas, strokes);
    auto table = std::make_unique<StrokeTable>();
    rig.fill(table.get(), strokes);

    host.viewports.recording = true;
    host.recordCommands = true;
    // The result is dropped on purpose: this discards calls logged during setup.
    takeRecord(host);
    host.panels.press(rig.freezeButton(canvas));
    FreezeRecord module = takeRecord(host);
    host.attach(&rig.floorHelper());
    floorFreeze(*table, rig.command(), rig.viewports());
    host.attach(&rig.module);
    FreezeRecord floor = takeRecord(host);
    // Switches and canvas are put back before any comparison, so the early returns below leave
    // nothing behind.
    host.viewports.recording = false;
    host.recordCommands = false;
    rig.handler.destroy(canvas);

    // Without this, a module and floor that both did nothing would pass.
    if (module.meshCalls.empty()) return "freeze: the module made no mesh call";
    for (std::string difference :
         {compare("freeze command lines", module.lines, floor.lines),
          compare("freeze viewport calls", module.viewportCalls, floor.viewportCalls),
          compare("freeze mesh calls", module.meshCalls, floor.meshCalls)})
        if (!difference.empty()) return difference;
    return {};
}

// stored must not be empty, and may hold at most kPointSlots events, since floorMove writes
// without a bounds test.
std::string checkPointerFloors(Rig &rig, void *canvas, const std::vector<lw::ToolEvent> &stored,
                               const lw::ToolEvent &press, const lw::ToolEvent &dropped) {
    const lw::ViewportInfo *viewports = rig.viewports();
    rig.tool.local.instance = canvas;
    rig.tool.reset(stored.front());
    rig.tool.down(stored.front());
    for (size_t k = 1; k < stored.size(); ++k) rig.tool.move(stored[k]);
    rig.tool.up(stored.back());
    Digest full = drawn(rig, canvas);
    FloorStroke floor{};
    floorDown(&floor, stored.front(), viewports);
    for (size_t k = 1; k < stored.size(); ++k) floorMove(&floor, stored[k], viewports);
    const long expected = static_cast<long>(stored.size());
    // A stroke shows one point call, then a line per further point: 999 stored events must give 4
    // + 999 - 1 = 1002 lines.
    if (full.points != 1 || full.lines != kFrameLines + expected - 1 || floor.count != expected)
        return "pointer, point stored: module " + full.describe() + "; floor " +
               std::to_string(floor.count) + " points of " + std::to_string(expected);

    // The reset has to clear the long stroke just drawn, as only the frame's lines and one point
    // are accepted below.
    rig.tool.reset(press);
    rig.tool.down(press);
    rig.tool.move(dropped);
    Digest one = drawn(rig, canvas);
    // Sets the count back to 1, so the same FloorStroke serves again without being cleared.
    floorDown(&floor, press, viewports);
    if (one.points != 1 || one.lines != kFrameLines || floorMove(&floor, dropped, viewports))
        return "pointer, point dropped: module " + one.describe() + "; floor stored it";

    // Far enough on one axis only: stored all the same, in either direction.
    const standin::WindowPoint at = {100.5, 100.5};
    // The press is stored truncated, as 100, 100. The second move is then 19.5 away across but
    // only 5.5 down, and the last 4.5 across and 21.5 down.
    const standin::WindowPoint moves[] = {
        {120.5, 100.5}, {80.5, 105.5}, {100.5, 79.5}, {95.5, 121.5}};
    for (const standin::WindowPoint &to : moves) {
        rig.tool.reset(rig.event(at));
        rig.tool.down(rig.event(at));
        rig.tool.move(rig.event(to));
        Digest two = drawn(rig, canvas);
        floorDown(&floor, rig.event(at), viewports);
        // Evaluated before the test so that the message can report the floor's answer even when
        // the module's count is what failed.
        const bool floorStored = floorMove(&floor, rig.event(to), viewports);
        if (two.lines != kFrameLines + 1 || !floorStored)
            return "pointer, point far on one axis: module " + two.describe() + "; floor " +
                   (floorStored ? "stored it" : "dropped it");
    }
    return {};
}

}  // namespace bench
