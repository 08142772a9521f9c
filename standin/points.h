// The stand-in host's point types: a world point, and a window point in pixels from the
// viewport's top-left corner, y down.
#pragma once

#include <array>

namespace standin {

using Vec3 = std::array<double, 3>;

struct WindowPoint {
    double x;
    double y;
};

}  // namespace standin
