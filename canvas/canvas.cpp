// The canvas server: activation and the instance operations the host calls on each canvas.
#include "canvas/canvas.h"

#include <string.h>

#include "host/services.h"
#include "module/alloc.h"
#include "module/numeric.h"

namespace {

constexpr int32_t kHandlerType = 0;
constexpr uint32_t kNoFlags = 0;

// A new block holds one reference: the instance that made it. Its pixels start zero.
BitmapBlock *NewBitmapBlock() {
    auto *block = static_cast<BitmapBlock *>(ModCalloc(1, sizeof(BitmapBlock)));
    if (block) block->references = 1;
    return block;
}

void Retain(BitmapBlock *block) {
    if (block) ++block->references;
}

void Release(BitmapBlock *block) {
    if (block && --block->references == 0) ModFree(block);
}

// host: for each new canvas instance; null when either allocation fails, with nothing kept.
// The record comes zero-filled in one allocation, so the stroke tables stay untouched pages
// until strokes are drawn into them. Only the fields whose first value is not zero are set:
// writing a zero again would touch a page for nothing.
void *Create(void *, void *, void *) {
    auto *canvas = static_cast<CanvasInstance *>(ModCalloc(1, sizeof(CanvasInstance)));
    if (!canvas) return nullptr;
    canvas->bitmapLayers = NewBitmapBlock();
    if (!canvas->bitmapLayers) {
        ModFree(canvas);
        return nullptr;
    }
    for (double &value : canvas->savedValues) value = kDefaultSavedValue;
    canvas->minSpacing = kDefaultMinSpacing;
    canvas->bitmapLayerCount = 1;
    canvas->vectorLayerCount = 1;
    return canvas;
}

// host: once per instance at its end; may be given null
void Destroy(void *instance) {
    CanvasInstance *canvas = AsCanvas(instance);
    if (!canvas) return;
    Release(canvas->bitmapLayers);
    ModFree(canvas);
}

// host: to duplicate an item's canvas; to and from may be the same instance.
// One flat copy of the whole record: afterwards both share the source's bitmap block.
const char *Copy(void *to, void *from) {
    CanvasInstance *target = AsCanvas(to);
    CanvasInstance *source = AsCanvas(from);
    if (target == source) return nullptr;
    BitmapBlock *former = target->bitmapLayers;
    Retain(source->bitmapLayers);
    memcpy(target, source, sizeof(CanvasInstance));
    Release(former);
    return nullptr;
}

// host: when a scene is loaded; the instance's whole saved state is three floats. A value the
// stream does not supply keeps what the instance had.
const char *Load(void *instance, const lw::LoadStream *stream) {
    CanvasInstance *canvas = AsCanvas(instance);
    float values[kSavedValueCount] = {};
    const int32_t supplied =
        Bounded(stream->readFloats(stream->data, values, kSavedValueCount), kSavedValueCount);
    for (int32_t i = 0; i < supplied; ++i) canvas->savedValues[i] = values[i];
    return nullptr;
}

// host: when a scene is saved
const char *Save(void *instance, const lw::SaveStream *stream) {
    const CanvasInstance *canvas = AsCanvas(instance);
    float values[kSavedValueCount];
    for (int32_t i = 0; i < kSavedValueCount; ++i)
        values[i] = static_cast<float>(canvas->savedValues[i]);
    stream->writeFloats(stream->data, values, kSavedValueCount);
    return nullptr;
}

// host: for the item's description line; the server's name, the same for every instance
const char *Describe(void *) { return dravel::kServerName; }

// host: to ask what the handler needs; nothing
uint32_t Flags(void *) { return kNoFlags; }

}  // namespace

// host: when it needs the "MasterHandler" server. Offered any version but 4 it touches nothing.
extern "C" int32_t CanvasActivate(int32_t version, lw::HostLookup *lookup, void *local, void *) {
    if (version != lw::kClassVersion) return lw::kBadVersion;
    gHost.interfaceInfo = LookUp<lw::InterfaceInfo>(lookup, lw::kInterfaceInfoName);
    gHost.sceneInfo = LookUp<lw::SceneInfo>(lookup, lw::kSceneInfoName);

    auto *handler = static_cast<lw::HandlerLocal *>(local);
    *handler->inst = lw::InstanceFuncs{
        .priv = reinterpret_cast<void *>(lookup),  // kept for the host, never read back
        .create = Create,
        .destroy = Destroy,
        .copy = Copy,
        .load = Load,
        .save = Save,
        .describe = Describe,
    };
    handler->type = kHandlerType;
    handler->event = CanvasEvent;
    handler->flags = Flags;
    return lw::kActivated;
}
