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

inline std::string pointText(const standin::Vec3 &p) {
    char text[96];
    snprintf(text, sizeof text, "(%.17g, %.17g, %.17g)", p[0], p[1], p[2]);
    return text;
}

// One line per drawing call, every argument the host receives, texture by pointer and hash.
inline std::vector<std::string> drawnLines(const std::vector<standin::DrawCall> &calls) {
    using Op = standin::DrawCall::Op;
    std::vector<std::string> lines;
    for (const standin::DrawCall &c : calls) {
        char text[160];
        std::string line;
        switch (c.op) {
        case Op::point:
            line = "point " + pointText(c.p[0]);
            break;
        case Op::line:
            line = "line " + pointText(c.p[0]) + " " + pointText(c.p[1]);
            break;
        case Op::text:
            snprintf(text, sizeof text, " justify %d", c.justify);
            line = "text \"" + c.text + "\" at " + pointText(c.p[0]) + text;
            break;
        case Op::setColor:
            snprintf(text, sizeof text, "colour %.9g %.9g %.9g %.9g", c.rgba[0], c.rgba[1],
                     c.rgba[2], c.rgba[3]);
            line = text;
            break;
        case Op::setTexture:
            snprintf(text, sizeof text, "texture %d at %p hash %016llx", c.size,
                     static_cast<const void *>(c.texels),
                     static_cast<unsigned long long>(c.texelHash));
            line = text;
            break;
        case Op::setUVs:
            snprintf(text, sizeof text, "uvs (%g, %g) (%g, %g) (%g, %g) (%g, %g)", c.uv[0][0],
                     c.uv[0][1], c.uv[1][0], c.uv[1][1], c.uv[2][0], c.uv[2][1], c.uv[3][0],
                     c.uv[3][1]);
            line = text;
            break;
        case Op::quad:
            line = "quad " + pointText(c.p[0]) + " " + pointText(c.p[1]) + " " +
                   pointText(c.p[2]) + " " + pointText(c.p[3]);
            break;
        }
        if (c.op != Op::setColor && c.op != Op::setTexture && c.op != Op::setUVs) {
            snprintf(text, sizeof text, " system %d", c.system);
            line += text;
        }
        lines.push_back(line);
    }
    return lines;
}

inline std::vector<std::string> drawnLines(const standin::DrawRecorder &drawn) {
    return drawnLines(drawn.calls);
}

// The calls that show strokes: points and lines in window coordinates. The frame's lines are in
// world coordinates and are left out.
inline std::vector<std::string> strokeLines(const standin::DrawRecorder &drawn) {
    using Op = standin::DrawCall::Op;
    std::vector<standin::DrawCall> strokes;
    for (const standin::DrawCall &c : drawn.calls)
        if ((c.op == Op::point || c.op == Op::line) && c.system == lw::kSystemWindow)
            strokes.push_back(c);
    return drawnLines(strokes);
}

// The text of the status line, or "(none)" when nothing or more than one text was drawn.
inline std::string statusLine(const standin::DrawRecorder &drawn) {
    auto texts = drawn.of(standin::DrawCall::Op::text);
    return texts.size() == 1 ? texts[0]->text : "(none)";
}

inline const unsigned char *texturePointer(const standin::DrawRecorder &drawn) {
    auto textures = drawn.of(standin::DrawCall::Op::setTexture);
    return textures.size() == 1 ? textures[0]->texels : nullptr;
}

// The hash the host records for a texture of all-zero texels: what a new bitmap block shows.
inline uint64_t zeroTextureHash() {
    static const uint64_t hash = [] {
        std::vector<unsigned char> zeros(512 * 512 * 4, 0);
        return standin::hashTexels(zeros.data(), zeros.size());
    }();
    return hash;
}

// What one save hands the host: the values of every write, in order, and the counts written.
struct Saved {
    std::vector<int32_t> counts;
    std::vector<float> values;
};

inline Saved save(standin::HandlerServer &handler, void *instance, const char **result = nullptr) {
    standin::SaveSink sink;
    const char *error = handler.save(instance, sink);
    if (result) *result = error;
    Saved saved;
    for (const auto &write : sink.writes) {
        saved.counts.push_back(write.count);
        saved.values.insert(saved.values.end(), write.values.begin(), write.values.end());
    }
    return saved;
}

// Draws the given instance in viewport 0 through the session's tool, as the host hands the tool
// the instance of the item it works on.
inline std::unique_ptr<standin::DrawRecorder> drawOf(standin::Session &s, void *instance) {
    void *was = s.tool.local.instance;
    s.tool.local.instance = instance;
    auto drawn = s.draw(0);
    s.tool.local.instance = was;
    return drawn;
}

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
