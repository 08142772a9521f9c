// Pictures read back and held against each other, for `run --expect`: a PNG file decoded to its
// pixels, and two pictures compared pixel for pixel, with a picture of where they differ.
#pragma once

#include <stddef.h>

#include <string>

#include "tools/dravel-host/picture/render.h"

namespace host_tool {

// A PNG file's pixels as RGBA, whatever its colour type; false, with why, when the bytes are no
// PNG or hold more than maxPixels pixels (a file's header can ask for gigabytes).
bool decodePng(const std::string &bytes, long long maxPixels, Image *image, std::string *why);

struct PictureDifference {
    size_t pixels = 0;  // the pixels that differ, those that only one of the two has included
    Rect box;           // the box of them; empty when none differ
    // The difference picture, when some differ: made dimmed, every differing pixel marked over
    // it, and a thinner frame just around the box, so that a single pixel can be found. The size
    // of the two pictures together (the larger width and height).
    Image marked;
};

// The colours of the difference picture: a differing pixel, the frame around them, and how much
// of made's brightness the pixels around them keep (made itself; black where it has no pixel).
constexpr uint8_t kDifferenceMark[4] = {255, 0, 255, 255};
constexpr uint8_t kDifferenceFrame[4] = {150, 0, 150, 255};
constexpr int kDimmedPercent = 40;

// A pixel differs when any of its four bytes do, or when it lies within one picture and not the
// other (pictures of different sizes).
PictureDifference comparePictures(const Image &made, const Image &expected);

}  // namespace host_tool
