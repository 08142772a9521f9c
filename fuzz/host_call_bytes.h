// The host-call fuzz target's input: bytes read as the viewports of a session and a run of host
// calls in the random sessions' vocabulary (tools/sessions/host_calls.h). Every byte string is a
// session: a field the bytes run out before is zero, so a mutation never wastes an input.
//
//   byte 0            which view comes first, where Freeze Frame unprojects: front or perspective
//   bytes 1..16       the front and perspective views: sizes, the front view's height and distance,
//                     the perspective eye, field of view, near and far planes
//   then, per call    a kind byte, and the fields that kind takes: instance, viewport, positions
//                     (a window pixel's centre, a point between pixels, any double, or one of
//                     the edges: NaN, the infinities, the ends of the 32-bit range), whole
//                     numbers (small, an edge, or any 32 bits), load values
//
// Two kinds are bursts the fuzzer could not spell call by call: taps (a down and an up at spots a
// spacing apart) toward the stroke table's end, and a drag of diagonal moves toward a stroke's.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <vector>

#include "standin/viewports.h"
#include "tools/sessions/host_calls.h"

namespace fuzz {

constexpr size_t kMaxCalls = 8192;  // per input, bursts included
constexpr int kMaxCreates = 6;      // new instances per input
constexpr int kMaxPanels = 40;      // panel activations per input
constexpr int kMaxBurst = 255 * 8;  // taps or moves of one burst

struct HostCallInput {
    std::vector<standin::Viewport> viewports;
    std::vector<sessions::HostCall> calls;
};

HostCallInput readHostCalls(const uint8_t *data, size_t size);

}  // namespace fuzz
