/*
 * Plays the host's side of the panel interface: the module calls through a table of function
 * pointers, and these functions keep the panels and controls and log the calls. Create, add and
 * open carry no service pointer, so they find their Panels through the current Host; get and set
 * reach theirs through the control's panel and its owner. The module's set calls store an event
 * function and user data, which change and press later use to call back into the module.
 */
#include "standin/panels.h"

#include "standin/host.h"

namespace standin {
namespace {

// Null when no Host is current; the entries below then answer null or 0 and log nothing.
Panels *currentPanels() {
    Host *host = Host::current();
    return host ? &host->panels : nullptr;
}

void *asPointer(lw::ControlEvent *event) { return reinterpret_cast<void *>(event); }

// The record of a get or set on one of a control's attributes, with the type code the module's
// value record holds as it comes in (the host itself never changes or relies on it); the payload
// is the caller's.
PanelCall attributeCall(PanelCall::Op op, HostControl *control, int32_t attribute,
                        const lw::Value *value) {
    // The value record is read even when the attribute turns out to be unknown, so the module must
    // hand in a valid one for both get and set.
    PanelCall call{.op = op};
    call.panel = control->panel;
    call.control = control;
    call.attribute = attribute;
    call.valueType = value->type;
    return call;
}

}  // namespace

HostControl *Panel::control(std::string_view label) const {
    for (const auto &c : controls)
        if (c->label == label) return c.get();
    return nullptr;
}

// The functions in this table are static members because the module calls them as plain function
// pointers, with no object to go with them.
Panels::Panels()
    : service_{.create = &createEntry, .addControl = &addControlEntry, .open = &openEntry} {}

Panel *Panels::find(std::string_view title) const {
    // Searches from the newest back, so a panel created again under the same title hides the
    // earlier one.
    for (auto it = panels.rbegin(); it != panels.rend(); ++it)
        if ((*it)->title == title) return it->get();
    return nullptr;
}

HostControl *Panels::control(std::string_view title, std::string_view label) const {
    Panel *panel = find(title);
    return panel ? panel->control(label) : nullptr;
}

bool Panels::change(HostControl *control, int32_t value) {
    // Store before the call: an event function that asks for the value through get must see the
    // new state. After change(control, 1) it reads 1.
    control->value = value;
    return press(control);
}

bool Panels::press(HostControl *control) {
    if (!control->event) return false;
    control->event(&control->control, control->userData);
    return true;
}

// Only compares addresses and never follows the module's pointer, so a panel this service did not
// make gives null instead of a bad read.
Panel *Panels::known(void *panel) const {
    for (const auto &p : panels)
        if (p.get() == panel) return p.get();
    return nullptr;
}

// host: the module's panel activation builds its panel
void *Panels::createEntry(const char *title, void *reserved) {
    Panels *self = currentPanels();
    if (!self) return nullptr;
    PanelCall call{.op = PanelCall::Op::create};
    call.text = title ? title : "";
    call.reserved = reserved;
    if (!self->failCreate.fails()) {
        // Panels are held by unique_ptr because the module keeps the raw address as its handle;
        // growing the vector moves the owners, not the panels.
        self->panels.push_back(std::make_unique<Panel>(Panel{self, call.text, reserved, {}}));
        call.panel = self->panels.back().get();
    }
    // Logged after the outcome is known, so a refused create is in the log too, with a null panel.
    self->calls.push_back(call);
    return call.panel;
}

lw::Control *Panels::addControlEntry(void *panel, const char *typeName, lw::ControlDesc *desc,
                                     const char *label) {
    Panels *self = currentPanels();
    if (!self) return nullptr;
    PanelCall call{.op = PanelCall::Op::addControl};
    call.panel = self->known(panel);
    call.text = typeName ? typeName : "";
    call.label = label ? label : "";
    call.descType = desc ? desc->type : 0;
    if (call.panel) {
        // The record starts with the get and set functions the module will call, while value, user
        // data and event keep their defaults until set fills them. Like a panel, it is allocated
        // on its own so that its address stays fixed.
        auto control =
            std::make_unique<HostControl>(HostControl{{.get = &getEntry, .set = &setEntry},
                                                      call.panel,
                                                      call.text,
                                                      call.descType,
                                                      call.label});
        call.control = control.get();
        call.panel->controls.push_back(std::move(control));
    }
    self->calls.push_back(call);
    // The module receives the address of the lw::Control inside the record, and get and set cast
    // that address back to the HostControl. This works only while control is the first member.
    return call.control ? &call.control->control : nullptr;
}

int32_t Panels::openEntry(void *panel, int32_t flags) {
    Panels *self = currentPanels();
    if (!self) return 0;
    PanelCall call{.op = PanelCall::Op::open};
    call.panel = self->known(panel);
    call.flags = flags;
    if (call.panel) {
        // Counts attempts, not successes: a refused open still raises openCount and stores its
        // flags, but leaves shown as it was. An unknown panel changes nothing and yields 0.
        ++call.panel->openCount;
        call.panel->openFlags = flags;
        call.result = !self->failOpen.fails();
        if (call.result) call.panel->shown = true;
    }
    self->calls.push_back(call);
    return call.result;
}

// host: the module reads the check box's state in its event function
void Panels::getEntry(lw::Control *handle, int32_t attribute, lw::Value *value) {
    auto *control = reinterpret_cast<HostControl *>(handle);
    PanelCall call = attributeCall(PanelCall::Op::get, control, attribute, value);
    switch (attribute) {
    // One chained assignment puts the same number in the module's record and in the log. The
    // record's type code is left as it came.
    case lw::kAttrValue: value->integer.value = call.integer = control->value; break;
    case lw::kAttrEvent: value->pointer.pointer = call.pointer = asPointer(control->event); break;
    case lw::kAttrUserData: value->pointer.pointer = call.pointer = control->userData; break;
    default: break;  // an attribute the host does not know: nothing is filled
    }
    control->panel->owner->calls.push_back(call);
}

// host: the module binds state, user data and event functions while it builds the panel
void Panels::setEntry(lw::Control *handle, int32_t attribute, lw::Value *value) {
    auto *control = reinterpret_cast<HostControl *>(handle);
    PanelCall call = attributeCall(PanelCall::Op::set, control, attribute, value);
    switch (attribute) {
    case lw::kAttrValue: control->value = call.integer = value->integer.value; break;
    case lw::kAttrEvent:
        call.pointer = value->pointer.pointer;
        control->event = reinterpret_cast<lw::ControlEvent *>(call.pointer);
        break;
    case lw::kAttrUserData: control->userData = call.pointer = value->pointer.pointer; break;
    // An unknown attribute changes nothing, but the call is still logged below with its number.
    default: break;
    }
    control->panel->owner->calls.push_back(call);
}

}  // namespace standin
