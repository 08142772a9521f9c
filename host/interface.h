// The host's binary interface: every record and function that the module and the host exchange.
//
// Both sides are built to these declarations: the module (every folder beside this one) and the
// stand-in host that loads the built module for tests and tools. Each offset and size is pinned
// for both widths in host/layout.cpp. Fields are fixed-width where they cross the boundary; a gap
// in a record is a named field. Every function uses the platform's default C calling convention.
#pragma once

#include <stdint.h>

namespace lw {

// ---- Lookup and activation --------------------------------------------------------------------

// Returns the named service, or null when the host lacks it. mode is always 0.
using HostLookup = void *(const char *serviceName, int32_t mode);

// Result codes of every activation function.
constexpr int32_t kActivated = 0;
constexpr int32_t kBadVersion = 1;

using Activate = int32_t(int32_t version, HostLookup *lookup, void *local, void *serverData);

struct ServerEntry {
    const char *className;
    const char *name;
    Activate *activate;
    void *reserved;  // null in every entry
};

constexpr uint32_t kDescriptorSync = 0x04121994;
constexpr uint32_t kDescriptorVersion = 3;
constexpr uint32_t kDescriptorMachine = 0x300;

struct Descriptor {
    uint32_t sync;
    uint32_t version;
    uint32_t machine;
#if UINTPTR_MAX > 0xFFFFFFFFu
    uint32_t pad;  // four zero bytes before the first pointer
#endif
    void *(*startup)(void);
    void (*shutdown)(void *serverData);
    const ServerEntry *servers;  // ends with an entry of four nulls
};

// A descriptor with the fixed words set and the pad zero: the module's own, and any module-shaped
// record a test builds.
constexpr Descriptor MakeDescriptor(void *(*startup)(void), void (*shutdown)(void *),
                                    const ServerEntry *servers) {
    return {
        .sync = kDescriptorSync, .version = kDescriptorVersion, .machine = kDescriptorMachine,
#if UINTPTR_MAX > 0xFFFFFFFFu
        .pad = 0,
#endif
        .startup = startup, .shutdown = shutdown, .servers = servers,
    };
}

// ---- Services looked up by name ---------------------------------------------------------------

inline constexpr const char kInterfaceInfoName[] = "LW Interface Info 7";
inline constexpr const char kSceneInfoName[] = "LW Scene Info 9";
inline constexpr const char kPanelServicesName[] = "LWPanelServices 2";
inline constexpr const char kCommandName[] = "LW Command Interface";
inline constexpr const char kViewportInfoName[] = "LW Viewport Info 5";

// ---- The host's other words -------------------------------------------------------------------

// Server classes, each with the local record its activation is handed.
inline constexpr const char kHandlerClass[] = "MasterHandler";      // HandlerLocal
inline constexpr const char kToolClass[] = "MasterGizmo";           // ToolLocal
inline constexpr const char kInterfaceClass[] = "MasterInterface";  // InterfaceLocal
inline constexpr const char kCommandClass[] = "CommandSequence";    // CommandRecord

// The class version the host offers every server.
constexpr int32_t kClassVersion = 4;

// Command words: "AddNull NAME" adds a null object called NAME and makes it current;
// "ModCommand_SERVER" runs the module's CommandSequence server SERVER at once.
inline constexpr const char kAddNullCommand[] = "AddNull";
inline constexpr const char kModCommandPrefix[] = "ModCommand_";

struct InterfaceInfo {
    double currentTime;  // seconds; the host may append
};

struct SceneInfo {
    const char *name;
    int32_t frameStart;
    int32_t frameEnd;
    double framesPerSecond;
};

// Returns 1 when the line ran, 0 when the host refused it.
using CommandFunction = int32_t(const char *line);

// Each operation returns 1 for a viewport in 0 .. viewportCount - 1; for any other number it
// writes 0 into every output and returns 0. Window points are pixels from the viewport's top-left
// corner, y down; depth runs from 0 (nearest) to 1 (farthest).
struct ViewportInfo {
    int32_t viewportCount;
    int32_t (*rect)(int32_t viewport, int32_t *left, int32_t *top, int32_t *width, int32_t *height);
    int32_t (*project)(int32_t viewport, const double world[3], double *winX, double *winY,
                       double *winZ);
    int32_t (*unproject)(int32_t viewport, double winX, double winY, double depth, double world[3]);
};

// ---- Canvas (class "MasterHandler") -----------------------------------------------------------

struct LoadStream {
    void *data;
    // Stores up to count values and returns how many; leaves the rest of values untouched.
    int32_t (*readFloats)(void *data, float *values, int32_t count);
};

struct SaveStream {
    void *data;
    void (*writeFloats)(void *data, const float *values, int32_t count);
};

// The host's table, filled by the canvas activation. The host calls copy, load, save, describe,
// the handler's event and flags only on instances that create returned and destroy has not yet
// ended. The text results are error texts (null: none), except describe's.
struct InstanceFuncs {
    void *priv;  // the module stores the lookup function here; the host passes it to create
    // For each new instance; null when none could be made. [item: the host's, error: where an
    // error text may go]
    void *(*create)(void *priv, void *item, void *error);
    // Once per instance, at its end. May be given null.
    void (*destroy)(void *instance);
    // To duplicate an item: to becomes equal to from. May be given the same instance twice.
    const char *(*copy)(void *to, void *from);
    // When a scene is loaded, after create; the stream is valid during the call only.
    const char *(*load)(void *instance, const LoadStream *stream);
    // When a scene is saved; the stream is valid during the call only.
    const char *(*save)(void *instance, const SaveStream *stream);
    // For the item's description line; the text must outlive the call.
    const char *(*describe)(void *instance);
};

constexpr int32_t kEventTimeChanged = 2;

struct HandlerEvent {
    int32_t code;  // the host may append
};

// The canvas activation's local record, the host's.
struct HandlerLocal {
    InstanceFuncs *inst;  // the host's table; the module fills it and leaves the pointer
    void *item;           // the host's; left as it is
    int32_t type;         // the module sets its handler type
    // On every scene event of an instance's item; the event is valid during the call only.
    double (*event)(void *instance, const HandlerEvent *event);
    // When the host asks what the handler needs of it.
    uint32_t (*flags)(void *instance);
};

// ---- Viewport tool (class "MasterGizmo") ------------------------------------------------------

struct ToolEvent {
    double position[3];       // world position of the pointer
    unsigned char host[216];  // the host's own; never read
    int32_t viewport;
    int32_t reserved;
};

constexpr int32_t kSystemWorld = 0;
constexpr int32_t kSystemWindow = 3;  // window x, window y in pixels, then depth

struct DrawAccess {
    void *context;
    int32_t viewport;
    void (*point)(void *ctx, const double p[3], int32_t system);
    void (*line)(void *ctx, const double a[3], const double b[3], int32_t system);
    void (*text)(void *ctx, const double p[3], const char *text, int32_t justify, int32_t system);
    void (*setColor)(void *ctx, const float rgba[4]);
    void (*setTexture)(void *ctx, int32_t size, const unsigned char *texels);
    void (*setUVs)(void *ctx, const double uv[4][2]);
    void (*quad)(void *ctx, const double a[3], const double b[3], const double c[3],
                 const double d[3], int32_t system);
};

// The host's table of eleven slots, filled by the tool activation. Every slot is given as
// instance the record that the canvas's create returned for the item the tool works on; an event
// or access record is valid during the call only.
struct ToolFuncs {
    // When the tool is dropped.
    void (*done)(void *instance);
    // On every redraw of a viewport the tool is active in.
    void (*draw)(void *instance, const DrawAccess *access);
    // For the status line's help; the text must outlive the call.
    const char *(*help)(void *instance, const ToolEvent *event);
    // After each slot, to learn whether the viewports want a redraw (non-zero: yes).
    int32_t (*dirty)(void *instance);
    // To learn how many handles the tool shows.
    int32_t (*count)(void *instance, const ToolEvent *event);
    // For the world position of handle handleIndex, for each index below count's result.
    int32_t (*handle)(void *instance, const ToolEvent *event, int32_t handleIndex,
                      double position[3]);
    // When the user resets the tool.
    int32_t (*reset)(void *instance, const ToolEvent *event);
    // Hands value through the tool and back.
    int32_t (*echo)(void *instance, const ToolEvent *event, int32_t value);
    // On a press in a viewport.
    int32_t (*down)(void *instance, const ToolEvent *event);
    // On every drag step after down, while the button is held.
    void (*move)(void *instance, const ToolEvent *event);
    // On release, after down and its moves.
    void (*up)(void *instance, const ToolEvent *event);
};

struct ToolLocal {
    void *instance;    // the host's; left as it is
    ToolFuncs *funcs;  // the host's table; the module fills it
};

// ---- Control panel (class "MasterInterface") --------------------------------------------------

// A union of three views of one value record.
union Value {
    int32_t type;
    struct {
        int32_t type;
        int32_t value;
    } integer;
    struct {
        int32_t type;
        void *pointer;
    } pointer;
};

constexpr int32_t kValueInteger = 2;

constexpr int32_t kAttrValue = 4;      // integer view
constexpr int32_t kAttrEvent = 14;     // pointer view: a ControlEvent
constexpr int32_t kAttrUserData = 16;  // pointer view

struct Control {  // the host's; the host may append
    // Fills only the payload that attribute uses; the type code is left as it was.
    void (*get)(Control *control, int32_t attribute, Value *value);
    // Reads only the payload that attribute uses.
    void (*set)(Control *control, int32_t attribute, Value *value);
};

// Called by the host when the user changes a check box (after it has stored the new state) or
// presses a button, with the control's user data. A control with no event function set is never
// called.
using ControlEvent = void(Control *control, void *userData);

// Control types: the name addControl is given, and the code in its ControlDesc.
inline constexpr const char kBoolControlName[] = "BoolControl";  // a check box
constexpr int32_t kControlBool = 8;
inline constexpr const char kButtonControlName[] = "ButtonControl";
constexpr int32_t kControlButton = 2;

struct ControlDesc {
    int32_t type;
};

struct PanelServices {  // the host may append
    // A new panel, or null when none can be made.
    void *(*create)(const char *title, void *reserved);
    // On a panel that create returned, always a control.
    Control *(*addControl)(void *panel, const char *typeName, ControlDesc *desc, const char *label);
    // 1 when the panel is shown, 0 otherwise.
    int32_t (*open)(void *panel, int32_t flags);
};

// The panel activation's local record, the host's.
struct InterfaceLocal {
    void *instance;  // the canvas instance the panel is for, as create returned it
    void *panel;     // the module's answers, read by the host after the activation
    void *options;
    void *command;
};

// ---- Command sequence (class "CommandSequence") -----------------------------------------------

// What is added exists in the mesh once done is called with error 0; an edit ended with another
// error, or never ended, leaves the mesh as it was.
struct MeshEdit {
    void *state;
    // The new point's id, for addPolygon.
    void *(*addPoint)(void *state, const double position[3]);
    void *(*addPolygon)(void *state, uint32_t type, void *templatePolygon, const char *surface,
                        int32_t vertexCount, void *const *points);
    void (*done)(void *state, int32_t error, int32_t selection);
};

// The local record of a CommandSequence server, which the host runs at once and to its end, with
// edits going to the current object.
struct CommandRecord {
    const char *argument;  // the text after the command word; may be ""
    // An edit of the current object, or null when there is none.
    MeshEdit *(*beginEdit)(int32_t pointBuffer, int32_t polygonBuffer, int32_t selection);
};

}  // namespace lw
