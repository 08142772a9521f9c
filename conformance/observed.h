// What the host can see of a canvas, in forms that compare with a readable difference: the draw
// slot's calls as text lines, the saved values, the status line. Shared by the check groups of
// the canvas, its layer event, the tool's small slots and the panel, which all judge the canvas
// by what it draws and saves, never by its fields.
#pragma once

#include <stdint.h>
#include <stdio.h>

#include <memory>
#include <string>
#include <vector>

#include "standin/draw_recorder.h"
#include "standin/servers.h"
#include "standin/session.h"
#include "standin/streams.h"

namespace conformance {

std::string pointText(const standin::Vec3 &p);

// One line per drawing call, every argument the host receives, texture by pointer and hash.
std::vector<std::string> drawnLines(const std::vector<standin::DrawCall> &calls);
std::vector<std::string> drawnLines(const standin::DrawRecorder &drawn);

// The calls that show strokes: points and lines in window coordinates. The frame's lines are in
// world coordinates and are left out.
std::vector<std::string> strokeLines(const standin::DrawRecorder &drawn);

// The text of the status line, or "(none)" when nothing or more than one text was drawn.
std::string statusLine(const standin::DrawRecorder &drawn);

const unsigned char *texturePointer(const standin::DrawRecorder &drawn);

// The hash the host records for a texture of all-zero texels: what a new bitmap block shows.
uint64_t zeroTextureHash();

// What one save hands the host: the values of every write, in order, and the counts written.
struct Saved {
    std::vector<int32_t> counts;
    std::vector<float> values;
};

Saved save(standin::HandlerServer &handler, void *instance, const char **result = nullptr);

// Draws the given instance in viewport 0 through the session's tool, as the host hands the tool
// the instance of the item it works on.
std::unique_ptr<standin::DrawRecorder> drawOf(standin::Session &s, void *instance);

// A canvas instance the host made, ended with destroy when the check is done with it.
class OwnedInstance {
public:
    explicit OwnedInstance(standin::HandlerServer &handler)
        : handler_(handler), instance_(handler.create()) {}
    ~OwnedInstance() {
        if (instance_) handler_.destroy(instance_);
    }
    OwnedInstance(const OwnedInstance &) = delete;
    OwnedInstance &operator=(const OwnedInstance &) = delete;

    void *get() const { return instance_; }
    // The host has ended it by other means (a check of destroy itself).
    void *release() {
        void *instance = instance_;
        instance_ = nullptr;
        return instance;
    }

private:
    standin::HandlerServer &handler_;
    void *instance_;
};

}  // namespace conformance
