// The pictures' fast path held to the reference renderer: a PictureReader on a cache, drawn through
// the draw access as the module draws, gives render()'s pixels of the same calls after every kind
// of change, and the box it reports holds every pixel that changed. And the ground grid behind the
// calls in every kind of view.
#include <gtest/gtest.h>

#include <math.h>

#include <string.h>

#include <algorithm>
#include <array>
#include <functional>
#include <string>
#include <vector>

#include "standin/draw_recorder.h"
#include "tools/dravel-host/engine/replay.h"
#include "tools/dravel-host/picture/raster.h"
#include "tools/dravel-host/picture/render.h"

namespace host_tool {
namespace {

using standin::DrawCall;
using Calls = std::vector<DrawCall>;

DrawCall call(DrawCall::Op op) { return {.op = op, .viewport = 0, .context = nullptr}; }

// Hands the calls to the access's operations in order, as a draw slot does.
void drawThrough(const lw::DrawAccess *access, const Calls &calls) {
    void *ctx = access->context;
    for (const DrawCall &c : calls) {
        const double *p[4] = {c.p[0].data(), c.p[1].data(), c.p[2].data(), c.p[3].data()};
        switch (c.op) {
        case DrawCall::Op::point: access->point(ctx, p[0], c.system); break;
        case DrawCall::Op::line: access->line(ctx, p[0], p[1], c.system); break;
        case DrawCall::Op::text:
            access->text(ctx, p[0], c.text.c_str(), c.justify, c.system);
            break;
        case DrawCall::Op::setColor: access->setColor(ctx, c.rgba.data()); break;
        case DrawCall::Op::setTexture: access->setTexture(ctx, c.size, c.texelCopy.data()); break;
        case DrawCall::Op::setUVs: {
            double uv[4][2];
            for (int k = 0; k < 4; ++k) uv[k][0] = c.uv[k][0], uv[k][1] = c.uv[k][1];
            access->setUVs(ctx, uv);
            break;
        }
        case DrawCall::Op::quad: access->quad(ctx, p[0], p[1], p[2], p[3], c.system); break;
        }
    }
}

DrawCall windowPoint(double x, double y) {
    DrawCall c = call(DrawCall::Op::point);
    c.p[0] = {x, y, 0.5};
    c.system = lw::kSystemWindow;
    return c;
}

DrawCall segment(standin::Vec3 a, standin::Vec3 b, int32_t system = lw::kSystemWindow) {
    DrawCall c = call(DrawCall::Op::line);
    c.p[0] = a;
    c.p[1] = b;
    c.system = system;
    return c;
}

// What the module's overlay draws before its strokes: a frame in world space, the status text,
// white, a texture with a few opaque texels over the whole viewport.
Calls overlay(const standin::Viewport &view, uint8_t texel = 200) {
    Calls calls;
    const double x = view.camera.viewHeight * view.width / view.height / 2 - 1;
    const double y = view.camera.viewHeight / 2 - 1;
    calls.push_back(segment({-x, y, 8}, {x, y, 8}, lw::kSystemWorld));
    calls.push_back(segment({x, y, 8}, {x, -y, 8}, lw::kSystemWorld));
    DrawCall text = call(DrawCall::Op::text);
    text.p[0] = {10, 10, 0.1};
    text.text = "Mode: Vector Painting: on";
    text.system = lw::kSystemWindow;
    calls.push_back(text);
    DrawCall white = call(DrawCall::Op::setColor);
    white.rgba = {1, 1, 1, 1};
    calls.push_back(white);
    DrawCall texture = call(DrawCall::Op::setTexture);
    texture.size = 4;
    texture.texelCopy.assign(4 * 4 * 4, 0);
    for (int k : {0, 1, 2, 3}) texture.texelCopy[5 * 4 + k] = texel;  // one texel, (1, 1)
    calls.push_back(texture);
    DrawCall uvs = call(DrawCall::Op::setUVs);
    uvs.uv = {{{0, 0}, {1, 0}, {1, 1}, {0, 1}}};
    calls.push_back(uvs);
    DrawCall quad = call(DrawCall::Op::quad);
    const double w = view.width, h = view.height;
    quad.p = {{{0, 0, 0.5}, {w, 0, 0.5}, {w, h, 0.5}, {0, h, 0.5}}};
    quad.system = lw::kSystemWindow;
    calls.push_back(quad);
    return calls;
}

// A stroke as the overlay draws it: a point, then a segment to each next point.
void addStroke(Calls *calls, const std::vector<std::array<double, 2>> &points) {
    calls->push_back(windowPoint(points[0][0], points[0][1]));
    for (size_t j = 1; j < points.size(); ++j)
        calls->push_back(
            segment({points[j - 1][0], points[j - 1][1], 0.5}, {points[j][0], points[j][1], 0.5}));
}

Rect whole(const Image &image) { return {0, 0, image.width, image.height}; }

bool inside(const Rect &inner, const Rect &outer) {
    return inner.x >= outer.x && inner.y >= outer.y &&
           inner.x + inner.width <= outer.x + outer.width &&
           inner.y + inner.height <= outer.y + outer.height;
}

std::string text(const Rect &r) {
    return "(" + std::to_string(r.x) + ", " + std::to_string(r.y) + ") " + std::to_string(r.width) +
           " by " + std::to_string(r.height);
}

struct Redraw {
    const char *shows;
    enum class Box { whole, none, within, any } box;
    Rect within;  // for Box::within: the reported box lies inside this one
    std::function<void(Calls *, standin::Viewport *, std::vector<standin::SceneObject> *)> change;
};

TEST(PictureReader, PaintsWhatRenderPaintsAndBoxesWhatChanged) {
    const standin::Viewport start{200, 150, standin::Camera::front(150 / 8.0, 10)};
    Calls calls = overlay(start);
    addStroke(&calls, {{40, 40}, {60, 52}, {80, 40}});
    using Box = Redraw::Box;
    const Redraw redraws[] = {
        {"the first picture", Box::whole, {}, [](auto...) {}},
        {"the same calls again", Box::none, {}, [](auto...) {}},
        {"a move: a segment at the end",
         Box::within,
         {77, 37, 26, 19},
         [](Calls *c, auto...) {
             c->push_back(segment({80, 40, 0.5}, {100, 52, 0.5}));
         }},
        {"a new stroke: its first point",
         Box::within,
         {147, 97, 7, 7},
         [](Calls *c, auto...) { c->push_back(windowPoint(150, 100)); }},
        {"a step of more than a byte",
         Box::within,
         {147, 97, 47, 7},
         [](Calls *c, auto...) {
             c->push_back(segment({150, 100, 0.5}, {190, 100, 0.5}));
         }},
        {"ends that no float holds",
         Box::within,
         {187, 97, 8, 43},
         [](Calls *c, auto...) {
             c->push_back(segment({190, 100, 0.5}, {190.1, 137.3, 0.5}));
         }},
        {"a point in world space",
         Box::within,
         {97, 72, 7, 7},
         [](Calls *c, auto...) {
             DrawCall p = call(DrawCall::Op::point);
             p.p[0] = {0, 0, 0};
             p.system = lw::kSystemWorld;
             c->push_back(p);
         }},
        {"a segment in another colour",
         Box::within,
         {7, 117, 36, 7},
         [](Calls *c, auto...) {
             DrawCall red = call(DrawCall::Op::setColor);
             red.rgba = {1, 0, 0, 1};
             c->push_back(red);
             c->push_back(segment({10, 120, 0.5}, {40, 120, 0.5}));
         }},
        {"a segment with an end that is no number",
         Box::any,
         {},
         [](Calls *c, auto...) {
             c->push_back(segment({10, 130, 0.5}, {NAN, 130, 0.5}));
         }},
        {"the same calls again, the one with no number among them", Box::any, {}, [](auto...) {}},
        {"calls that differ in the middle",
         Box::whole,
         {},
         [](Calls *c, auto...) {
             (*c)[9].p[1] = {61, 52, 0.5};
         }},
        {"a reset: the strokes go",
         Box::whole,
         {},
         [](Calls *c, auto...) {
             c->resize(overlay({200, 150, {}}).size());
         }},
        {"a stroke after the reset",
         Box::within,
         {27, 27, 26, 26},
         [](Calls *c, auto...) {
             addStroke(c, {{30, 30}, {50, 50}});
         }},
        {"the texture changes",
         Box::whole,
         {},
         [](Calls *c, auto...) { (*c)[4].texelCopy[5 * 4 + 3] = 90; }},
        {"the camera moves",
         Box::whole,
         {},
         [](Calls *, standin::Viewport *v, auto...) { v->camera.eye[0] = 0.5; }},
        {"the viewport is resized",
         Box::whole,
         {},
         [](Calls *, standin::Viewport *v, auto...) { v->width = 160; }},
        {"the scene gains a polygon",
         Box::whole,
         {},
         [](Calls *, standin::Viewport *, std::vector<standin::SceneObject> *scene) {
             scene->push_back({"thing", {{0, 0, 0}, {3, 2, 0}}, {{0, "", {0, 1}}}});
         }},
        {"a move after all that",
         Box::within,
         {47, 47, 26, 26},
         [](Calls *c, auto...) {
             c->push_back(segment({50, 50, 0.5}, {70, 70, 0.5}));
         }},
        {"the last call differs, over the scene",
         Box::whole,
         {},
         [](Calls *c, auto...) {
             c->back().p[1] = {60, 75, 0.5};
         }},
    };
    PaintCache cache;
    standin::Viewport view = start;
    std::vector<standin::SceneObject> scene;
    Image previous;
    for (const Redraw &r : redraws) {
        SCOPED_TRACE(r.shows);
        r.change(&calls, &view, &scene);
        PictureReader reader(0, view, scene, &cache);
        drawThrough(reader.access(), calls);
        Rect changed{-1, -1, -1, -1};
        const Image &picture = reader.picture(&changed);
        const Image expected = render(calls, view, scene);
        ASSERT_EQ(picture.width, expected.width);
        ASSERT_EQ(picture.height, expected.height);
        EXPECT_TRUE(picture.rgba == expected.rgba) << "the pixels differ from render()'s";
        switch (r.box) {
        case Box::whole: EXPECT_EQ(changed, whole(picture)) << text(changed); break;
        case Box::none: EXPECT_TRUE(changed.empty()) << text(changed); break;
        case Box::within:
            EXPECT_FALSE(changed.empty());
            EXPECT_TRUE(inside(changed, r.within)) << text(changed) << " in " << text(r.within);
            break;
        case Box::any: break;
        }
        // Every pixel that changed lies in the box.
        if (previous.width == picture.width && previous.height == picture.height) {
            int outside = 0;
            for (int y = 0; y < picture.height; ++y)
                for (int x = 0; x < picture.width; ++x)
                    if (memcmp(previous.at(x, y), picture.at(x, y), 4) != 0 &&
                        !inside({x, y, 1, 1}, changed))
                        ++outside;
            EXPECT_EQ(outside, 0) << "changed pixels outside " << text(changed);
        }
        previous = picture;
    }
}

// Without a cache, and with one the draw overflows: the same pixels, each picture whole.
TEST(PictureReader, PaintsFromTheStartWithoutACacheOrBeyondItsRoom) {
    const standin::Viewport view{64, 48, standin::Camera::front(6, 10)};
    Calls calls = overlay(view);
    addStroke(&calls, {{5, 5}, {20, 30}, {60, 10}});
    for (PaintCache *cache : {static_cast<PaintCache *>(nullptr), new PaintCache}) {
        for (int draw = 0; draw < 2; ++draw) {
            PictureReader reader(0, view, {}, cache);
            drawThrough(reader.access(), calls);
            Rect changed;
            EXPECT_TRUE(reader.picture(&changed).rgba == render(calls, view).rgba);
            if (!cache) EXPECT_EQ(changed, (Rect{0, 0, 64, 48}));
        }
        delete cache;
    }
    // More calls than the cache keeps (a small cache: the full one keeps a million): the picture
    // is right, and the next one starts afresh.
    const size_t room = 1000;
    Calls many = calls;
    for (size_t k = 0; k <= room; ++k)
        many.push_back(segment({double(k % 64), 3, 0.5}, {double(k % 64), 4, 0.5}));
    PaintCache cache(room);
    for (int draw = 0; draw < 2; ++draw) {
        PictureReader reader(0, view, {}, &cache);
        drawThrough(reader.access(), many);
        Rect changed;
        EXPECT_TRUE(reader.picture(&changed).rgba == render(many, view).rgba) << draw;
        EXPECT_EQ(changed, (Rect{0, 0, 64, 48})) << draw;
    }
}

// The module's own draws, through the host's Stepper: each picture is render()'s of the calls
// the draw slot makes, and the box holds what changed.
TEST(PictureReader, StepperPicturesAreRendersOfTheModulesCalls) {
    Stepper stepper(DRAVEL_MODULE, {{"front", standin::frontViewport()}});
    Step paint{};
    paint.kind = Step::Kind::paint;
    paint.on = true;
    stepper.apply(paint);
    Image previous;
    auto check = [&](const char *shows, bool whole) {
        SCOPED_TRACE(shows);
        Rect changed;
        const Image picture = stepper.picture(0, &changed);
        standin::DrawRecorder recorder(0, standin::DrawMode::copyTexels);
        stepper.session().tool.draw(recorder.access());
        const standin::Viewport &view = stepper.session().host.viewports.at(0);
        EXPECT_TRUE(picture.rgba ==
                    render(recorder.calls, view, stepper.session().host.scene.objects).rgba);
        if (whole) EXPECT_EQ(changed, (Rect{0, 0, picture.width, picture.height}));
        if (!whole) EXPECT_LT(changed.width * changed.height, picture.width * picture.height / 50);
        if (previous.rgba.size() == picture.rgba.size())
            for (int y = 0; y < picture.height; ++y)
                for (int x = 0; x < picture.width; ++x)
                    if (memcmp(previous.at(x, y), picture.at(x, y), 4) != 0)
                        ASSERT_TRUE(x >= changed.x && y >= changed.y &&
                                    x < changed.x + changed.width && y < changed.y + changed.height)
                            << x << ", " << y << " outside " << text(changed);
        previous = picture;
    };
    check("the first picture", true);
    stepper.pointer(0, Step::Pointer::down, {100, 100});
    check("a press: a new stroke's point", false);
    stepper.pointer(0, Step::Pointer::move, {130, 120});
    check("a move", false);
    stepper.pointer(0, Step::Pointer::move, {170, 90});
    stepper.pointer(0, Step::Pointer::up, {170, 90});
    check("another move, and up", false);
    Step reset{};
    reset.kind = Step::Kind::reset;
    stepper.apply(reset);
    // The strokes go: the picture goes back to the mark before the first of them.
    check("a reset", false);
    stepper.pointer(0, Step::Pointer::down, {300, 200});
    stepper.pointer(0, Step::Pointer::move, {330, 230});
    check("a stroke after the reset", false);
    Step camera{};
    camera.kind = Step::Kind::camera;
    camera.viewport = 0;
    camera.camera = standin::Camera::front(20, 10);
    stepper.apply(camera);
    check("a camera change", true);
    stepper.session().host.viewports.set({{500, 300, camera.camera}});
    check("a resize", true);
}

// Exact pixels, written out: a stroke point's dot to the pixel, a half-transparent dot at every
// edge of the picture blended where it lies and nowhere else (a dot past the last column must not
// wrap into the next row, nor one past the last row run off the picture), the scene's geometry in
// its colour, and each channel rounded, not cut. The same through render() and the PictureReader.
TEST(Render, PaintsTheseExactPixels) {
    const standin::Viewport view{40, 30, standin::Camera::front(30, 10)};
    const Image empty = render({}, view);
    DrawCall white = call(DrawCall::Op::setColor), red = white;
    white.rgba = {1, 1, 1, 1};
    red.rgba = {1, 0, 0, 0.75f};
    using RGB = std::array<int, 3>;
    const RGB kEmpty{-1, -1, -1};  // as the picture of no calls
    struct Pixel {
        int x, y;
        RGB rgb;
    };
    struct Case {
        const char *shows;
        Calls calls;
        std::vector<standin::SceneObject> scene;
        std::vector<Pixel> pixels;
    } const cases[] = {
        {"an opaque dot: 5 by 5 pixels round the point",
         {white, windowPoint(20.5, 15.5)},
         {},
         {{18, 15, {255, 255, 255}},
          {22, 15, {255, 255, 255}},
          {20, 13, {255, 255, 255}},
          {20, 17, {255, 255, 255}},
          {17, 15, kEmpty},
          {23, 15, kEmpty},
          {20, 12, kEmpty},
          {20, 18, kEmpty}}},
        {"a half-transparent dot in the last column",
         {red, windowPoint(39.5, 11.5)},
         {},
         {{39, 11, {206, 15, 16}},
          {37, 13, {206, 15, 16}},
          {0, 12, kEmpty},
          {1, 12, kEmpty},
          {0, 14, kEmpty},
          {1, 14, kEmpty},
          {36, 11, kEmpty}}},
        {"a half-transparent dot in the first column",
         {red, windowPoint(0.5, 11.5)},
         {},
         {{1, 11, {206, 15, 16}},
          {2, 13, {206, 15, 16}},
          {39, 10, kEmpty},
          {38, 10, kEmpty},
          {39, 12, kEmpty},
          {3, 11, kEmpty}}},
        {"a half-transparent dot in the last row and column",
         {red, windowPoint(39.5, 29.5)},
         {},
         {{39, 29, {206, 15, 16}},
          {37, 27, {206, 15, 16}},
          {0, 29, kEmpty},
          {1, 29, kEmpty},
          {0, 28, kEmpty},
          {36, 29, kEmpty}}},
        {"the scene's geometry in its colour",
         {},
         {{"frozen", {{-12, 7, 0}, {2, 7, 0}}, {{0, "", {0, 1}}}}},
         {{10, 8, {89, 204, 255}}, {20, 8, {89, 204, 255}}, {10, 10, kEmpty}}},
        {"the host's colour until the module sets one, each channel rounded",
         {segment({3, 22.5, 0.5}, {33, 22.5, 0.5})},
         {},
         {{8, 22, {255, 204, 64}}, {8, 24, kEmpty}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.shows);
        const Image plain = render(c.calls, view, c.scene);
        PictureReader reader(0, view, c.scene);
        drawThrough(reader.access(), c.calls);
        const Image &fast = reader.picture();
        for (const Pixel &p : c.pixels) {
            const std::vector<int> want =
                p.rgb == kEmpty ? std::vector<int>(empty.at(p.x, p.y), empty.at(p.x, p.y) + 3)
                                : std::vector<int>(p.rgb.begin(), p.rgb.end());
            EXPECT_EQ(std::vector<int>(plain.at(p.x, p.y), plain.at(p.x, p.y) + 3), want)
                << "render() at " << p.x << ", " << p.y;
            EXPECT_EQ(std::vector<int>(fast.at(p.x, p.y), fast.at(p.x, p.y) + 3), want)
                << "the PictureReader at " << p.x << ", " << p.y;
        }
    }
}

// ---- The fast paths over a table of scenes
// -----------------------------------------------------------------------------

using Scene = std::vector<standin::SceneObject>;

// Strokes bouncing across a box of the view as a canvas fills, the way the module draws them:
// whole pixels, or off the grid by a fraction.
Calls strokes(int count, int points, Rect box, double fraction = 0) {
    auto bounce = [](int travelled, int span) {
        const int at = travelled % (2 * span);
        return at < span ? at : 2 * span - at;
    };
    Calls calls;
    for (int i = 0; i < count; ++i) {
        std::vector<std::array<double, 2>> at;
        for (int j = 0; j < points; ++j)
            at.push_back({box.x + bounce(i * 37 + j * 11, box.width) + fraction,
                          box.y + bounce(i * 53 + j * 13, box.height) + fraction});
        addStroke(&calls, at);
    }
    return calls;
}

// A frozen canvas: the strokes' points at a depth through the view, each polygon two neighbours.
standin::SceneObject mesh(const Calls &strokes, const standin::Viewport &view, double depth) {
    standin::Viewports views;
    views.set({view});
    standin::SceneObject object{"frozen", {}, {}};
    for (const DrawCall &c : strokes) {
        standin::Vec3 world;
        const standin::Vec3 &at = c.op == DrawCall::Op::point ? c.p[0] : c.p[1];
        views.toWorld(0, at[0], at[1], depth, &world);
        object.points.push_back(world);
        const int n = int(object.points.size());
        if (c.op == DrawCall::Op::line) object.polygons.push_back({0, "", {n - 2, n - 1}});
    }
    return object;
}

standin::Camera turned(standin::Camera camera, double degrees) {
    constexpr double kPi = 3.14159265358979323846;
    const double a = degrees * kPi / 180, c = cos(a), s = sin(a);
    const double x = camera.eye[0] - camera.target[0], z = camera.eye[2] - camera.target[2];
    camera.eye[0] = camera.target[0] + c * x + s * z;
    camera.eye[2] = camera.target[2] - s * x + c * z;
    return camera;
}

// Draws the calls through a reader on the cache: the picture is render()'s, every pixel that
// differs from the one before (at its size) lies in the box. Returns the box.
Rect drawChecked(PaintCache &cache, const Calls &calls, const standin::Viewport &view,
                 const Scene &scene, Image &previous) {
    PictureReader reader(0, view, scene, &cache);
    drawThrough(reader.access(), calls);
    Rect changed{-1, -1, -1, -1};
    const Image picture = reader.picture(&changed);
    const Image expected = render(calls, view, scene);
    EXPECT_EQ(picture.width, expected.width);
    EXPECT_EQ(picture.height, expected.height);
    if (picture.rgba != expected.rgba) {
        int wrong = 0, x = -1, y = -1;
        for (int py = 0; py < picture.height && picture.width == expected.width; ++py)
            for (int px = 0; px < picture.width; ++px)
                if (memcmp(picture.at(px, py), expected.at(px, py), 4) != 0 && wrong++ == 0)
                    x = px, y = py;
        ADD_FAILURE() << wrong << " pixels differ from render()'s, the first at " << x << ", " << y;
    }
    if (previous.width == picture.width && previous.height == picture.height) {
        int outside = 0;
        for (int py = 0; py < picture.height; ++py)
            for (int px = 0; px < picture.width; ++px)
                if (memcmp(previous.at(px, py), picture.at(px, py), 4) != 0 &&
                    !inside({px, py, 1, 1}, changed))
                    ++outside;
        EXPECT_EQ(outside, 0) << "changed pixels outside " << text(changed);
    }
    previous = picture;
    return changed;
}

DrawCall colour(float r, float g, float b, float a) {
    DrawCall c = call(DrawCall::Op::setColor);
    c.rgba = {r, g, b, a};
    return c;
}

// Every view and kind of line the fast paths take a short cut for, each drawn afresh, then
// after an orbit (the strokes' ink taken from the picture before), a resize of the width alone,
// and a move: render()'s pixels every time.
TEST(FastPaths, PaintWhatRenderPaintsInEveryView) {
    const standin::Camera corner =
        standin::Camera::perspective({6, 4, 8}, {0, 0, 0}, {0, 1, 0}, 60, 0.5, 50);
    // The eye just over the frozen strokes' plane, looking along it: half the mesh lies behind
    // it, where a point through the projection would land on the picture mirrored.
    const standin::Camera among =
        standin::Camera::perspective({0.2, 0, 0.5}, {0, 5, 0.4}, {0, 0, 1}, 70, 0.1, 30);
    const standin::Camera front = standin::Camera::front(12, 10);
    const standin::Camera top{
        standin::Camera::Kind::orthographic, {0, 10, 0}, {0, 0, 0}, {0, 0, -1}, 9, 0.0, 0.0, 20};
    const Rect area{10, 10, 180, 120};
    // Lines that leave the picture: past an edge, along one, far out both ways, and a point off it.
    Calls clipped = {segment({100, 70, 0.5}, {1e6, 80, 0.5}),
                     segment({-3e5, -7, 0.5}, {50, 2e5, 0.5}),
                     segment({-1e9, 40, 0.5}, {1e9, 41.5, 0.5}),
                     segment({0, 0, 0.5}, {0, 149.5, 0.5}),
                     segment({199.5, 3, 0.5}, {199.5, 400, 0.5}),
                     segment({-20, -20, 0.5}, {-30, 500, 0.5}),
                     windowPoint(-1.5, 75)};
    struct Case {
        const char *shows;
        standin::Camera camera;
        Calls strokes;
        bool frozen;        // the strokes' mesh in the scene too
        Calls before;       // before the strokes, after the overlay
        uint8_t texel;      // the overlay's one texel: 0 shows nothing
        bool drawn = true;  // the overlay draws the strokes (else they were let go)
    };
    const Case cases[] = {
        {"strokes in whole pixels, in perspective", corner, strokes(12, 30, area), false, {}, 0},
        {"strokes off the pixel grid, their mesh partly behind the eye",
         among,
         strokes(12, 30, area, 0.37),
         true,
         {},
         0},
        {"a full-ish canvas and its mesh, orthographic",
         front,
         strokes(300, 40, area),
         true,
         {},
         0},
        {"a full-ish mesh alone, its strokes let go",
         front,
         strokes(300, 40, area),
         true,
         {},
         0,
         false},
        {"lines clipped at the edges and far outside, from the top", top, clipped, true, {}, 0},
        {"strokes over a texture that shows", corner, strokes(12, 30, area), true, {}, 200},
        {"strokes in a translucent colour",
         front,
         strokes(12, 30, area),
         true,
         {colour(1, 0.5f, 0, 0.5f)},
         0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.shows);
        standin::Viewport view{200, 150, c.camera};
        Calls calls = overlay(view, c.texel);
        calls.insert(calls.end(), c.before.begin(), c.before.end());
        const size_t drawn = c.drawn ? c.strokes.size() : 0;
        calls.insert(calls.end(), c.strokes.begin(), c.strokes.begin() + ptrdiff_t(drawn));
        Scene scene;
        // Frozen as in the front view: on the plane z = 0.
        if (c.frozen) scene.push_back(mesh(c.strokes, {200, 150, front}, 0.5));
        if (c.camera.eye == among.eye) {
            standin::Viewports views;
            views.set({view});
            int behind = 0;
            for (const standin::Vec3 &p : scene.at(0).points) {
                standin::Vec3 window;
                views.toWindow(0, p, &window);
                behind += window[2] * (among.farPlane - among.nearPlane) + among.nearPlane <= 0;
            }
            EXPECT_GT(behind, 0);
            EXPECT_LT(behind, int(scene[0].points.size()));
        }
        PaintCache cache;
        Image previous;
        drawChecked(cache, calls, view, scene, previous);
        view.camera = turned(view.camera, 3);
        drawChecked(cache, calls, view, scene, previous);
        view.width = 173;
        drawChecked(cache, calls, view, scene, previous);
        calls.push_back(segment({60, 60, 0.5}, {71, 73, 0.5}));
        drawChecked(cache, calls, view, scene, previous);
        view.camera = turned(view.camera, -5);  // the run kept is a segment short of the strokes
        drawChecked(cache, calls, view, scene, previous);
        // A run that parts from the kept one: a segment's end moved, inside the last stroke.
        calls[calls.size() > 40 ? calls.size() - 40 : calls.size() - 1].p[1][0] += 1;
        view.camera = turned(view.camera, 2);
        drawChecked(cache, calls, view, scene, previous);
        // A run that ends before the kept one (an undo).
        calls.resize(calls.size() - std::min<size_t>(31, drawn / 2));
        view.camera = turned(view.camera, 2);
        drawChecked(cache, calls, view, scene, previous);
    }
}

// An undo takes the picture before the last stroke began: the box is the strokes' alone. A draw
// whose calls end elsewhere, or before a stroke whose mark is gone, paints from the start.
TEST(FastPaths, UndoTakesTheMarkBeforeAStroke) {
    const standin::Viewport view{200, 150, standin::Camera::front(12, 10)};
    const Calls all = strokes(12, 8, {20, 20, 150, 100});
    // Where each stroke begins in all.
    std::vector<size_t> starts;
    for (size_t k = 0; k < all.size(); ++k)
        if (all[k].op == DrawCall::Op::point) starts.push_back(k);
    auto upTo = [&](size_t stroke) {  // the overlay and the strokes before this one
        Calls calls = overlay(view, 0);
        calls.insert(calls.end(), all.begin(), all.begin() + ptrdiff_t(starts[stroke]));
        return calls;
    };
    Calls twelve = overlay(view, 0);
    twelve.insert(twelve.end(), all.begin(), all.end());
    Calls parted = upTo(10);
    addStroke(&parted, {{30, 120}, {90, 125}});
    Calls halfway = upTo(11);
    halfway.insert(halfway.end(), all.begin() + ptrdiff_t(starts[11]),
                   all.begin() + ptrdiff_t(starts[11] + 3));
    struct Draw {
        const char *shows;
        Calls calls;
        bool whole;
    };
    std::vector<Draw> draws;
    for (size_t k = 1; k <= starts.size(); ++k)
        draws.push_back({"a stroke more", k == starts.size() ? twelve : upTo(k), k == 1});
    const std::vector<Draw> more = {
        {"undo: the last stroke goes", upTo(11), false},
        {"undo again", upTo(10), false},
        {"redo", upTo(11), false},
        {"a new stroke where the last was", parted, false},
        {"undo of the new stroke", upTo(10), false},
        {"the strokes as they were", twelve, false},
        {"back nine strokes: its mark was dropped, eight are kept", upTo(3), true},
        {"the strokes as they were again", twelve, false},
        {"calls that end inside a stroke, at no mark", halfway, true},
    };
    draws.insert(draws.end(), more.begin(), more.end());
    PaintCache cache;
    Image previous;
    for (const Draw &d : draws) {
        SCOPED_TRACE(d.shows);
        const Rect changed = drawChecked(cache, d.calls, view, {}, previous);
        if (d.whole)
            EXPECT_EQ(changed, (Rect{0, 0, view.width, view.height})) << text(changed);
        else
            EXPECT_LT(changed.width * changed.height, view.width * view.height * 3 / 4)
                << text(changed);
    }
}

// The projection made once gives the very doubles Viewports::toWindow gives, for points in front
// of the eye, behind it, on its plane and far off, one at a time and two at once.
TEST(FastPaths, ProjectionGivesTheViewportsOwnDoubles) {
    const standin::Camera cameras[] = {
        standin::Camera::perspective({6, 4, 8}, {0, 0, 0}, {0, 1, 0}, 60, 0.5, 50),
        standin::Camera::perspective({-0.3, 2.7, 0.1}, {1, -3, -7}, {0, 1, 0}, 33.3, 0.01, 1e4),
        standin::Camera::front(12, 10),
        {standin::Camera::Kind::orthographic, {3, 10, -2}, {0, 0, 1}, {0, 0, -1}, 9.7, 0, 0, 20},
    };
    std::vector<standin::Vec3> points = {{0, 0, 0},      {6, 4, 8},        {-0.3, 2.7, 0.1},
                                         {1e9, -3e8, 7}, {-1.25, 0.5, 30}, {6, 4, 7.99},
                                         {1e-300, 0, 0}};
    for (int k = 0; k < 40; ++k)
        points.push_back({sin(k * 1.7) * 9, cos(k * 0.9) * 5, sin(k * 0.37) * 12});
    for (const standin::Camera &camera : cameras) {
        const standin::Viewport view{317, 211, camera};
        standin::Viewports views;
        views.set({view});
        const Projection projection(view);
        for (size_t i = 0; i + 1 < points.size(); ++i) {
            standin::Vec3 want[2], pair[2];
            views.toWindow(0, points[i], &want[0]);
            views.toWindow(0, points[i + 1], &want[1]);
            projection.toWindow(points[i], points[i + 1], pair);
            const standin::Vec3 one = projection.toWindow(points[i]);
            EXPECT_EQ(memcmp(&one, &want[0], sizeof one), 0) << i;
            EXPECT_EQ(memcmp(pair, want, sizeof want), 0) << i;
        }
    }
}

// ---- The ground grid
// -----------------------------------------------------------------------------

std::vector<int> rgb(const Image &image, int x, int y) {
    return {image.at(x, y)[0], image.at(x, y)[1], image.at(x, y)[2]};
}
std::vector<int> rgb(const uint8_t colour[4]) { return {colour[0], colour[1], colour[2]}; }

standin::Viewport ortho(standin::Vec3 eye, standin::Vec3 up, double height = 25) {
    return {
        640, 400, {standin::Camera::Kind::orthographic, eye, {0, 0, 0}, up, height, 0.0, 0.0, 20}};
}

// Each orthographic view shows the plane facing it with its two axes in their colours through
// the middle (the origin), and the ink drawn over it stays white.
TEST(Grid, ShowsThePlaneFacingEachViewWithItsAxes) {
    struct View {
        const char *name;
        standin::Viewport viewport;
        const uint8_t *across;  // the axis along the middle row
        const uint8_t *down;    // the axis along the middle column
    } views[] = {
        {"top", ortho({0, 10, 0}, {0, 0, -1}), kGridAxisX, kGridAxisZ},
        {"front", ortho({0, 0, 10}, {0, 1, 0}), kGridAxisX, kGridAxisY},
        {"right", ortho({10, 0, 0}, {0, 1, 0}), kGridAxisZ, kGridAxisY},
    };
    for (const View &v : views) {
        SCOPED_TRACE(v.name);
        const Image empty = render({}, v.viewport);
        EXPECT_EQ(rgb(empty, 100, 200), rgb(v.across));
        EXPECT_EQ(rgb(empty, 320, 50), rgb(v.down));
        EXPECT_EQ(rgb(empty, 320, 200), rgb(kGridOrigin));
        // 16 pixels a unit: a fine line 16 pixels from the axis, a major one 80 pixels off.
        EXPECT_EQ(rgb(empty, 336, 50), rgb(kGridFine));
        EXPECT_EQ(rgb(empty, 400, 50), rgb(kGridMajor));
        EXPECT_EQ(rgb(empty, 330, 50), rgb(kBackground));
        for (size_t p = 0; p < empty.rgba.size(); p += 4)
            ASSERT_FALSE(empty.rgba[p] == 255 && empty.rgba[p + 1] == 255 &&
                         empty.rgba[p + 2] == 255)
                << "a white pixel in the grid";
        DrawCall white = call(DrawCall::Op::setColor);
        white.rgba = {1, 1, 1, 1};
        const Image inked = render({white, segment({300, 200, 0.5}, {340, 200, 0.5})}, v.viewport);
        EXPECT_EQ(rgb(inked, 320, 200), (std::vector<int>{255, 255, 255}));
    }
}

// However far the view is zoomed or panned, neighbouring lines along a row lie at least 4 pixels
// apart and at most 40 (every line a power of ten apart, none left out; a pixel more where the
// rounding falls so): no stretch of the view goes bare. The heights step through each decade, where
// a spacing gives way to the next.
TEST(Grid, KeepsItsLinesApartWithoutGapsAtEveryZoom) {
    for (double height : {0.01, 0.0042, 0.3, 4.217, 7.0, 25.0, 90.0, 120.0, 400.0, 1e4, 3e7}) {
        for (const standin::Vec3 &at : {standin::Vec3{0, 0, 0}, standin::Vec3{3.3, -2.1, 0}}) {
            standin::Viewport view = ortho({at[0], at[1], 10}, {0, 1, 0}, height);
            view.camera.target = at;
            const Image image = render({}, view);
            // A row that crosses the lines down the view only: most rows do, so the row with the
            // median count of grid pixels (fewer than a row along a line, more than one of the
            // rare rows a hairline's rounding steps over).
            std::vector<std::pair<int, int>> rows;
            for (int row = 0; row < image.height; ++row) {
                int grid = 0;
                for (int x = 0; x < image.width; ++x)
                    grid += rgb(image, x, row) != rgb(kBackground);
                rows.push_back({grid, row});
            }
            std::nth_element(rows.begin(), rows.begin() + rows.size() / 2, rows.end());
            const int y = rows[rows.size() / 2].second;
            int last = -1, lines = 0;
            for (int x = 0; x < image.width; ++x) {
                if (rgb(image, x, y) == rgb(kBackground)) continue;
                if (last >= 0)
                    EXPECT_GE(x - last, 4)
                        << "height " << height << ": lines at " << last << " and " << x;
                EXPECT_LE(x - last, 41)
                    << "height " << height << ": bare from " << last << " to " << x;
                last = x;
                ++lines;
            }
            EXPECT_LE(image.width - last, 41) << "height " << height << ": bare from " << last;
            EXPECT_GE(lines, 1) << "height " << height;
        }
    }
}

// A perspective view shows the ground out to its far plane, however far it is zoomed out, panned
// or brought down to the ground: every patch of the picture that sees the ground nearer than the
// far plane holds some of the grid, and no small patch is mostly grid (the lines give way to wider
// ones as they recede).
TEST(Grid, CoversTheGroundToTheFarPlaneWithoutCrowding) {
    using standin::Camera;
    const struct {
        const char *shows;
        Camera camera;
    } cases[] = {
        {"the quad's perspective view",
         Camera::perspective({6, 6, 7}, {0, 0, 0}, {0, 1, 0}, 60, 0.5, 21.5)},
        {"zoomed out tenfold",
         Camera::perspective({60, 60, 70}, {0, 0, 0}, {0, 1, 0}, 60, 0.5, 215)},
        {"panned 40 units off",
         Camera::perspective({46, 6, 47}, {40, 0, 40}, {0, 1, 0}, 60, 0.5, 21.5)},
        {"low, to the horizon",
         Camera::perspective({0, 1.5, 0}, {0, 1.2, -10}, {0, 1, 0}, 60, 0.1, 5000)},
        {"close over the origin",
         Camera::perspective({0.3, 0.2, 0.35}, {0, 0, 0}, {0, 1, 0}, 60, 0.01, 21.5)},
    };
    // A patch a little larger than the widest cell the grid leaves where the ground is nearest
    // (128 pixels), anywhere on the ground, 16 pixels a step; and small patches, side by side.
    constexpr int kPatch = 136, kStep = 16, kSmall = 16;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.shows);
        const standin::Viewport view{640, 400, c.camera};
        const Image image = render({}, view);
        standin::Viewports views;
        views.set({view});
        // Whether the ray through a window point meets the ground short of the far plane.
        auto seesGround = [&](double x, double y) {
            standin::Vec3 nearest, farthest;
            views.toWorld(0, x, y, 0, &nearest);
            views.toWorld(0, x, y, 0.95, &farthest);
            return nearest[1] > 0 && farthest[1] < 0;
        };
        // The grid's pixels above and left of each corner, to count a patch's at once.
        const int w = image.width, h = image.height;
        std::vector<int> sums(size_t(w + 1) * (h + 1), 0);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                sums[size_t(y + 1) * (w + 1) + x + 1] =
                    (rgb(image, x, y) != rgb(kBackground)) + sums[size_t(y) * (w + 1) + x + 1] +
                    sums[size_t(y + 1) * (w + 1) + x] - sums[size_t(y) * (w + 1) + x];
        auto patches = [&](int side, int step, const std::function<void(int, int, int)> &check) {
            for (int y0 = 0; y0 + side <= h; y0 += step)
                for (int x0 = 0; x0 + side <= w; x0 += step) {
                    if (!(seesGround(x0, y0) && seesGround(x0 + side, y0) &&
                          seesGround(x0, y0 + side) && seesGround(x0 + side, y0 + side)))
                        continue;
                    const int x1 = x0 + side, y1 = y0 + side;
                    check(x0, y0,
                          sums[size_t(y1) * (w + 1) + x1] - sums[size_t(y0) * (w + 1) + x1] -
                              sums[size_t(y1) * (w + 1) + x0] + sums[size_t(y0) * (w + 1) + x0]);
                }
        };
        int covered = 0;
        patches(kPatch, kStep, [&](int x0, int y0, int grid) {
            EXPECT_GT(grid, 0) << "no grid in the patch at " << x0 << ", " << y0;
            ++covered;
        });
        EXPECT_GT(covered, 0) << "no patch sees the ground";
        patches(kSmall, kSmall, [&](int x0, int y0, int grid) {
            EXPECT_LE(grid, kSmall * kSmall / 2) << "crowded at " << x0 << ", " << y0;
        });
    }
}

// A perspective camera shows the ground: looking level from above it, every line lies below the
// horizon, the ones that pass under and behind the eye cut at its near plane; from the usual
// corner, the axes in their colours meet at the origin.
TEST(Grid, LiesOnTheGroundInPerspective) {
    const standin::Viewport level{
        320, 200, standin::Camera::perspective({0, 3, 6}, {0, 3, 0}, {0, 1, 0}, 60, 0.5, 50)};
    const Image image = render({}, level);
    int below = 0;
    for (int y = 0; y < image.height; ++y)
        for (int x = 0; x < image.width; ++x) {
            const bool grid = rgb(image, x, y) != rgb(kBackground);
            if (y < image.height / 2) ASSERT_FALSE(grid) << x << ", " << y << " above the horizon";
            below += grid;
        }
    EXPECT_GT(below, 1000);
    const standin::Viewport corner{
        640, 400, standin::Camera::perspective({6, 6, 7}, {0, 0, 0}, {0, 1, 0}, 60, 0.5, 21.5)};
    const Image view = render({}, corner);
    EXPECT_EQ(rgb(view, 320, 200), rgb(kGridOrigin));
    int x = 0, z = 0, up = 0;
    for (size_t p = 0; p < view.rgba.size(); p += 4) {
        const std::vector<int> c{view.rgba[p], view.rgba[p + 1], view.rgba[p + 2]};
        x += c == rgb(kGridAxisX);
        z += c == rgb(kGridAxisZ);
        up += c == rgb(kGridAxisY);
    }
    EXPECT_GT(x, 200);
    EXPECT_GT(z, 200);
    EXPECT_GT(up, 20);
}

}  // namespace
}  // namespace host_tool
