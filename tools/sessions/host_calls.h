// The host calls of a random session as a list of plain records: the driver writes down each
// call as it makes it, so that a failing session can be played again call for call, cut down to
// the few calls that still fail the same check, and written as a session file that
// `dravel-host run` replays against the module and the reference model.
//
// A call names its instance by the driver's index (the order in which create made them), and a
// "Paint" box by its instance and its place among that instance's panels. Played from a
// shortened list, a call whose instance does not exist, or no longer lives, is left out, and a
// box of a panel that was not built is the instance's newest one.
#pragma once

#include <stdint.h>

#include <functional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "standin/draw_recorder.h"
#include "standin/module_file.h"
#include "standin/viewports.h"

namespace sessions {

class Driver;

constexpr int kMaxLoadValues = 8;  // floats a load stream in a recorded call can give

struct HostCall {
    enum class Kind : uint8_t {
        down,
        move,
        up,
        draw,
        paint,  // a "Paint" check box of the instance (its panel value2, from 0) set to value
        reset,
        freeze,
        copy,  // instance from into instance (to)
        create,
        destroy,
        save,
        load,
        time,        // a canvas event: code value, at seconds, rate fps
        smallSlots,  // done, help, count, handle index value2, echo value, dirty
        dirty,
        describe,  // describe and flags
        panel,     // a panel activation for the instance
        tool,      // a tool activation with version value
    };
    Kind kind;
    standin::DrawMode mode = standin::DrawMode::texturePointer;  // draw
    uint8_t loadCount = 0;                                       // load
    int32_t instance = 0;  // the instance; for copy, the one copied into
    int32_t viewport = 0;
    int32_t from = 0;  // copy
    int32_t value = 0;
    int32_t value2 = 0;
    double x = 0, y = 0;          // down, move, up: the event's window position
    double seconds = 0, fps = 0;  // time
    float loads[kMaxLoadValues] = {};
};

// What the check words of a failure say with its numbers left out: two failures of one check
// in different places of a session read alike.
std::string checkOf(const std::string &failure);

// The calls played through a driver, from a new session on the module with these viewports.
struct Played {
    bool failed = false;
    size_t failedAt = 0;  // the call after which the first failure was recorded
    std::string failure;  // its message
    size_t skipped = 0;   // calls left out: their instance or panel was not there
};
// before, if given, hears the index of each call as it is about to be made.
Played play(const standin::ModuleFile &module, const std::vector<standin::Viewport> &viewports,
            const std::vector<HostCall> &calls, const std::function<void(size_t)> &before = {});

// Makes one call through the driver; false when it was left out.
bool apply(Driver &driver, const HostCall &call);

// A failure session: the viewports, the calls as steps ("do" names the kind), and the failure
// it was saved with. Non-finite numbers are written as the strings "nan", "inf" and "-inf".
nlohmann::json failureSession(const std::vector<standin::Viewport> &viewports,
                              const std::vector<HostCall> &calls, const std::string &failure,
                              const std::string &description);

// Reads one back; a std::runtime_error names the place ("steps[3]: ...") of a wrong value.
struct FailureSession {
    std::vector<standin::Viewport> viewports;
    std::vector<HostCall> calls;
    std::string failure;  // "" when the file names none
};
FailureSession readFailureSession(const nlohmann::json &document);
// The "do" word of a kind, as failure sessions write it.
const char *kindName(HostCall::Kind kind);

}  // namespace sessions
