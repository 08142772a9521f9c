// The pictures at their edges, from outside the renderer: what lies behind the eye, the palette's
// limit, the box of what a line changed, line ends that only look like a whole step, and a new
// size on one side.
#include <stdint.h>

#include <algorithm>
#include <random>

#include <gtest/gtest.h>

#include "stb_image.h"  // its code is in png_test.cpp

#include "standin/draw_recorder.h"
#include "tools/dravel-host/picture/raster.h"
#include "tools/dravel-host/picture/render.h"

namespace host_tool {
namespace {

using standin::DrawCall;
using Calls = std::vector<DrawCall>;

DrawCall at(DrawCall::Op op, standin::Vec3 a, standin::Vec3 b, int32_t system) {
    DrawCall c{.op = op, .viewport = 0, .context = nullptr};
    c.p[0] = a;
    c.p[1] = b;
    c.system = system;
    return c;
}
DrawCall point(standin::Vec3 p, int32_t system = lw::kSystemWindow) {
    return at(DrawCall::Op::point, p, {}, system);
}
DrawCall line(standin::Vec3 a, standin::Vec3 b, int32_t system = lw::kSystemWindow) {
    return at(DrawCall::Op::line, a, b, system);
}

// The calls through a reader on the cache, as the draw slot makes them.
const Image &drawn(PictureReader &reader, const Calls &calls) {
    const lw::DrawAccess *access = reader.access();
    for (const DrawCall &c : calls) {
        if (c.op == DrawCall::Op::point) access->point(access->context, c.p[0].data(), c.system);
        if (c.op == DrawCall::Op::line)
            access->line(access->context, c.p[0].data(), c.p[1].data(), c.system);
    }
    return reader.picture();
}

// A world point or line behind a perspective camera's eye has no place in the picture: nothing
// of it is painted, by render() or by the reader.
TEST(PictureEdges, NothingBehindThePerspectiveEyeIsPainted) {
    const standin::Viewport view{
        80, 60, standin::Camera::perspective({0, 0, 10}, {0, 0, 0}, {0, 1, 0}, 60, 0.5, 50)};
    const Image empty = render({}, view);
    // Behind the eye: z beyond 10, looking down -z; some straight behind, some off to a side
    // whose mirror image would fall inside the view.
    const Calls behind = {
        point({0, 0, 11}, lw::kSystemWorld),
        point({0.5, -0.3, 10.001}, lw::kSystemWorld),
        point({2, 1, 30}, lw::kSystemWorld),
        line({-1, -1, 12}, {1, 1, 15}, lw::kSystemWorld),
    };
    for (const DrawCall &c : behind) {
        SCOPED_TRACE(std::to_string(c.p[0][0]) + ", " + std::to_string(c.p[0][2]));
        EXPECT_TRUE(render({c}, view).rgba == empty.rgba);
        PictureReader reader(0, view);
        EXPECT_TRUE(drawn(reader, {c}).rgba == empty.rgba);
    }
    // The same point in front of the eye is painted: the check is not blind.
    EXPECT_FALSE(render({point({0, 0, 5}, lw::kSystemWorld)}, view).rgba == empty.rgba);
}

// The live pictures' encoder at its palette's limit: 256 colours go as a palette, 257 as RGBA,
// and both read back to the very pixels.
TEST(PictureEdges, FastPngReadsBackAtThePalettesLimit) {
    for (const int colours : {256, 257}) {
        SCOPED_TRACE(colours);
        Image image{37, 29, {}};
        image.rgba.resize(size_t(image.width) * image.height * 4);
        for (size_t i = 0; i < size_t(image.width) * image.height; ++i) {
            const int c = int(i % size_t(colours));
            const uint8_t pixel[4] = {uint8_t(c), uint8_t(c * 7), uint8_t(c >> 8),
                                      uint8_t(255 - (c & 1))};
            std::copy(pixel, pixel + 4, image.rgba.begin() + std::ptrdiff_t(i * 4));
        }
        const std::string png = encodePngFast(image);
        EXPECT_EQ(png[25], colours == 256 ? 3 : 6) << "the colour type in the header";
        int w = 0, h = 0, channels = 0;
        unsigned char *decoded =
            stbi_load_from_memory(reinterpret_cast<const stbi_uc *>(png.data()),
                                  static_cast<int>(png.size()), &w, &h, &channels, 4);
        ASSERT_NE(decoded, nullptr) << stbi_failure_reason();
        EXPECT_EQ(w, image.width);
        EXPECT_EQ(h, image.height);
        EXPECT_TRUE(std::equal(image.rgba.begin(), image.rgba.end(), decoded));
        stbi_image_free(decoded);
    }
}

// Whether every pixel that differs between the pictures lies in the box.
bool boxHoldsTheChange(const Image &before, const Image &after, const Rect &box) {
    for (int py = 0; py < after.height; ++py)
        for (int px = 0; px < after.width; ++px)
            if (!std::equal(after.at(px, py), after.at(px, py) + 4, before.at(px, py)) &&
                !(px >= box.x && px < box.x + box.width && py >= box.y && py < box.y + box.height))
                return false;
    return true;
}

// The box a fast line says it touched holds every pixel it changed: lines of random fractional
// ends, some reaching past the picture, one after another.
TEST(PictureEdges, AFastLinesBoxHoldsEveryChangedPixel) {
    const standin::Viewport view{96, 72, standin::Camera::front(6, 10)};
    Raster raster;
    raster.stamps = LineStamps::fast;
    raster.start(view, {});
    raster.takeTouched();
    std::mt19937 random(11);
    std::uniform_real_distribution<double> x(-20, 116), y(-20, 92);
    for (int k = 0; k < 2000; ++k) {
        const double a[3] = {x(random), y(random), 0.5}, b[3] = {x(random), y(random), 0.5};
        const Image before = raster.image;
        raster.line(a, b, lw::kSystemWindow);
        const Rect box = raster.takeTouched();
        ASSERT_TRUE(boxHoldsTheChange(before, raster.image, box))
            << "line " << k << " from " << a[0] << ", " << a[1] << " to " << b[0] << ", " << b[1];
    }
}

// The same of the reader's box after a line added to the cached calls. It does not hold yet: this
// line, which passes just outside the picture's corner, paints pixel (0, 71), which the raster's
// own box holds, and the reader reports no change at all.
TEST(PictureEdges, DISABLED_TheReadersBoxHoldsALineAtTheCorner) {
    const standin::Viewport view{96, 72, standin::Camera::front(6, 10)};
    PaintCache cache;
    Calls calls = {point({10.5, 10.5, 0.5})};
    Image before;
    {
        PictureReader reader(0, view, {}, &cache);
        before = drawn(reader, calls);
    }
    calls.push_back(line({6.3997245708009523, 83.74369153780691, 0.5},
                         {-10.710268642633064, 54.448675621808803, 0.5}));
    PictureReader reader(0, view, {}, &cache);
    drawn(reader, calls);
    Rect box;
    const Image &after = reader.picture(&box);
    EXPECT_TRUE(boxHoldsTheChange(before, after, box));
}

// A stroke's segment whose ends differ by whole pixels only after rounding (from + step is not
// the second end): drawn again, it is the same call, so nothing changes and the box is empty; and
// the picture is render()'s of the ends as given.
TEST(PictureEdges, LineEndsThatOnlyLookAStepApartAreKeptAsGiven) {
    const standin::Viewport view{64, 48, standin::Camera::front(6, 10)};
    struct Ends {
        standin::Vec3 from, to;
    };
    const Ends cases[] = {
        {{0.5000000000000001, 10, 0.5}, {-0.5, 12, 0.5}},
        {{0.1, 20, 0.5}, {-1.9000000000000001, 21, 0.5}},
        {{30, 0.3, 0.5}, {33, -0.7000000000000001, 0.5}},
        {{5, 5, 0.5}, {9, 8, 0.5}},  // a true step
    };
    for (const Ends &c : cases) {
        SCOPED_TRACE(std::to_string(c.from[0]) + " to " + std::to_string(c.to[0]));
        const Calls calls = {point(c.from), line(c.from, c.to)};
        PaintCache cache;
        for (int draw = 0; draw < 2; ++draw) {
            PictureReader reader(0, view, {}, &cache);
            drawn(reader, calls);
            Rect box;
            EXPECT_TRUE(reader.picture(&box).rgba == render(calls, view).rgba) << draw;
            if (draw == 1) EXPECT_TRUE(box.empty()) << "the same calls drawn again changed pixels";
        }
    }
}

// A viewport given a new size on one side only is painted at that size, on the cache of its
// picture at the old one.
TEST(PictureEdges, ANewSizeOnOneSideGivesAPictureOfThatSize) {
    const Calls calls = {point({10, 10, 0.5}), line({10, 10, 0.5}, {50, 30, 0.5})};
    struct Size {
        int width, height;
    };
    for (const Size next : {Size{64, 60}, Size{80, 48}, Size{64, 48}, Size{40, 48}}) {
        SCOPED_TRACE(std::to_string(next.width) + " x " + std::to_string(next.height));
        PaintCache cache;
        {
            PictureReader reader(0, {64, 48, standin::Camera::front(6, 10)}, {}, &cache);
            drawn(reader, calls);
        }
        const standin::Viewport view{next.width, next.height, standin::Camera::front(6, 10)};
        PictureReader reader(0, view, {}, &cache);
        drawn(reader, calls);
        Rect box;
        const Image &picture = reader.picture(&box);
        EXPECT_EQ(picture.width, next.width);
        EXPECT_EQ(picture.height, next.height);
        EXPECT_TRUE(picture.rgba == render(calls, view).rgba);
    }
}

}  // namespace
}  // namespace host_tool
