/*
 * Builds the OBJ text in one pass over the scene, each object's points before its polygons, while
 * a running base turns indices local to an object into indices of the whole file.
 */
#include "tools/dravel-host/engine/obj.h"

#include <charconv>

namespace host_tool {
namespace {

constexpr int kRoundTripDigits = 17;

// %.17g, spelt the same by every C library.
void appendNumber(std::string *out, double value) {
    char text[40];
    auto result = std::to_chars(text, text + sizeof text, value, std::chars_format::general,
                                kRoundTripDigits);
    out->append(text, result.ptr);
}

}  // namespace

std::string writeObj(const standin::Scene &scene) {
    std::string out = "# kesmo_Dravel scene, written by dravel-host\n";
    size_t base = 1;
    for (const standin::SceneObject &object : scene.objects) {
        out += "o " + object.name + "\n";
        for (const standin::Vec3 &p : object.points) {
            out += "v";
            for (double coordinate : p) {
                out += ' ';
                appendNumber(&out, coordinate);
            }
            out += '\n';
        }
        for (const standin::Polygon &polygon : object.polygons) {
            const size_t n = polygon.points.size();
            if (n == 0) continue;
            out += n == 1 ? "p" : n == 2 ? "l" : "f";
            for (int index : polygon.points) out.append(" ").append(std::to_string(base + index));
            out += '\n';
        }
        // Raised only once this object's polygons are written: after a first object of 4 points,
        // index 0 of the second is written as 5 + 0 = 5.
        base += object.points.size();
    }
    return out;
}

}  // namespace host_tool
