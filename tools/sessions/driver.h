// The module and the reference model side by side: every call the host makes goes to the module
// through the binary interface and to the model, and what the host can observe (slot results,
// draw calls, the scene after Freeze Frame, saved values, the panel's calls) is compared at once.
// Used by the random sessions.
//
//   Driver d(module, check);
//   d.setPaint(0, true);
//   d.stroke(0, 0, {{100.5, 100.5}, {120.5, 130.5}});
//   d.draw(0, 0);      // records a failure in check when the module draws anything else
//   d.freeze(0);
#pragma once

#include <stdint.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "standin/draw_recorder.h"
#include "standin/module_file.h"
#include "standin/session.h"
#include "tools/sessions/check.h"
#include "tools/sessions/host_calls.h"
#include "tools/sessions/model.h"

namespace sessions {

class Driver {
public:
    // Starts a session on the module (canvas, one instance, tool and panel for it); configure
    // runs on the host before any activation. A session that does not start ends the group.
    Driver(const standin::ModuleFile &module, Checker &check,
           const std::function<void(standin::Host &)> &configure = {});
    ~Driver();
    Driver(const Driver &) = delete;
    Driver &operator=(const Driver &) = delete;

    standin::Host &host() { return session_.host; }
    standin::Session &session() { return session_; }

    struct Instance {
        void *handle;
        CanvasModel model;
        bool alive = true;
    };
    // A panel the module built, with the instance its controls are bound to.
    struct Box {
        standin::HostControl *paint;
        standin::HostControl *freeze;
        int instance;
    };

    std::vector<Instance> instances;  // by index; destroyed ones stay, not alive
    std::vector<Box> boxes;           // in the order they were built
    std::vector<int> alive() const;
    void *handle(int i) const { return instances[i].handle; }
    const CanvasModel &model(int i) const { return instances[i].model; }

    // Each returns false when it recorded a failure.
    int create();  // a new instance with a panel of its own; -1 on failure
    bool destroy(int i);
    bool copy(int to, int from);
    bool activatePanel(int i);
    bool save(int i);
    bool load(int i, const std::vector<float> &values);
    bool timeEvent(int i, int32_t code, double seconds, double framesPerSecond);
    bool describeAndFlags(int i);
    bool activateTool(int i, int32_t version);

    bool down(int i, int viewport, double x, double y);
    bool move(int i, int viewport, double x, double y);
    bool up(int i, int viewport, double x, double y);
    // Down at the first point, a move at each further one, up at the last.
    bool stroke(int i, int viewport, const std::vector<standin::WindowPoint> &points);
    bool reset(int i);
    bool smallSlots(int i, int viewport, int32_t echoValue, int32_t handleIndex);
    bool dirty(int i);

    bool change(int box, int32_t value);  // the user sets a "Paint" check box to value
    bool setPaint(int i, bool on);        // through the newest panel of instance i
    bool draw(int i, int viewport, standin::DrawMode mode = standin::DrawMode::texturePointer);
    bool freeze(int i);  // presses the newest "Freeze Frame" of instance i

    // The calls of the last draw.
    const standin::DrawRecorder *lastDraw() const { return lastDraw_.get(); }

    // Prefixed to every failure message: where in a longer run the call came from.
    std::string context;

    // When set, each call above is written down here as it is made (a call that another one
    // makes, as stroke makes down, move and up, is written down once, as itself).
    std::vector<HostCall> *recording = nullptr;

private:
    // Writes the call down while it lasts as the outermost one.
    class Noted {
    public:
        Noted(Driver &d, const HostCall &call) : d_(d) {
            if (d_.recording && d_.noting_++ == 0) d_.recording->push_back(call);
        }
        ~Noted() {
            if (d_.recording) --d_.noting_;
        }

    private:
        Driver &d_;
    };
    int noting_ = 0;

    bool fail(const std::string &what);
    int newestBox(int i) const;
    lw::ToolEvent event(int viewport, double x, double y) const;
    void forgetUnusedBlocks();

    Checker &check_;
    standin::Session session_;
    std::unique_ptr<standin::DrawRecorder> lastDraw_;
    int nextBlock_ = 0;
    std::map<int, const unsigned char *> blockTexels_;  // what each live block showed
    std::map<int, uint64_t> blockHash_;                 // its texels' hash when first hashed
};

}  // namespace sessions
