// A picture of one redraw: the draw slot's calls, as the stand-in host recorded them, painted
// over a plain viewport background the size of the viewport. World-space positions are
// projected through the viewport's camera; the status text uses a small built-in font; the
// textured quad samples the module's texture and blends it by its alpha, tinted by the current
// colour; stroke points are dots and lines two pixels wide. Depth is not tested: the overlay
// lies over the scene, in call order.
#pragma once

#include <stdint.h>

#include <memory>
#include <string>
#include <vector>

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

// A box of pixels of a picture, for what changed between two pictures of one viewport.
struct Rect {
    int x = 0, y = 0, width = 0, height = 0;
    bool empty() const { return width <= 0 || height <= 0; }
};

// The colour the host draws in until the module sets one: the frame and the status text show in
// it. The background is a plain dark grey.
constexpr float kHostColour[4] = {1.0f, 0.8f, 0.25f, 1.0f};
constexpr uint8_t kBackground[4] = {58, 60, 64, 255};
// The scene's own geometry (what Freeze Frame made), drawn under the overlay as the host would
// show the objects in the viewport.
constexpr float kSceneColour[4] = {0.35f, 0.8f, 1.0f, 1.0f};

// Textures must have been recorded with DrawMode::copyTexels: the module's pointer is valid
// only during its call. The scene's polygons, if given, are drawn first, through the camera.
Image render(const std::vector<standin::DrawCall> &calls, const standin::Viewport &viewport,
             const std::vector<standin::SceneObject> &scene = {});

// The draw slot's calls painted as they come, for a canvas too big to keep call by call (a full
// one draws a million segments): the same picture as render() of the same calls. The texture is
// read during its call, as the host may.
class PaintCache;

class Painter {
public:
    // With a cache, the picture starts from the one the cache holds when this draw's calls begin
    // with all of that one's (as after a pointer move, which adds a segment at the end), for the
    // same viewport, camera and scene; the cache then holds this picture. The pixels are the same
    // either way.
    Painter(int32_t viewportNumber, const standin::Viewport &viewport,
            const std::vector<standin::SceneObject> &scene = {}, PaintCache *cache = nullptr);
    ~Painter();
    Painter(const Painter &) = delete;
    Painter &operator=(const Painter &) = delete;

    // What the host hands to the draw slot; its context is this painter.
    const lw::DrawAccess *access() const { return &access_; }
    // Points drawn in window pixels: the overlay draws one at the start of each stroke it shows.
    int strokes() const { return strokes_; }
    Image take();

private:
    struct Raster;
    static void play(void *ctx, const standin::DrawCall &call);
    // Paints from the start: the scene, then the cached calls this draw has matched so far.
    void catchUp();

    standin::Viewport viewport_;
    const std::vector<standin::SceneObject> &scene_;
    std::unique_ptr<Raster> raster_;
    lw::DrawAccess access_;
    int strokes_ = 0;
    PaintCache *cache_;
    bool matching_ = false;  // every call so far equals the cached one at its place, unpainted
    size_t matched_ = 0;
    std::unique_ptr<PaintCache> next_;  // what this draw leaves in the cache
};

// A viewport's last picture and the calls it was painted from (up to kMaxCalls of them).
class PaintCache {
public:
    static constexpr size_t kMaxCalls = 1u << 20;  // a full canvas: 64 MiB
    PaintCache();
    ~PaintCache();

private:
    friend class Painter;
    struct State;
    std::unique_ptr<State> state_;
};

// The picture as a PNG file's bytes, small (stb's compressor at its own level).
std::string encodePng(const Image &image);
// The same picture in a few milliseconds, several times larger: for the live page, which asks for
// one at every pointer move and throws it away (png_fast.cpp).
std::string encodePngFast(const Image &image);

}  // namespace host_tool
