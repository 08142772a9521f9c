// The stand-in host's panel service ("LWPanelServices 2"): panels, their controls, a log of every
// call the module makes, and the user's side (change a check box, press a button). Part of
// standin::Host; tests reach it as host.panels, standin::Session uses it to tick "Paint" and press
// "Freeze Frame".
#pragma once

#include <stdint.h>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "host/interface.h"
#include "standin/countdown.h"

namespace standin {

class Panels;
struct Panel;

// The host's control record: the module holds a pointer to `control` and calls its get and set;
// the host keeps its own state behind it.
struct HostControl {
    lw::Control control;  // first member: the handle addControl returned
    Panel *panel;
    std::string typeName;
    int32_t descType;  // the descriptor's type code when the control was added
    std::string label;
    int32_t value = 0;
    void *userData = nullptr;
    lw::ControlEvent *event = nullptr;
};

struct Panel {
    Panels *owner;  // the service that made it, which logs its controls' calls
    std::string title;
    void *reserved;  // create's second argument
    std::vector<std::unique_ptr<HostControl>> controls;
    int openCount = 0;
    int32_t openFlags = 0;  // of the last open
    bool shown = false;     // an open succeeded

    HostControl *control(std::string_view label) const;  // the first with that label, or null
};

// One call of the module into the panel service or a control, in order.
struct PanelCall {
    enum class Op { create, addControl, open, get, set };
    Op op;
    Panel *panel = nullptr;          // null when the module passed a panel the host never made
    HostControl *control = nullptr;  // addControl's result, or the control of get and set
    std::string text{};              // create: the title; addControl: the type name
    std::string label{};             // addControl
    int32_t descType = 0;            // addControl
    void *reserved = nullptr;        // create
    int32_t flags = 0;               // open
    int32_t attribute = 0;           // get, set
    int32_t valueType = 0;           // get, set: the type code of the value record handed in
    int32_t integer = 0;             // get, set of the value attribute: the integer payload
    void *pointer = nullptr;         // get, set of event and user data: the pointer payload
    int32_t result = 0;              // open's result
};

class Panels {
public:
    Panels();
    Panels(const Panels &) = delete;
    Panels &operator=(const Panels &) = delete;

    const lw::PanelServices *service() const { return &service_; }

    // The last panel made with that title, or null.
    Panel *find(std::string_view title) const;
    HostControl *control(std::string_view title, std::string_view label) const;

    // What the user does: the host stores the new state in the control, then calls its event
    // function with (control, user data) if one is set. Returns whether it called one.
    bool change(HostControl *control, int32_t value);
    bool press(HostControl *control);

    std::vector<std::unique_ptr<Panel>> panels;
    std::vector<PanelCall> calls;
    Countdown failCreate;  // create returns null
    Countdown failOpen;    // open returns 0 and shows nothing

private:
    static void *createEntry(const char *title, void *reserved);
    static lw::Control *addControlEntry(void *panel, const char *typeName, lw::ControlDesc *desc,
                                        const char *label);
    static int32_t openEntry(void *panel, int32_t flags);
    static void getEntry(lw::Control *control, int32_t attribute, lw::Value *value);
    static void setEntry(lw::Control *control, int32_t attribute, lw::Value *value);

    Panel *known(void *panel) const;

    lw::PanelServices service_;
};

}  // namespace standin
