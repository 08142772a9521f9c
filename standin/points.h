// The stand-in host's point types: a world point, a window point in pixels from the viewport's
// top-left corner, y down, and the whole pixel a stroke keeps of one.
#pragma once

#include <stdint.h>

#include <array>
#include <optional>

namespace standin {

using Vec3 = std::array<double, 3>;

struct WindowPoint {
    double x;
    double y;
};

// A stored stroke point: window pixels, as the module keeps them (each coordinate truncated
// toward zero).
struct Pixel {
    int32_t x;
    int32_t y;
    bool operator==(const Pixel &) const = default;
};

// A window coordinate truncated toward zero; none when that is no 32-bit integer (NaN, an
// infinity, or beyond the range).
inline std::optional<int32_t> pixelCoordinate(double v) {
    if (!(v > -2147483649.0 && v < 2147483648.0)) return std::nullopt;
    return static_cast<int32_t>(v);
}

// The pixel a window point falls in; none when either coordinate names no pixel.
inline std::optional<Pixel> pixelAt(double x, double y) {
    const std::optional<int32_t> px = pixelCoordinate(x), py = pixelCoordinate(y);
    if (!px || !py) return std::nullopt;
    return Pixel{*px, *py};
}

}  // namespace standin
