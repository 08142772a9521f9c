#include "bench/floors.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "bench/timing.h"
#include "module/names.h"

namespace bench {
namespace {

using dravel::kFrameDepth;
using dravel::kStatusOn;
using dravel::kStrokeDepth;
constexpr int32_t kWorld = lw::kSystemWorld;
constexpr int32_t kWindow = lw::kSystemWindow;
using dravel::kBitmapSize;
using dravel::kDefaultMinSpacing;
constexpr float kWhite[4] = {1.0f, 1.0f, 1.0f, 1.0f};
constexpr double kUVs[4][2] = {{0.0, 0.0}, {1.0, 0.0}, {1.0, 1.0}, {0.0, 1.0}};
// What the floor's Freeze Frame hands its helper: one stroke's world points, each where the
// unprojection put it and where addPoint reads it.
struct Stage {
    double point[kPointSlots][3];
    int32_t count;
};
Stage stage;

// The floor's command lines, made once.
struct Lines {
    char addNull[64];
    char helper[64];
    Lines() {
        // Plain C here: the floors' library exports whatever it links, and a std::string would
        // bring the unwinder.
        snprintf(addNull, sizeof addNull, "%s %s", lw::kAddNullCommand, dravel::kObjectName);
        snprintf(helper, sizeof helper, "%s%s", lw::kModCommandPrefix, dravel::kHelperName);
    }
};
const Lines lines;

// The helper's floor. Why this is the least: one mesh edit; each staged point handed over where
// it lies, its id kept in a stack array (no allocation); then a segment per neighbour pair,
// whose two ids are already side by side in that array. The edit's state and functions are read
// once.
int32_t floorHelper(int32_t, lw::HostLookup *, void *local, void *) {
    const auto *record = static_cast<const lw::CommandRecord *>(local);
    lw::MeshEdit *edit = record->beginEdit(0, 0, 0);
    if (!edit) return lw::kActivated;
    void *const state = edit->state;
    auto *const addPoint = edit->addPoint;
    auto *const addPolygon = edit->addPolygon;
    const int32_t count = stage.count;
    void *ids[kPointSlots];
    for (int32_t i = 0; i < count; ++i) ids[i] = addPoint(state, stage.point[i]);
    for (int32_t k = 0; k + 1 < count; ++k) addPolygon(state, 0, nullptr, nullptr, 2, &ids[k]);
    edit->done(state, 0, 0);
    return lw::kActivated;
}

void *startup() { return reinterpret_cast<void *>(uintptr_t{4}); }
void shutdown(void *) {}

const lw::ServerEntry kFloorServers[] = {
    {.className = lw::kCommandClass,
     .name = dravel::kHelperName,
     .activate = floorHelper,
     .reserved = nullptr},
    {},  // the null row
};

const lw::Descriptor kFloorDescriptor = lw::MakeDescriptor(startup, shutdown, kFloorServers);

// More than kDefaultMinSpacing whole pixels from stored: with a whole-number spacing, at least one
// pixel more, which needs no truncation. The builtin, since MinGW's fabs on i686 is the x87
// instruction, a round trip through memory.
bool spaced(double coordinate, int32_t stored) {
    return __builtin_fabs(coordinate - static_cast<double>(stored)) >= kDefaultMinSpacing + 1;
}

}  // namespace

// Why this is the least: create must have both blocks zero-filled and write its defaults into
// each, the record's fields that follow the stroke tables and the bitmap block's reference count
// after its pixels. So the floor makes the two allocations and writes the last word of each,
// which touches the same pages, and releases both: no other page is written, and nothing is
// cleared that the allocator did not clear.
void floorCreate(size_t recordBytes, size_t bitmapBytes) {
    void *canvas = calloc(1, recordBytes);
    void *block = calloc(1, bitmapBytes);
    keep(canvas);
    keep(block);
    if (canvas) static_cast<int32_t *>(canvas)[recordBytes / sizeof(int32_t) - 1] = 1;
    if (block) static_cast<int32_t *>(block)[bitmapBytes / sizeof(int32_t) - 1] = 1;
    clobberMemory();
    free(block);
    free(canvas);
}

// Why this is the least: a copy cannot write less than the record's bytes, and one memcpy of
// them is the C library's fastest way to move a block; the bitmap block is shared, not copied,
// so its bytes do not move at all.
void floorCopy(void *to, const void *from, size_t bytes) {
    memcpy(to, from, bytes);
    clobberMemory();
}

// Why this is the least: the frame, the status line and the quad are fixed calls, each made
// once. Per stroke point the host has to be handed a pointer to three doubles whose depth never
// changes, so the floor keeps two points with the depth already in place and fills them in
// turn: each point is its two coordinates converted and stored, then the call. Nothing is
// copied from one point to the next; the context and the line function are read from the
// access record once, not once a call; and one pointer reaches both coordinates of a point, so
// that even i686's few registers hold everything the loop needs across the calls.
void floorDraw(const StrokeTable &table, const lw::DrawAccess *access,
               const lw::ViewportInfo *viewports, const unsigned char *texels) {
    void *const ctx = access->context;
    const int32_t viewport = access->viewport;
    int32_t left, top, width, height;
    viewports->rect(viewport, &left, &top, &width, &height);
    const double w = width, h = height;
    double corner[4][3];
    viewports->unproject(viewport, 0.0, 1.0, kFrameDepth, corner[0]);
    viewports->unproject(viewport, w, 1.0, kFrameDepth, corner[1]);
    viewports->unproject(viewport, 0.0, h, kFrameDepth, corner[2]);
    viewports->unproject(viewport, w, h, kFrameDepth, corner[3]);
    auto *const line = access->line;
    line(ctx, corner[0], corner[1], kWorld);
    line(ctx, corner[1], corner[3], kWorld);
    line(ctx, corner[3], corner[2], kWorld);
    line(ctx, corner[2], corner[0], kWorld);
    static const double kStatusAt[3] = {dravel::kStatusX, dravel::kStatusY, kFrameDepth};
    access->text(ctx, kStatusAt, kStatusOn, 0, kWindow);
    access->setColor(ctx, kWhite);
    access->setTexture(ctx, kBitmapSize, texels);
    access->setUVs(ctx, kUVs);
    const double quad[4][3] = {{0.0, 0.0, kStrokeDepth},
                               {w, 0.0, kStrokeDepth},
                               {w, h, kStrokeDepth},
                               {0.0, h, kStrokeDepth}};
    access->quad(ctx, quad[0], quad[1], quad[2], quad[3], kWindow);

    double a[3] = {0.0, 0.0, kStrokeDepth};
    double b[3] = {0.0, 0.0, kStrokeDepth};
    const int32_t strokes = table.strokeCount;
    for (int32_t i = 0; i < strokes; ++i) {
        const int32_t last = table.pointCount[i] - 1;
        if (last < 0) continue;
        // Both coordinates of a point come from the table record itself, at offsets fixed by its
        // layout, so one index into the stroke reaches both.
        a[0] = table.x[i][0];
        a[1] = table.y[i][0];
        access->point(ctx, a, kWindow);
        // Two points a turn, so that which buffer holds the previous point is fixed by where the
        // call stands, not kept in a variable.
        int32_t p = 0;
        for (; p + 2 <= last; p += 2) {
            b[0] = table.x[i][p + 1];
            b[1] = table.y[i][p + 1];
            line(ctx, a, b, kWindow);
            a[0] = table.x[i][p + 2];
            a[1] = table.y[i][p + 2];
            line(ctx, b, a, kWindow);
        }
        if (p < last) {
            b[0] = table.x[i][p + 1];
            b[1] = table.y[i][p + 1];
            line(ctx, a, b, kWindow);
        }
    }
}

// Why this is the least: the two command lines are made once, when the library is loaded (the
// host reads a line during the call only). Per point there is the one unprojection, into the
// staged point itself, where the floor's helper hands it to addPoint without a copy.
void floorFreeze(const StrokeTable &table, lw::CommandFunction *command,
                 const lw::ViewportInfo *viewports) {
    command(lines.addNull);
    auto *const unproject = viewports->unproject;
    const int32_t strokes = table.strokeCount;
    for (int32_t i = 0; i < strokes; ++i) {
        const int32_t points = table.pointCount[i];
        stage.count = points;
        // Both coordinates from the table record, as in the draw floor; each point unprojected
        // into the staged point itself.
        for (int32_t p = 0; p < points; ++p)
            unproject(0, double(table.x[i][p]), double(table.y[i][p]), kStrokeDepth,
                      stage.point[p]);
        command(lines.helper);
    }
}

const lw::Descriptor *floorHelperDescriptor() { return &kFloorDescriptor; }

// Why these are the least: a step cannot be placed without the one projection, and a stored point
// is its two truncations and stores and the count. The spacing test is one subtraction and
// comparison an axis, against the last point kept beside the new one; the stroke's bounds, the
// pen and the range are the host's to keep (the bench never goes past them).
void floorDown(FloorStroke *stroke, const lw::ToolEvent &event, const lw::ViewportInfo *viewports) {
    double x, y, depth;
    viewports->project(event.viewport, event.position, &x, &y, &depth);
    stroke->x[0] = static_cast<int32_t>(x);
    stroke->y[0] = static_cast<int32_t>(y);
    stroke->count = 1;
}

bool floorMove(FloorStroke *stroke, const lw::ToolEvent &event, const lw::ViewportInfo *viewports) {
    double x, y, depth;
    viewports->project(event.viewport, event.position, &x, &y, &depth);
    const int32_t p = stroke->count;
    if (!spaced(x, stroke->x[p - 1]) && !spaced(y, stroke->y[p - 1])) return false;
    stroke->x[p] = static_cast<int32_t>(x);
    stroke->y[p] = static_cast<int32_t>(y);
    stroke->count = p + 1;
    return true;
}

}  // namespace bench
