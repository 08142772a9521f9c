#include "bench/floors.h"

#include <stdio.h>

#include <cmath>

#include "module/names.h"

namespace bench {
namespace {

using dravel::kFrameDepth;
using dravel::kStatusOn;
using dravel::kStrokeDepth;
constexpr double kFreezeDepth = dravel::kStrokeDepth;
constexpr int32_t kWorld = lw::kSystemWorld;
constexpr int32_t kWindow = lw::kSystemWindow;
constexpr int32_t kTextureSize = dravel::kBitmapSize;
constexpr double kMinSpacing = dravel::kDefaultMinSpacing;
constexpr float kWhite[4] = {1.0f, 1.0f, 1.0f, 1.0f};
constexpr double kUVs[4][2] = {{0.0, 0.0}, {1.0, 0.0}, {1.0, 1.0}, {0.0, 1.0}};

// What the floor's Freeze Frame hands its helper: one stroke's world points.
struct Stage {
    double x[kPointSlots];
    double y[kPointSlots];
    double z[kPointSlots];
    int32_t count;
};
Stage stage;

// The helper's floor: one mesh edit with every staged point, then a segment per neighbour pair.
// Its id array lives on the stack; the module's comes from the heap once per run.
int32_t floorHelper(int32_t, lw::HostLookup *, void *local, void *) {
    const auto *record = static_cast<const lw::CommandRecord *>(local);
    lw::MeshEdit *edit = record->beginEdit(0, 0, 0);
    if (!edit) return lw::kActivated;
    void *ids[kPointSlots];
    for (int32_t i = 0; i < stage.count; ++i) {
        const double position[3] = {stage.x[i], stage.y[i], stage.z[i]};
        ids[i] = edit->addPoint(edit->state, position);
    }
    for (int32_t k = 0; k + 1 < stage.count; ++k)
        edit->addPolygon(edit->state, 0, nullptr, nullptr, 2, &ids[k]);
    edit->done(edit->state, 0, 0);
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

// More than kMinSpacing whole pixels from stored: with a whole-number spacing, at least one
// pixel more, which needs no truncation.
bool spaced(double coordinate, int32_t stored) {
    return std::fabs(coordinate - static_cast<double>(stored)) >= kMinSpacing + 1;
}

}  // namespace

void floorDraw(const StrokeTable &table, const lw::DrawAccess *access,
               const lw::ViewportInfo *viewports, const unsigned char *texels) {
    void *ctx = access->context;
    int32_t left, top, width, height;
    viewports->rect(access->viewport, &left, &top, &width, &height);
    const double w = width, h = height;
    double corner[4][3];
    viewports->unproject(access->viewport, 0.0, 1.0, kFrameDepth, corner[0]);
    viewports->unproject(access->viewport, w, 1.0, kFrameDepth, corner[1]);
    viewports->unproject(access->viewport, 0.0, h, kFrameDepth, corner[2]);
    viewports->unproject(access->viewport, w, h, kFrameDepth, corner[3]);
    access->line(ctx, corner[0], corner[1], kWorld);
    access->line(ctx, corner[1], corner[3], kWorld);
    access->line(ctx, corner[3], corner[2], kWorld);
    access->line(ctx, corner[2], corner[0], kWorld);
    const double at[3] = {dravel::kStatusX, dravel::kStatusY, kFrameDepth};
    access->text(ctx, at, kStatusOn, 0, kWindow);
    access->setColor(ctx, kWhite);
    access->setTexture(ctx, kTextureSize, texels);
    access->setUVs(ctx, kUVs);
    const double a[3] = {0.0, 0.0, kStrokeDepth}, b[3] = {w, 0.0, kStrokeDepth};
    const double c[3] = {w, h, kStrokeDepth}, d[3] = {0.0, h, kStrokeDepth};
    access->quad(ctx, a, b, c, d, kWindow);

    for (int32_t i = 0; i < table.strokeCount; ++i) {
        const int32_t points = table.pointCount[i];
        if (points < 1) continue;
        double previous[3] = {double(table.x[i][0]), double(table.y[i][0]), kStrokeDepth};
        access->point(ctx, previous, kWindow);
        for (int32_t j = 1; j < points; ++j) {
            const double next[3] = {double(table.x[i][j]), double(table.y[i][j]), kStrokeDepth};
            access->line(ctx, previous, next, kWindow);
            previous[0] = next[0];
            previous[1] = next[1];
        }
    }
}

void floorFreeze(const StrokeTable &table, lw::CommandFunction *command,
                 const lw::ViewportInfo *viewports) {
    // The lines as the module makes them: from the shared words, once a press. (Plain C here: the
    // floors' library exports whatever it links, and a std::string would bring the unwinder.)
    char addNull[256], helper[256];
    snprintf(addNull, sizeof addNull, "%s %s", lw::kAddNullCommand, dravel::kObjectName);
    snprintf(helper, sizeof helper, "%s%s", lw::kModCommandPrefix, dravel::kHelperName);
    command(addNull);
    for (int32_t i = 0; i < table.strokeCount; ++i) {
        stage.count = table.pointCount[i];
        for (int32_t j = 0; j < stage.count; ++j) {
            double world[3];
            viewports->unproject(0, double(table.x[i][j]), double(table.y[i][j]), kFreezeDepth,
                                 world);
            stage.x[j] = world[0];
            stage.y[j] = world[1];
            stage.z[j] = world[2];
        }
        command(helper);
    }
}

const lw::Descriptor *floorHelperDescriptor() { return &kFloorDescriptor; }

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
