// Every record that crosses the boundary, pinned to the byte for both widths. A record that drifts
// fails the build of the module that has it; the 32-bit layout is checked by the win32 build.
#include <stddef.h>

#include "host/interface.h"

namespace lw {

constexpr bool kWide = sizeof(void *) == 8;
// Picks the expected byte count for the width being built, narrow first: W(12, 16) is 12 with
// 4-byte pointers and 16 with 8-byte ones.
constexpr size_t W(size_t narrow, size_t wide) { return kWide ? wide : narrow; }

// W knows two widths only; any other pointer size must stop here, or it would be checked against
// the narrow numbers.
static_assert(sizeof(void *) == 4 || sizeof(void *) == 8);
static_assert(sizeof(int) == 4 && sizeof(double) == 8 && sizeof(float) == 4);

static_assert(offsetof(Descriptor, sync) == 0);
static_assert(offsetof(Descriptor, version) == 4);
static_assert(offsetof(Descriptor, machine) == 8);
#if UINTPTR_MAX > 0xFFFFFFFFu
// Three 4-byte words end at 12, but an 8-byte pointer starts at a multiple of 8, so the wide
// record fills bytes 12 to 15 with pad. The narrow record has no such member, and naming it there
// would not compile.
static_assert(offsetof(Descriptor, pad) == 12);
#endif
static_assert(offsetof(Descriptor, startup) == W(12, 16));
static_assert(offsetof(Descriptor, shutdown) == W(16, 24));
static_assert(offsetof(Descriptor, servers) == W(20, 32));
// The three pointers close the record: 12 + 3 * 4 = 24, or 16 + 3 * 8 = 40.
static_assert(sizeof(Descriptor) == W(24, 40));

static_assert(offsetof(ServerEntry, className) == 0);
static_assert(offsetof(ServerEntry, name) == W(4, 8));
static_assert(offsetof(ServerEntry, activate) == W(8, 16));
static_assert(offsetof(ServerEntry, reserved) == W(12, 24));
// This size is also the stride of the servers array, so a changed entry would misplace every entry
// after the first, the closing nulls included.
static_assert(sizeof(ServerEntry) == W(16, 32));

// Only the offset is pinned, not the size, because the host may append to this record.
static_assert(offsetof(InterfaceInfo, currentTime) == 0);

static_assert(offsetof(SceneInfo, name) == 0);
static_assert(offsetof(SceneInfo, frameStart) == W(4, 8));
static_assert(offsetof(SceneInfo, frameEnd) == W(8, 12));
// The same offset in both widths: wide, 8 + 4 + 4 is 16 already; narrow, 4 + 4 + 4 is 12 and the
// double's 8-byte alignment moves it to 16. A 32-bit target that aligns double to 4 would fail
// here.
static_assert(offsetof(SceneInfo, framesPerSecond) == 16);
static_assert(sizeof(SceneInfo) == 24);

static_assert(offsetof(ViewportInfo, viewportCount) == 0);
// The 4-byte count is followed directly by a pointer when narrow; when wide, alignment leaves
// bytes 4 to 7 unused.
static_assert(offsetof(ViewportInfo, rect) == W(4, 8));
static_assert(offsetof(ViewportInfo, project) == W(8, 16));
static_assert(offsetof(ViewportInfo, unproject) == W(12, 24));
static_assert(sizeof(ViewportInfo) == W(16, 32));

static_assert(offsetof(HandlerLocal, inst) == 0);
static_assert(offsetof(HandlerLocal, item) == W(4, 8));
static_assert(offsetof(HandlerLocal, type) == W(8, 16));
// The 4-byte type ends at 12 or 20, and the wide pointer after it is aligned up to 24.
static_assert(offsetof(HandlerLocal, event) == W(12, 24));
static_assert(offsetof(HandlerLocal, flags) == W(16, 32));
static_assert(sizeof(HandlerLocal) == W(20, 40));

// Pointers only, so slot n lies at n times the pointer size: describe, slot 6, is at 24 or 48.
// Pinning each slot by name catches two of them being swapped, which the total size would not
// show.
static_assert(offsetof(InstanceFuncs, priv) == 0);
static_assert(offsetof(InstanceFuncs, create) == W(4, 8));
static_assert(offsetof(InstanceFuncs, destroy) == W(8, 16));
static_assert(offsetof(InstanceFuncs, copy) == W(12, 24));
static_assert(offsetof(InstanceFuncs, load) == W(16, 32));
static_assert(offsetof(InstanceFuncs, save) == W(20, 40));
static_assert(offsetof(InstanceFuncs, describe) == W(24, 48));
static_assert(sizeof(InstanceFuncs) == W(28, 56));

static_assert(offsetof(HandlerEvent, code) == 0);

static_assert(offsetof(LoadStream, data) == 0);
static_assert(offsetof(LoadStream, readFloats) == W(4, 8));
static_assert(sizeof(LoadStream) == W(8, 16));
static_assert(offsetof(SaveStream, data) == 0);
static_assert(offsetof(SaveStream, writeFloats) == W(4, 8));
static_assert(sizeof(SaveStream) == W(8, 16));

static_assert(offsetof(ToolLocal, instance) == 0);
static_assert(offsetof(ToolLocal, funcs) == W(4, 8));
static_assert(sizeof(ToolLocal) == W(8, 16));

static_assert(offsetof(ToolFuncs, done) == 0);
static_assert(offsetof(ToolFuncs, draw) == W(4, 8));
static_assert(offsetof(ToolFuncs, help) == W(8, 16));
static_assert(offsetof(ToolFuncs, dirty) == W(12, 24));
static_assert(offsetof(ToolFuncs, count) == W(16, 32));
static_assert(offsetof(ToolFuncs, handle) == W(20, 40));
static_assert(offsetof(ToolFuncs, reset) == W(24, 48));
static_assert(offsetof(ToolFuncs, echo) == W(28, 56));
static_assert(offsetof(ToolFuncs, down) == W(32, 64));
static_assert(offsetof(ToolFuncs, move) == W(36, 72));
static_assert(offsetof(ToolFuncs, up) == W(40, 80));
// Eleven pointers, 11 * 4 or 11 * 8. A slot added at the end leaves every offset above intact and
// is caught only by this size.
static_assert(sizeof(ToolFuncs) == W(44, 88));

// No pointers here, so one set of numbers serves both widths: three doubles take 24, the host's
// 216 bytes reach 240, and two 4-byte integers end at 248, a multiple of 8 that needs no tail
// padding.
static_assert(offsetof(ToolEvent, position) == 0);
static_assert(offsetof(ToolEvent, host) == 24);
static_assert(offsetof(ToolEvent, viewport) == 240);
static_assert(offsetof(ToolEvent, reserved) == 244);
static_assert(sizeof(ToolEvent) == 248);

static_assert(offsetof(DrawAccess, context) == 0);
static_assert(offsetof(DrawAccess, viewport) == W(4, 8));
// Narrow, the context and viewport fill exactly 8 bytes; wide, they end at 12 and the first
// function pointer moves up to 16.
static_assert(offsetof(DrawAccess, point) == W(8, 16));
static_assert(offsetof(DrawAccess, line) == W(12, 24));
static_assert(offsetof(DrawAccess, text) == W(16, 32));
static_assert(offsetof(DrawAccess, setColor) == W(20, 40));
static_assert(offsetof(DrawAccess, setTexture) == W(24, 48));
static_assert(offsetof(DrawAccess, setUVs) == W(28, 56));
static_assert(offsetof(DrawAccess, quad) == W(32, 64));
static_assert(sizeof(DrawAccess) == W(36, 72));

static_assert(offsetof(InterfaceLocal, instance) == 0);
static_assert(offsetof(InterfaceLocal, panel) == W(4, 8));
static_assert(offsetof(InterfaceLocal, options) == W(8, 16));
static_assert(offsetof(InterfaceLocal, command) == W(12, 24));
static_assert(sizeof(InterfaceLocal) == W(16, 32));

// The size is left open, as the host may append slots; the three used here must keep their places.
static_assert(offsetof(PanelServices, create) == 0);
static_assert(offsetof(PanelServices, addControl) == W(4, 8));
static_assert(offsetof(PanelServices, open) == W(8, 16));

static_assert(offsetof(Control, get) == 0);
static_assert(offsetof(Control, set) == W(4, 8));

// All three views start with the type code at 0, so it reads the same through each of them. The
// payloads share offset 4 when narrow, but when wide the integer stays at 4 while the pointer sits
// at 8, so a payload must be read through the view it was written in.
static_assert(offsetof(Value, type) == 0);
static_assert(offsetof(Value, integer.type) == 0);
static_assert(offsetof(Value, integer.value) == 4);
static_assert(offsetof(Value, pointer.type) == 0);
static_assert(offsetof(Value, pointer.pointer) == W(4, 8));
static_assert(sizeof(Value) == W(8, 16));

static_assert(offsetof(ControlDesc, type) == 0);

static_assert(offsetof(CommandRecord, argument) == 0);
static_assert(offsetof(CommandRecord, beginEdit) == W(4, 8));
static_assert(sizeof(CommandRecord) == W(8, 16));

static_assert(offsetof(MeshEdit, state) == 0);
static_assert(offsetof(MeshEdit, addPoint) == W(4, 8));
static_assert(offsetof(MeshEdit, addPolygon) == W(8, 16));
static_assert(offsetof(MeshEdit, done) == W(12, 24));
static_assert(sizeof(MeshEdit) == W(16, 32));

}  // namespace lw
