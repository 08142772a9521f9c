// A picture of one redraw: the draw slot's calls, as the stand-in host recorded them, painted
// over a plain viewport background the size of the viewport. World-space positions are
// projected through the viewport's camera; the status text uses a small built-in font; the
// textured quad samples the module's texture and blends it by its alpha, tinted by the current
// colour; stroke points are dots and lines two pixels wide. Depth is not tested: the overlay
// lies over the scene, which lies over the ground grid, in call order.
#pragma once

#include <stdint.h>

#include <memory>
#include <string>
#include <vector>

#include "standin/draw_reader.h"
#include "standin/draw_recorder.h"
#include "standin/scene.h"
#include "standin/viewports.h"

namespace host_tool {

struct Image {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> rgba;  // row after row from the top, four bytes a pixel

    const uint8_t *at(int x, int y) const { return &rgba[(size_t(y) * width + x) * 4]; }
};

// The colour the host draws in until the module sets one: the frame and the status text show in
// it. The background is a plain dark grey.
constexpr float kHostColour[4] = {1.0f, 0.8f, 0.25f, 1.0f};
constexpr uint8_t kBackground[4] = {58, 60, 64, 255};
// The scene's own geometry (what Freeze Frame made), drawn under the overlay as the host would
// show the objects in the viewport.
constexpr float kSceneColour[4] = {0.35f, 0.8f, 1.0f, 1.0f};

// A box of a picture's pixels, from its top-left corner.
struct Rect {
    int x = 0, y = 0, width = 0, height = 0;
    bool empty() const { return width <= 0 || height <= 0; }
    bool operator==(const Rect &) const = default;
};
// The least box that holds both.
Rect unite(const Rect &a, const Rect &b);

// The definition of a picture: every call painted the plain way, each line a dot every half
// pixel. The PictureReader's fast paths (its cache and its marks, opaque ink gathered a bit a
// pixel, the strokes' ink kept from one picture to the next, the scene projected once a point)
// are held to it pixel for pixel by the tests. Textures must have been recorded with
// DrawMode::copyTexels: the module's pointer is valid only during its call. Over the background lie
// the ground grid (below), then the scene's polygons, through the camera, then the calls.
Image render(const std::vector<standin::DrawCall> &calls, const standin::Viewport &viewport,
             const std::vector<standin::SceneObject> &scene = {});

// The ground grid, the world axes and the origin that every picture shows behind the scene and
// the module's calls, as a modeller shows them: in a perspective view on the ground (y = 0), a
// line every unit out to 10 each way; in an orthographic view across the world plane that faces
// the camera, at a power of ten chosen for the zoom (fine lines closer than 4 pixels left out).
// Every fifth line is brighter; each axis keeps its colour in every view. Quiet colours, none of
// them white, so that the module's white strokes and its yellow frame stay on top.
constexpr uint8_t kGridFine[4] = {70, 73, 79, 255};
constexpr uint8_t kGridMajor[4] = {89, 93, 101, 255};
constexpr uint8_t kGridAxisX[4] = {170, 74, 74, 255};
constexpr uint8_t kGridAxisY[4] = {92, 158, 86, 255};
constexpr uint8_t kGridAxisZ[4] = {80, 112, 184, 255};
constexpr uint8_t kGridOrigin[4] = {176, 176, 182, 255};

// A viewport's last picture and the calls it was painted from (up to room of them: beyond that a
// draw is painted from the start each time). With them, for an undo, the picture as it stood
// before each of the last few strokes began (a point in window pixels), for the same size, camera
// and scene: up to kMaxMarks of them, and no more than kMaxMarkBytes of pixels in all (a
// picture of 800 x 600 is 1.9 MB, and each mark holds its ink too, about a twentieth of that).
// And the ink of the strokes' last run (render.cpp), for a picture painted afresh at the same
// size: about 3 MB on a full canvas; and the scene's edges and its points in window pixels, 24
// bytes a point of a frozen canvas (24 MB for a full one).
class PaintCache {
public:
    static constexpr size_t kMaxCalls = 1u << 20;  // a full canvas's 999,000 and more
    static constexpr size_t kMaxMarks = 8;
    static constexpr size_t kMaxMarkBytes = size_t(64) << 20;
    explicit PaintCache(size_t room = kMaxCalls);
    ~PaintCache();

    // How many strokes the next draw is expected to show, for a draw painted afresh with no draw
    // before it to tell: the last few of them are marked as they are painted, so that an undo
    // right after a picture is first made takes a mark too. A wrong figure marks other strokes,
    // never a wrong picture.
    void expectStrokes(int strokes);

private:
    friend class PictureReader;
    struct State;
    std::unique_ptr<State> state_;
};

// The draw slot's calls painted as they come, for a canvas too big to keep call by call (a full
// one draws a million segments): the same picture as render() of the same calls. The texture is
// read during its call, as the host may.
class PictureReader : public standin::CallReader<PictureReader> {
public:
    // With a cache, the draw's calls are compared with those the cache's picture was painted
    // from as they arrive, for the same viewport size, camera and scene: the calls they share
    // are not painted again, and the picture changes only where the calls past them paint (as
    // after a pointer move, which adds a segment at the end). Calls that differ before the end
    // of the cached ones, or end before it, start from the cache's mark where they part (as
    // after an undo, which takes the last stroke away), or else paint the picture from the
    // start. The pixels are the same either way.
    // sceneKey, when not 0, names the scene's content in place of a key folded from every point
    // and polygon of it: the caller's word that a scene of another key is another scene.
    PictureReader(int32_t viewportNumber, const standin::Viewport &viewport,
                  const std::vector<standin::SceneObject> &scene = {}, PaintCache *cache = nullptr,
                  uint64_t sceneKey = 0);
    ~PictureReader();
    PictureReader(const PictureReader &) = delete;
    PictureReader &operator=(const PictureReader &) = delete;

    // Points drawn in window pixels: the overlay draws one at the start of each stroke it shows.
    int strokes() const { return strokes_; }
    // Once the draw slot has returned: the picture. The cache holds it (without one, this
    // reader) until the next reader on that cache is made. changed, if given, receives the
    // box of every pixel that may differ from the cache's previous picture: the box of what was
    // painted past the calls they share (and, from a mark, of what was painted after it), empty
    // when nothing was; the whole picture when it was painted from the start (the first picture,
    // a new size, camera or scene, calls that differ before the end of the cached ones, not at a
    // mark).
    const Image &picture(Rect *changed = nullptr);

private:
    friend class standin::DrawReader<PictureReader>;
    friend class standin::CallReader<PictureReader>;

    // The two calls a full canvas makes a million of: compared in place while they match, and
    // painted (with the record) out of line.
    void point(const double p[3], int32_t system);
    void line(const double a[3], const double b[3], int32_t system);
    [[gnu::noinline]] void paintPoint(const double p[3], int32_t system);
    [[gnu::noinline]] void paintLine(const double a[3], const double b[3], int32_t system);
    // The calls so far differ from the cached ones here: the record keeps the ones before, and
    // the picture is painted from the start unless it holds all of them.
    void diverge();
    // The record takes one more call, up to the cache's room.
    bool keeps();

    // The closing run of a draw painted from the start (PaintCache::State::run): true when
    // this point (a null) or line is the cached run's next call, and left to its ink.
    bool takenFromRun(const double *a, const double b[3], int32_t system);
    // The run's calls taken so far painted after all: the draw goes another way.
    void stopTaking();
    void leaveRun();
    void keepRun();
    // Marks the picture as it stands, before this stroke's first point.
    void mark();
    // Back to the mark at the cursor, if there is one.
    bool restoreMark();

    // The other calls, kept whole (a texture with a copy of its texels): each compared with the
    // record's next, else painted.
    void other(standin::DrawCall &&call);
    bool matchesOther(const standin::DrawCall &call);
    void playOther(standin::DrawCall call);

    standin::Viewport viewport_;
    const std::vector<standin::SceneObject> &scene_;
    std::unique_ptr<PaintCache> own_;  // without a cache given
    PaintCache::State *state_;         // the cache's, or own_'s
    int strokes_ = 0;
    bool matching_ = false;   // every call so far equals the cached one at its place, unpainted
    bool fresh_ = false;      // painted from the start
    bool fromStart_ = false;  // ... every call as it came (the run's place is kept in the cache)
    Rect drawBox_;            // painted before a mark was taken back
};

// The picture as a PNG file's bytes, small (stb's compressor at its own level).
std::string encodePng(const Image &image);
// The same picture in a few milliseconds, several times larger: for the live page, which asks for
// one at every pointer move and throws it away (png_fast.cpp).
std::string encodePngFast(const Image &image);

}  // namespace host_tool
