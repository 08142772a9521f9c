// The helper command: builds the stroke staged in FreezeBuffer as an open polyline.
#include "export/export.h"
#include "module/alloc.h"
#include "module/numeric.h"

namespace {

// The edit needs none of the host's buffers, and selects nothing when it begins or ends.
constexpr int32_t kNoPointBuffer = 0;
constexpr int32_t kNoPolygonBuffer = 0;
constexpr int32_t kNoSelection = 0;
constexpr uint32_t kPolygonType = 0;
constexpr int32_t kSegmentVertices = 2;
constexpr int32_t kEditOk = 0;

}  // namespace

// host: inside Freeze Frame's "ModCommand_" call of the helper, once per stroke. One mesh
// edit adds every staged point, then a two-point polygon between each pair of neighbours. When
// no edit can be begun, or the id array cannot be had, the stroke is dropped; the edit is then
// ended with nothing in it.
extern "C" int32_t HelperActivate(int32_t, lw::HostLookup *, void *local, void *) {
    const auto *record = static_cast<const lw::CommandRecord *>(local);
    lw::MeshEdit *edit = record->beginEdit(kNoPointBuffer, kNoPolygonBuffer, kNoSelection);
    if (!edit) return lw::kActivated;

    const int32_t count = Bounded(gFreeze.count, kFreezeCapacity);
    void **pointIds = nullptr;
    if (count > 0) pointIds = static_cast<void **>(ModCalloc(count, sizeof(void *)));
    // The edit record stays the same until done: its state and functions are read once.
    void *const state = edit->state;
    if (pointIds) {
        auto *const addPoint = edit->addPoint;
        for (int32_t i = 0; i < count; ++i) pointIds[i] = addPoint(state, gFreeze.world[i]);
        auto *const addPolygon = edit->addPolygon;
        for (int32_t k = 0; k + 1 < count; ++k)
            addPolygon(state, kPolygonType, nullptr, nullptr, kSegmentVertices, &pointIds[k]);
    }
    edit->done(state, kEditOk, kNoSelection);
    ModFree(pointIds);
    return lw::kActivated;
}
