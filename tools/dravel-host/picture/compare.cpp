/*
 * Turns PNG bytes into an Image through stb_image, and compares two Images pixel by pixel. The
 * comparison first goes over the joint canvas, noting each differing pixel in a bitmap and growing
 * a box around them. Only if some differ does it draw the difference picture, from that bitmap and
 * box.
 */
#include "tools/dravel-host/picture/compare.h"

#include <limits.h>
#include <string.h>

#include <algorithm>

// The decoder's functions stay this file's own: the tests link their own copy of it beside the
// tool's libraries.
#define STB_IMAGE_STATIC
#define STB_IMAGE_IMPLEMENTATION
#define STBI_ONLY_PNG
#define STBI_NO_STDIO
#include "stb_image.h"

namespace host_tool {

bool decodePng(const std::string &bytes, long long maxPixels, Image *image, std::string *why) {
    // stb_image takes the length as an int, so a larger size would not survive the cast below.
    if (bytes.size() > INT_MAX) {
        *why = "the file is larger than 2 GiB";
        return false;
    }
    const auto *data = reinterpret_cast<const stbi_uc *>(bytes.data());
    const int size = static_cast<int>(bytes.size());
    int width = 0, height = 0, channels = 0;
    // Reads the header alone, so the size can be checked before memory for the pixels is taken.
    if (!stbi_info_from_memory(data, size, &width, &height, &channels)) {
        *why = std::string("it is no PNG file (") + stbi_failure_reason() + ")";
        return false;
    }
    if (static_cast<long long>(width) * height > maxPixels) {
        *why = "it is " + std::to_string(width) + " x " + std::to_string(height) +
               " pixels, more than any viewport's";
        return false;
    }
    stbi_uc *pixels = stbi_load_from_memory(data, size, &width, &height, &channels, 4);
    if (!pixels) {
        *why = std::string("it is no PNG file that can be read (") + stbi_failure_reason() + ")";
        return false;
    }
    image->width = width;
    image->height = height;
    image->rgba.assign(pixels, pixels + size_t(width) * height * 4);
    stbi_image_free(pixels);
    return true;
}

namespace {

bool hasPixel(const Image &image, int x, int y) { return x < image.width && y < image.height; }

void paintPixel(Image &image, int x, int y, const uint8_t colour[4]) {
    memcpy(&image.rgba[(size_t(y) * image.width + x) * 4], colour, 4);
}

}  // namespace

PictureDifference comparePictures(const Image &made, const Image &expected) {
    PictureDifference result;
    const int width = std::max(made.width, expected.width);
    const int height = std::max(made.height, expected.height);
    // Inverted extremes, so that the first differing pixel sets all four edges.
    int left = INT_MAX, top = INT_MAX, right = INT_MIN, bottom = INT_MIN;
    std::vector<bool> differs(size_t(width) * height);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const bool inMade = hasPixel(made, x, y), inExpected = hasPixel(expected, x, y);
            // Both hasPixel() tests come before at(), so neither picture is read outside its own
            // size.
            if (inMade && inExpected && memcmp(made.at(x, y), expected.at(x, y), 4) == 0) continue;
            differs[size_t(y) * width + x] = true;
            ++result.pixels;
            left = std::min(left, x);
            right = std::max(right, x);
            top = std::min(top, y);
            bottom = std::max(bottom, y);
        }
    // With no differing pixel the edges still hold their extremes, and the subtraction below would
    // overflow.
    if (result.pixels == 0) return result;
    // The edges are inclusive: left 3 and right 5 give a width of 3.
    result.box = {left, top, right - left + 1, bottom - top + 1};

    Image &marked = result.marked;
    marked.width = width;
    marked.height = height;
    marked.rgba.assign(size_t(width) * height * 4, 0);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            uint8_t *p = &marked.rgba[(size_t(y) * width + x) * 4];
            // In whole numbers, a byte of 200 becomes 200 * 40 / 100 = 80. Where made has no
            // pixel, the zero fill stays as black.
            if (hasPixel(made, x, y))
                for (int k = 0; k < 3; ++k) p[k] = made.at(x, y)[k] * kDimmedPercent / 100;
            p[3] = 255;
        }
    // The frame one pixel outside the box, where the picture has room for it.
    for (int x = left - 1; x <= right + 1; ++x)
        for (int y : {top - 1, bottom + 1})
            if (x >= 0 && x < width && y >= 0 && y < height)
                paintPixel(marked, x, y, kDifferenceFrame);
    // The loop above has painted the corners, and these rows lie within the picture, so only x is
    // tested.
    for (int y = top; y <= bottom; ++y)
        for (int x : {left - 1, right + 1})
            if (x >= 0 && x < width) paintPixel(marked, x, y, kDifferenceFrame);
    // Every differing pixel lies in the box, so the rest of the canvas is passed over.
    for (int y = top; y <= bottom; ++y)
        for (int x = left; x <= right; ++x)
            if (differs[size_t(y) * width + x]) paintPixel(marked, x, y, kDifferenceMark);
    return result;
}

}  // namespace host_tool
