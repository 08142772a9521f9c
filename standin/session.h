// One round of kesmo_Dravel in the stand-in host, for tests that want the whole path in a few
// lines: load the module, activate the canvas, create an instance, activate the tool and the
// panel for it, tick "Paint", draw strokes, draw the overlay, press "Freeze Frame", read the
// scene. Used by the integration tests, dravel-host's replay and the benchmarks.
//
//   standin::Session s(path);
//   ASSERT_TRUE(s.start()) << s.status().text();
//   s.setPaint(true);
//   s.stroke(0, {{100, 100}, {120, 130}, {140, 160}});
//   auto overlay = s.draw(0);
//   s.pressFreeze();
//   const standin::SceneObject *object = s.host.scene.find("dravelObj_0");
#pragma once

#include <stdint.h>

#include <memory>
#include <string>
#include <vector>

#include "module/names.h"
#include "standin/draw_recorder.h"
#include "standin/host.h"
#include "standin/module_file.h"
#include "standin/servers.h"

namespace standin {

// The command lines one press of "Freeze Frame" runs: the null object, then the helper once a
// stroke.
inline const std::string kAddNullLine =
    std::string(lw::kAddNullCommand) + " " + dravel::kObjectName;
inline const std::string kHelperLine = std::string(lw::kModCommandPrefix) + dravel::kHelperName;

class Session {
public:
    // Loads the module afresh; the library goes when the session does (unless shared elsewhere).
    explicit Session(const std::string &modulePath);
    // Uses a load that outlives the session, e.g. sharedModule(path).
    explicit Session(const ModuleFile &module);
    // Destroys the instance.
    ~Session();
    Session(const Session &) = delete;
    Session &operator=(const Session &) = delete;

    // Activates the canvas, creates an instance, activates the tool and the panel for it. Knobs
    // set on host before this take effect for these activations.
    bool start();
    const Status &status() const { return status_; }
    const ModuleFile &module() const { return *module_; }

    // The user's side, through the panel built last and the tool's pointer slots.
    bool setPaint(bool on);  // false when there is no "Paint" control
    bool pressFreeze();      // false when there is no "Freeze Frame" control
    // Pointer down at the first point, a move for each further one, up at the last; returns what
    // down returned.
    int32_t stroke(int viewport, const std::vector<WindowPoint> &points);
    // One call of the draw slot for the viewport.
    std::unique_ptr<DrawRecorder> draw(int viewport, DrawMode mode = DrawMode::hashTexels);

private:
    std::unique_ptr<ModuleFile> owned_;
    const ModuleFile *module_;
    Status status_;

public:
    Host host;
    HandlerServer handler;
    ToolServer tool;
    InterfaceServer panel;
    void *instance = nullptr;
};

}  // namespace standin
