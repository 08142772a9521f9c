/*
 * Turns any byte string into three viewports and a bounded list of host calls. One Bytes cursor
 * runs through the input: readViewports takes the leading bytes, then readHostCalls takes a word
 * at a time and whatever arguments that word needs. Reads past the end give zero, so a short input
 * still decodes. The meaning of a byte depends on all the reads before it, so adding, dropping or
 * reordering a read, or a table entry, changes what stored inputs decode to.
 */
#include "fuzz/host_call_bytes.h"

#include <limits.h>
#include <math.h>
#include <string.h>

#include <limits>

#include "host/interface.h"

namespace fuzz {
namespace {

using sessions::HostCall;
using Kind = HostCall::Kind;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInfinity = std::numeric_limits<double>::infinity();

// The kinds in byte order, then the two bursts.
constexpr Kind kKinds[] = {
    Kind::down,   Kind::move,       Kind::up,     Kind::draw,     Kind::paint, Kind::reset,
    Kind::freeze, Kind::copy,       Kind::create, Kind::destroy,  Kind::save,  Kind::load,
    Kind::time,   Kind::smallSlots, Kind::dirty,  Kind::describe, Kind::panel, Kind::tool,
};
constexpr int kKindCount = sizeof kKinds / sizeof kKinds[0];
// With 18 kinds the bursts are words 18 and 19 and kWords is 20, so a byte of 38 selects taps: 38
// % 20 = 18.
constexpr int kTaps = kKindCount, kDrag = kKindCount + 1, kWords = kKindCount + 2;

// Keeps a pointer to the caller's bytes, which must outlive it. The cursor stops at size_ and does
// not go beyond.
class Bytes {
public:
    Bytes(const uint8_t *data, size_t size) : data_(data), size_(size) {}
    bool empty() const { return at_ >= size_; }
    uint8_t byte() { return at_ < size_ ? data_[at_++] : 0; }
    uint16_t u16() { return static_cast<uint16_t>(byte() | byte() << 8); }
    uint32_t u32() { return u16() | static_cast<uint32_t>(u16()) << 16; }
    // Copying the bits lets NaNs, infinities and denormals through, which a conversion from an
    // integer could not produce.
    double rawDouble() {
        uint64_t bits = u32() | static_cast<uint64_t>(u32()) << 32;
        double d;
        memcpy(&d, &bits, sizeof d);
        return d;
    }
    float rawFloat() {
        uint32_t bits = u32();
        float f;
        memcpy(&f, &bits, sizeof f);
        return f;
    }

    // A window position: mostly a pixel's centre near the views, else anything a host could send.
    double position() {
        // The selector's ranges set the odds: 176 of 256 values give a pixel centre, 32 a
        // fraction, 16 raw bits and 32 an edge value. The whole part is read before the choice, so
        // its two bytes are used up in every case.
        const uint8_t s = byte();
        const int16_t whole = static_cast<int16_t>(u16());
        if (s < 176) return whole + 0.5;
        if (s < 208) return whole + byte() / 256.0;
        if (s < 224) return rawDouble();
        // Several entries sit at the ends of the int32 range: 2147483647.5 still truncates to
        // INT_MAX, while 2147483648.0 no longer fits.
        static const double kEdges[] = {kNaN,          kInfinity,    -kInfinity,    2147483647.5,
                                        -2147483648.5, 2147483648.0, -2147483649.0, 0.0,
                                        -0.5,          1e300,        -1e300,        2.2e9,
                                        -5e9,          1e6,          -1e6,          4.9e-324};
        return kEdges[s % 16];
    }
    int32_t anyInt() {
        const uint8_t s = byte();
        // Small numbers from -64 to 63 take half of the selector values.
        if (s < 128) return s - 64;
        if (s < 224) {
            static const int32_t kEdges[] = {0, 1, -1, INT_MIN, INT_MAX, 2, 1000, 999};
            return kEdges[s % 8];
        }
        return static_cast<int32_t>(u32());
    }
    int32_t viewport() {
        const uint8_t s = byte();
        // Indices 0 to 2 match the three viewports of readViewports; 3 is the first one past them.
        if (s < 240) return s % 3;
        static const int32_t kOutside[] = {-1, 3, 100, INT_MIN};
        return kOutside[s % 4];
    }
    double anyDouble() {
        const uint8_t s = byte();
        static const double kTimes[] = {0, 0.5, 1.5, -0.5, 1e12, kNaN, kInfinity, 30, 24, -25};
        if (s < 200) return kTimes[s % 10];
        // Sixteenths from -2048 to 2047.9375, all exact in a double.
        if (s < 240) return static_cast<int16_t>(u16()) / 16.0;
        return rawDouble();
    }
    float loadValue() {
        const uint8_t s = byte();
        static const float kValues[] = {0, 1, -1, 0.5f, 2, 1e30f, -1e30f, 1e-40f};
        if (s < 128) return kValues[s % 8];
        if (s < 192) return static_cast<float>(static_cast<int8_t>(byte()));
        if (s < 224) return std::numeric_limits<float>::quiet_NaN() * (s & 1 ? -1.0f : 1.0f);
        return rawFloat();
    }

private:
    const uint8_t *data_;
    size_t size_;
    size_t at_ = 0;
};

std::vector<standin::Viewport> readViewports(Bytes &in) {
    const bool perspectiveFirst = in.byte() & 1;
    // The remainder plus one keeps both sizes at 1 or more, so only the deliberately empty
    // viewport has no area.
    const int frontWidth = in.u16() % 1900 + 1, frontHeight = in.u16() % 1200 + 1;
    const double viewHeight = 1 + in.byte() * 0.4, distance = 2 + in.byte() * 0.2;
    const int width = in.u16() % 1900 + 1, height = in.u16() % 1200 + 1;
    // A z of at least 3 keeps the eye away from its target at the origin and the line of sight off
    // the up axis.
    const standin::Vec3 eye{static_cast<int8_t>(in.byte()) / 6.0,
                            static_cast<int8_t>(in.byte()) / 6.0, 3 + in.byte() / 9.0};
    // The near plane ends at 0.95 and the far plane starts at 40, so they cannot cross.
    const double fov = 20 + in.byte() * 0.3, nearPlane = 0.1 + in.byte() / 300.0,
                 farPlane = 40 + in.byte();
    standin::Viewport front{frontWidth, frontHeight, standin::Camera::front(viewHeight, distance)};
    standin::Viewport perspective{
        width, height,
        standin::Camera::perspective(eye, {0, 0, 0}, {0, 1, 0}, fov, nearPlane, farPlane)};
    standin::Viewport empty{0, 0, standin::Camera::front(30, 10)};
    // Bursts go to viewport 0, so this swap decides which camera they meet. The empty viewport
    // stays at index 2.
    if (perspectiveFirst) return {perspective, front, empty};
    return {front, perspective, empty};
}

}  // namespace

HostCallInput readHostCalls(const uint8_t *data, size_t size) {
    Bytes in(data, size);
    HostCallInput input;
    input.viewports = readViewports(in);
    int creates = 0, panels = 0;
    std::vector<HostCall> &calls = input.calls;
    // Each turn takes at least one byte, so the loop ends even when a word adds no call.
    while (!in.empty() && calls.size() < kMaxCalls) {
        const int word = in.byte() % kWords;
        HostCall c{.kind = Kind::create};
        if (word == kTaps || word == kDrag) {
            // A burst in viewport 0 from a pixel the bytes give, on one instance.
            const int32_t instance = in.byte() % 8;
            // One byte gives 1 to 2041 steps, so a short input can reach limits that need many
            // strokes or points.
            const int count = 1 + in.byte() * 8;
            double x = static_cast<int16_t>(in.u16()) + 0.5,
                   y = static_cast<int16_t>(in.u16()) + 0.5;
            // Captures x and y by reference, so each call records the position at that moment. The
            // limit is tested here as well because a tap adds two calls per step.
            auto add = [&](Kind kind) {
                if (calls.size() < kMaxCalls)
                    calls.push_back({.kind = kind, .instance = instance, .x = x, .y = y});
            };
            if (word == kDrag) add(Kind::down);
            for (int n = 0; n < count && calls.size() < kMaxCalls; ++n) {
                if (word == kTaps) {
                    add(Kind::down);
                    add(Kind::up);
                    x += 12;
                    // Taps fill rows: from 990.5 the next x is 1002.5, which wraps to 0.5 one row
                    // lower.
                    if (x > 1000) x = 0.5, y += 12;
                } else {
                    // A step of 12 on each axis exceeds the point spacing of 10.
                    x += 12, y += 12;
                    add(Kind::move);
                }
            }
            if (word == kDrag) add(Kind::up);
            continue;
        }
        c.kind = kKinds[word];
        if (c.kind != Kind::create) c.instance = in.byte() % 8;
        switch (c.kind) {
        case Kind::down:
        case Kind::move:
        case Kind::up:
            c.viewport = in.viewport();
            c.x = in.position();
            c.y = in.position();
            break;
        case Kind::draw:
            c.viewport = in.viewport();
            c.mode = static_cast<standin::DrawMode>(in.byte() % 3);
            break;
        case Kind::paint:
            c.value2 = in.byte() % 4;
            c.value = in.anyInt();
            break;
        case Kind::copy: c.from = in.byte() % 8; break;
        case Kind::create:
            // This continue belongs to the while loop: a create over the limit is dropped, though
            // its word byte is spent.
            if (++creates > kMaxCreates) continue;
            break;
        case Kind::panel:
            if (++panels > kMaxPanels) continue;
            break;
        case Kind::load:
            // The remainder allows 0 up to and including kMaxLoadValues.
            c.loadCount = static_cast<uint8_t>(in.byte() % (sessions::kMaxLoadValues + 1));
            for (int v = 0; v < c.loadCount; ++v) c.loads[v] = in.loadValue();
            break;
        case Kind::time:
            // Three quarters of the selector values give the time event itself; the rest try other
            // event codes.
            c.value = in.byte() < 192 ? lw::kEventTimeChanged : in.anyInt();
            c.seconds = in.anyDouble();
            c.fps = in.anyDouble();
            break;
        case Kind::smallSlots:
            c.viewport = in.viewport();
            c.value = in.anyInt();
            c.value2 = in.anyInt();
            break;
        case Kind::tool: c.value = in.anyInt(); break;
        default: break;
        }
        calls.push_back(c);
    }
    return input;
}

}  // namespace fuzz
