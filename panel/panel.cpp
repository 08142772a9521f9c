// The panel server: builds the panel for one canvas instance and copies the check box into it.
#include "panel/panel.h"

#include "canvas/canvas.h"
#include "export/export.h"
#include "host/services.h"
#include "module/names.h"

namespace {

constexpr int32_t kOpenFlags = 0;

// The controls of the panel built last, and the one value record every attribute goes through.
// Its type code says integer from load on and is never changed; each call writes only the
// payload the host reads for that attribute.
lw::Control *paintControl;
lw::Control *freezeControl;
lw::Value controlValue = {lw::kValueInteger};

// A control the host could not add is left alone rather than called through.
void SetInteger(lw::Control *control, int32_t attribute, int32_t value) {
    if (!control) return;
    controlValue.integer.value = value;
    control->set(control, attribute, &controlValue);
}

void SetPointer(lw::Control *control, int32_t attribute, void *pointer) {
    if (!control) return;
    controlValue.pointer.pointer = pointer;
    control->set(control, attribute, &controlValue);
}

void *EventPointer(lw::ControlEvent *event) { return reinterpret_cast<void *>(event); }

// Reads the box that fired, so that with several panels open each box drives its own canvas.
// A state other than 0 or 1 leaves the flag as it was.
// host: when the user changes a "Paint" check box; userData is the box's canvas instance
void PaintEvent(lw::Control *control, void *userData) {
    control->get(control, lw::kAttrValue, &controlValue);
    const int32_t state = controlValue.integer.value;
    if (state == 0 || state == 1) AsCanvas(userData)->paintEnabled = state;
}

// Builds and opens the panel bound to instance. The module opens the panel itself; the host is
// handed no panel of its own to open.
void BuildPanel(void *instance) {
    const lw::PanelServices *panels = gHost.panelServices;
    if (!panels) return;
    void *panel = panels->create(dravel::kPanelTitle, nullptr);
    if (!panel) return;

    lw::ControlDesc desc;
    desc.type = lw::kControlBool;
    paintControl = panels->addControl(panel, lw::kBoolControlName, &desc, dravel::kPaintLabel);
    desc.type = lw::kControlButton;
    freezeControl = panels->addControl(panel, lw::kButtonControlName, &desc, dravel::kFreezeLabel);

    CanvasInstance *canvas = AsCanvas(instance);
    canvas->panel = panel;
    // The box opens showing the flag; user data goes before each event function, box first.
    SetInteger(paintControl, lw::kAttrValue, canvas->paintEnabled);
    SetPointer(paintControl, lw::kAttrUserData, instance);
    SetPointer(paintControl, lw::kAttrEvent, EventPointer(PaintEvent));
    SetPointer(freezeControl, lw::kAttrUserData, instance);
    SetPointer(freezeControl, lw::kAttrEvent, EventPointer(FreezeFrameEvent));
    panels->open(panel, kOpenFlags);
}

}  // namespace

// host: when it needs the "MasterInterface" server. Offered any version but 4 it touches
// nothing; otherwise it builds and opens the panel itself and hands the host null entries.
extern "C" int32_t PanelActivate(int32_t version, lw::HostLookup *lookup, void *local, void *) {
    if (version != lw::kClassVersion) return lw::kBadVersion;
    gHost.panelServices = LookUp<lw::PanelServices>(lookup, lw::kPanelServicesName);
    gHost.commandFunction = LookUp<lw::CommandFunction>(lookup, lw::kCommandName);

    auto *record = static_cast<lw::InterfaceLocal *>(local);
    BuildPanel(record->instance);
    record->panel = nullptr;
    record->options = nullptr;
    record->command = nullptr;
    return lw::kActivated;
}
