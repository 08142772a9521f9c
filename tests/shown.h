// What the host can see of a canvas's strokes in one draw: the point and the lines in window
// coordinates that follow the textured quad. Shared by the lifecycle, fault and hostile-input
// tests, which judge a canvas by what it draws.
#pragma once

#include <stdint.h>

#include <cmath>
#include <ostream>
#include <vector>

#include "host/interface.h"
#include "standin/basics.h"
#include "standin/draw_recorder.h"

namespace shown {

struct Pixel {
    int32_t x;
    int32_t y;
    bool operator==(const Pixel &) const = default;
};
using Stroke = std::vector<Pixel>;

inline void PrintTo(const Pixel &p, std::ostream *os) { *os << "(" << p.x << ", " << p.y << ")"; }

// Window points as the module stores them: truncated toward zero.
inline Stroke pixels(const std::vector<standin::WindowPoint> &points) {
    Stroke stroke;
    for (const standin::WindowPoint &p : points)
        stroke.push_back({static_cast<int32_t>(std::trunc(p.x)), static_cast<int32_t>(std::trunc(p.y))});
    return stroke;
}

// A point call starts a stroke; each window line after it adds its far end. Frame lines are in
// world coordinates and are skipped.
inline std::vector<Stroke> strokes(const standin::DrawRecorder &drawn) {
    using Op = standin::DrawCall::Op;
    std::vector<Stroke> found;
    for (const standin::DrawCall &call : drawn.calls) {
        if (call.system != lw::kSystemWindow) continue;
        const Pixel end = {static_cast<int32_t>(call.p[call.op == Op::line ? 1 : 0][0]),
                           static_cast<int32_t>(call.p[call.op == Op::line ? 1 : 0][1])};
        if (call.op == Op::point) found.push_back({end});
        else if (call.op == Op::line && !found.empty()) found.back().push_back(end);
    }
    return found;
}

// The texture the draw handed over, or null.
inline const unsigned char *texture(const standin::DrawRecorder &drawn) {
    for (const standin::DrawCall &call : drawn.calls)
        if (call.op == standin::DrawCall::Op::setTexture) return call.texels;
    return nullptr;
}

}  // namespace shown
