// Painting through the stand-in host: a started session with "Paint" ticked, pointer events at
// window points, and what the host can read back of the strokes (the overlay's stroke calls, the
// mesh that Freeze Frame builds). Shared by the check groups of stroke capture, the overlay,
// Freeze Frame, the helper command and the whole session.
#pragma once

#include <stdint.h>

#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "conformance/conformance.h"
#include "host/interface.h"
#include "module/names.h"
#include "standin/draw_recorder.h"
#include "standin/host.h"
#include "standin/scene.h"
#include "standin/session.h"

namespace standin {
// How a failing check prints a pixel (found beside the type, where the test framework looks).
inline void PrintTo(const Pixel &p, std::ostream *os) { *os << "(" << p.x << ", " << p.y << ")"; }
}  // namespace standin

namespace conformance {

// What a press of "Freeze Frame" makes, in the module's words (pinned in words_checks.cpp).
inline const std::string &kNullLine = standin::kAddNullLine;
using dravel::kObjectName;
using dravel::kStrokeDepth;
using standin::kHelperLine;

using standin::Pixel;
using Stroke = std::vector<Pixel>;

// A viewport service that hands the module the event's world x and y as the window point, as
// they are, and unprojects (x, y, depth) to the world point (x, y, depth): lets a check put any
// window point under the pointer, NaN and infinities included. One viewport, kIdentitySize square.
constexpr int32_t kIdentitySize = 100;
lw::ViewportInfo *identityViewports();

struct PainterOptions {
    bool paint = true;               // tick "Paint" once the panel is up
    bool identityViewports = false;  // serve identityViewports() in place of the host's own
    std::function<void(standin::Host &)> configure{};  // knobs, before the servers activate
};

// One started session on the module under test, with the helpers the checks paint through.
class Painter {
public:
    explicit Painter(PainterOptions options = {});

    bool ok() const { return ok_; }  // the servers activated and "Paint" was set as asked
    std::string status() const { return ok_ ? "ok" : session.status().text(); }
    standin::Host &host() { return session.host; }

    // A pointer event at a window point of the viewport.
    lw::ToolEvent at(double x, double y, int viewport = 0) const;
    int32_t down(double x, double y, int viewport = 0);
    void move(double x, double y, int viewport = 0);
    void up(int viewport = 0);
    // Press at the first point, drag through the rest, release; what the press returned.
    int32_t stroke(const std::vector<standin::WindowPoint> &points, int viewport = 0);
    int32_t reset();

    // One call of the draw slot, and the strokes it showed.
    std::vector<Stroke> shown(int viewport = 0);
    void freeze();           // presses "Freeze Frame"
    int helperRuns() const;  // helper lines the host has run so far

    standin::Session session;

private:
    bool identity_;
    bool ok_ = false;
};

// The fixture of a group whose checks paint through one Painter with the default options
// (`class Strokes : public PaintingSession {};`, then TEST_F): made before the check, which ends
// there if it did not start. A check that paints otherwise makes a Painter of its own.
class PaintingSession : public testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(p.ok()) << p.status(); }
    Painter p;
};

// The strokes among a draw's calls: each a point, then a line from it to each next point, all in
// window coordinates at depth 0.5. A call that breaks that shape is a failure of the check.
std::vector<Stroke> strokesIn(const standin::DrawRecorder &drawn);

// Stored pixels of window points (stroke points are truncated toward zero).
Stroke pixelsOf(const std::vector<standin::WindowPoint> &points);

// Checks that object holds what Freeze Frame makes of strokes: each stored pixel unprojected in
// the host's viewport 0 at depth 0.5, stroke after stroke, and a two-point polygon from each
// point to the next within a stroke, none across strokes.
void expectMesh(const standin::SceneObject *object, const std::vector<Stroke> &strokes,
                const standin::Host &host);

}  // namespace conformance
