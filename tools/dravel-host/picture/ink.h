// The strokes' ink before it reaches the picture: which pixels the calls of one opaque colour
// cover, a bit a pixel. An opaque colour paints the same pixels whatever lies under them and in
// whichever order its stamps come, so a run of such calls can be gathered here and the picture
// painted once, each pixel a store (rather than one for every stamp over it: a full canvas
// covers its pixels a hundred times over). Inside the renderer only (raster.cpp).
#pragma once

#include <emmintrin.h>
#include <limits.h>
#include <stdint.h>

#include <vector>

#include "tools/dravel-host/picture/render.h"

namespace host_tool {

// floorToInt() of two values at once, for values in an int's range (a lane outside it gives
// INT_MIN, defined, and is not used).
inline __m128i floorLanes(__m128d v) {
    const __m128i truncated = _mm_cvttpd_epi32(v);
    const __m128d over = _mm_cmpgt_pd(_mm_cvtepi32_pd(truncated), v);  // all ones or zero
    return _mm_add_epi32(truncated, _mm_shuffle_epi32(_mm_castpd_si128(over), 0x08));
}

class InkMask {
public:
    // Pixels this far off each side of the picture are held too, so that a stamp that lies
    // partly off it needs no clipping.
    static constexpr int kMargin = 8;

    // For a picture of this size, nothing inked.
    void reset(int width, int height);
    bool empty() const { return top_ > bottom_; }
    // Forgets what was inked.
    void clear();
    // What another mask holds inked (not its table of fractions).
    void assign(const InkMask &other);

    // The stamps of a line (Raster::segment: clipped, steps + 1 of them, each a square of
    // radius 0.5 about its point), the same pixels as painting each one. Stamps over pixels
    // that are inked already are not worked out one by one.
    struct Line {
        double x, y, dx, dy;  // the first stamp's point, and the last's less it
        int steps;
        int left, top, right, bottom;  // every stamp's pixels lie in this box, within the margin
    };
    void segment(const Line &line);
    // Every pixel of the picture the line's box holds is inked (or none lies on the picture):
    // its stamps would change nothing.
    [[gnu::always_inline]] bool covers(const Line &line) const {
        int left = line.left, top = line.top, right = line.right, bottom = line.bottom;
        const Known known = tilesFull(left, top, right, bottom);
        return known == Known::full ||
               (known == Known::unsure && covered(left, top, right, bottom));
    }
    // The same for a box of pixels (inclusive), from the tiles alone: false may be wrong.
    bool tilesCover(int left, int top, int right, int bottom) const {
        return tilesFull(left, top, right, bottom) == Known::full;
    }
    // A box of pixels, inclusive, clipped to the picture.
    void box(int x0, int y0, int x1, int y1);

    // Paints every inked pixel of the picture in paint, and forgets them.
    void paintInto(Image &image, const uint8_t paint[4]);

private:
    enum class Known { full, unsure, notFull };
    // Clips the box to the picture, then: every pixel of it inked, known from the full tiles
    // under it (or none lies on the picture); some row of it holds no ink; or else unsure.
    [[gnu::always_inline]] Known tilesFull(int &left, int &top, int &right, int &bottom) const {
        left = left > 0 ? left : 0;
        right = right < width_ - 1 ? right : width_ - 1;
        top = top > 0 ? top : 0;
        bottom = bottom < height_ - 1 ? bottom : height_ - 1;
        if (left > right || top > bottom) return Known::full;  // all off the picture
        if (top < top_ || bottom > bottom_) return Known::notFull;
        // Most often every tile under the box is known to be full.
        const int tileLeft = (left + kMargin) >> 3, tileRight = (right + kMargin) >> 3;
        if (tileLeft >> 6 != tileRight >> 6) return Known::unsure;
        const uint64_t want = ((uint64_t{2} << (tileRight - tileLeft)) - 1) << (tileLeft & 63);
        const uint64_t *words = &full_[tileLeft >> 6];
        const size_t stride = fullStride_;
        const int first = (top + kMargin) >> 3, last = (bottom + kMargin) >> 3;
        // A line's box spans three rows of tiles at most, nearly always: no loop.
        uint64_t rows = words[size_t(first) * stride] & words[size_t(last) * stride] &
                        words[size_t((first + last) >> 1) * stride];
        for (int ty = first + 1; ty < last - 1; ++ty) rows &= words[size_t(ty) * stride];
        return (rows & want) == want ? Known::full : Known::unsure;
    }
    uint8_t *row(int y) { return &bits_[size_t(y + kMargin) * stride_]; }
    const uint8_t *row(int y) const { return &bits_[size_t(y + kMargin) * stride_]; }
    // Every pixel of the box (inclusive, within the picture) inked.
    bool covered(int x0, int y0, int x1, int y1) const;
    // Notes the tiles of the box (inclusive, within the margin) that are wholly inked now.
    void noteFull(int x0, int y0, int x1, int y1);
    // s / steps for s = 0 ... steps, as the stamps' loop divides them.
    const double *fractions(int steps);

    std::vector<uint8_t> bits_;  // row after row, from kMargin above the picture
    // A bit a tile of 8 by 8 (a byte of bits_ in each of 8 rows) known to be wholly inked: most
    // of a full canvas's lines lie on such tiles, and their check is then a few words.
    std::vector<uint64_t> full_;
    size_t fullStride_ = 0;  // words a row of tiles
    int width_ = 0, height_ = 0;
    size_t stride_ = 0;  // bytes a row, with room for an 8-byte read past the last pixel
    int top_ = INT_MAX,
        bottom_ = INT_MIN;  // the rows holding ink, from -kMargin; none when top_ > bottom_
    std::vector<std::vector<double>> fractions_;  // by steps, up to kFractionSteps
};

}  // namespace host_tool
