/*
 * Gathers the pixels that stamps and boxes of one colour cover as bits, and writes them to the
 * picture in one go. reset() or assign() must give the mask its size first; segment() and box()
 * then set bits and widen the range of inked rows, which clear() and paintInto() rely on to skip
 * the rest. segment() also notes the 8 by 8 tiles it finds full, the quick answer that covers()
 * tries before covered() reads the bits themselves.
 */
#include "tools/dravel-host/picture/ink.h"

#include <limits.h>
#include <string.h>

#include <algorithm>

#include "tools/dravel-host/picture/raster.h"

namespace host_tool {
namespace {

// Lines up to this many stamps (a line of 512 pixels) take their fractions from a table, made
// once with the loop's own division: the same doubles, without a division a stamp.
constexpr int kFractionSteps = 1024;

// Two bytes at once, because a stamp's two bits can straddle them: 3 << 7 is 0x180, the top bit of
// one byte and the lowest of the next. memcpy allows any alignment.
void orBits(uint8_t *at, uint16_t bits) {
    uint16_t v;
    memcpy(&v, at, sizeof v);
    v |= bits;
    memcpy(at, &v, sizeof v);
}

uint64_t load64(const uint8_t *at) {
    uint64_t v;
    memcpy(&v, at, sizeof v);
    return v;
}

}  // namespace

void InkMask::reset(int width, int height) {
    // Rounded up to whole 8-byte words, which paintInto() walks: a width of 100 needs 15 bytes
    // with its margins, and the stride becomes 24.
    const size_t stride = ((size_t(width) + 2 * kMargin + 7) / 8 + 8 + 7) / 8 * 8;
    if (width == width_ && height == height_ && stride == stride_) {
        clear();
        return;
    }
    width_ = width;
    height_ = height;
    stride_ = stride;
    bits_.assign(stride_ * (size_t(height) + 2 * kMargin), 0);
    fullStride_ = (stride_ + 63) / 64;
    full_.assign(fullStride_ * ((size_t(height) + 2 * kMargin + 7) / 8), 0);
    top_ = INT_MAX;
    bottom_ = INT_MIN;
}

void InkMask::clear() {
    // An empty mask has top_ above bottom_, which would give memset a senseless length.
    if (!empty()) {
        memset(row(top_), 0, size_t(bottom_ - top_ + 1) * stride_);
        const size_t firstTiles = size_t(top_ + kMargin) / 8,
                     lastTiles = size_t(bottom_ + kMargin) / 8;
        memset(&full_[firstTiles * fullStride_], 0,
               (lastTiles - firstTiles + 1) * fullStride_ * sizeof(uint64_t));
    }
    top_ = INT_MAX;
    bottom_ = INT_MIN;
}

// The size and strides come along with the bits, so this mask needs no reset() before it.
void InkMask::assign(const InkMask &other) {
    bits_ = other.bits_;
    full_ = other.full_;
    width_ = other.width_;
    height_ = other.height_;
    stride_ = other.stride_;
    fullStride_ = other.fullStride_;
    top_ = other.top_;
    bottom_ = other.bottom_;
}

const double *InkMask::fractions(int steps) {
    if (steps > kFractionSteps) return nullptr;
    if (fractions_.empty()) fractions_.resize(kFractionSteps + 1);
    // Each row is filled at its first use: 4 steps give 0, 0.25, 0.5, 0.75 and 1.
    std::vector<double> &row = fractions_[steps];
    if (row.empty())
        for (int s = 0; s <= steps; ++s) row.push_back(double(s) / steps);
    return row.data();
}

bool InkMask::covered(int x0, int y0, int x1, int y1) const {
    for (int y = y0; y <= y1; ++y) {
        const uint8_t *bits = row(y);
        // 56 bits a turn, since the shift by up to 7 leaves at least 57 of the 64 loaded. A run of
        // 100 pixels takes two turns, of 56 and 44.
        for (int b = x0 + kMargin, last = x1 + kMargin; b <= last; b += 56) {
            const int n = std::min(56, last - b + 1);
            const uint64_t want = (uint64_t{1} << n) - 1;
            if ((load64(bits + (b >> 3)) >> (b & 7) & want) != want) return false;
        }
    }
    return true;
}

void InkMask::segment(const Line &line) {
    const int left = line.left, top = line.top, right = line.right, bottom = line.bottom;
    // The rows come from the line's box, not its stamps, so a stamp outside that box would escape
    // clear().
    top_ = std::min(top_, top);
    bottom_ = std::max(bottom_, bottom);
    const int steps = line.steps;

    // Each stamp as dot() places it: the same sums in the same order, floored as floorToInt()
    // does, two axes a lane. Within the margin a square needs no clipping: the pixels off the
    // picture are never painted.
    const double *fraction = fractions(steps);
    const __m128d origin = _mm_set_pd(line.y, line.x), span = _mm_set_pd(line.dy, line.dx);
    const __m128d radius = _mm_set1_pd(0.5);
    uint8_t *const base = bits_.data();
    const size_t stride = stride_;
    int lastColumn = INT_MIN, lastRow = INT_MIN;
    for (int s = 0; s <= steps; ++s) {
        const __m128d t = _mm_set1_pd(fraction ? fraction[s] : double(s) / steps);
        // The upper left pixel of the 2 by 2 stamp: x = 10.3 gives floor(9.8) = 9, so pixels 9 and
        // 10 are inked, as bits 17 and 18 of the row.
        const __m128i corner =
            floorLanes(_mm_sub_pd(_mm_add_pd(origin, _mm_mul_pd(t, span)), radius));
        const int column = _mm_cvtsi128_si32(corner) + kMargin;
        const int line = _mm_cvtsi128_si32(_mm_srli_si128(corner, 4)) + kMargin;
        // Neighbouring stamps often fall on the same pixels, and setting their bits again would
        // change nothing.
        if (column == lastColumn && line == lastRow) continue;
        lastColumn = column;
        lastRow = line;
        uint8_t *at = base + size_t(line) * stride + (column >> 3);
        const uint16_t bits = static_cast<uint16_t>(3u << (column & 7));
        orBits(at, bits);
        orBits(at + stride, bits);
    }
    noteFull(left, top, right, bottom);
}

// A tile is noted only when its byte is 0xff in all 8 rows. One left unnoted costs covers() the
// slower check, not a wrong answer.
void InkMask::noteFull(int x0, int y0, int x1, int y1) {
    for (int ty = (y0 + kMargin) >> 3; ty <= (y1 + kMargin) >> 3; ++ty) {
        const uint8_t *rows = &bits_[size_t(ty) * 8 * stride_];
        uint64_t *words = &full_[size_t(ty) * fullStride_];
        for (int t = (x0 + kMargin) >> 3; t <= (x1 + kMargin) >> 3; ++t) {
            bool all = true;
            for (int k = 0; k < 8 && all; ++k) all = rows[size_t(k) * stride_ + t] == 0xff;
            if (all) words[t >> 6] |= uint64_t{1} << (t & 63);
        }
    }
}

void InkMask::box(int x0, int y0, int x1, int y1) {
    x0 = std::max(x0, 0);
    y0 = std::max(y0, 0);
    x1 = std::min(x1, width_ - 1);
    y1 = std::min(y1, height_ - 1);
    // Leaves before the row range is widened, so a box wholly off the picture inks nothing.
    if (x0 > x1 || y0 > y1) return;
    top_ = std::min(top_, y0);
    bottom_ = std::max(bottom_, y1);
    for (int y = y0; y <= y1; ++y) {
        uint8_t *bits = row(y);
        for (int b = x0 + kMargin; b <= x1 + kMargin; ++b) bits[b >> 3] |= uint8_t(1u << (b & 7));
    }
}

void InkMask::paintInto(Image &image, const uint8_t paint[4]) {
    if (empty()) return;
    uint32_t colour;
    memcpy(&colour, paint, sizeof colour);
    // Rows in the margin may hold ink too, but have no place in the picture.
    const int first = std::max(top_, 0), last = std::min(bottom_, height_ - 1);
    for (int y = first; y <= last; ++y) {
        const uint8_t *bits = row(y);
        uint8_t *out = &image.rgba[size_t(y) * width_ * 4];
        for (size_t word = 0; word < stride_ / 8; ++word) {
            uint64_t w = load64(bits + word * 8);
            if (!w) continue;
            const int x0 = int(word) * 64 - kMargin;
            // A full word is stored without looking at its bits, if all 64 pixels lie on the
            // picture. The first word starts at x = -8, so it takes the loop below.
            if (w == ~uint64_t{0} && x0 >= 0 && x0 + 64 <= width_) {
                for (int x = x0; x < x0 + 64; ++x) memcpy(out + size_t(x) * 4, &colour, 4);
                continue;
            }
            // Each turn takes the lowest set bit and then clears it, so the work goes by inked
            // pixels, not by width.
            for (; w; w &= w - 1) {
                const int x = x0 + __builtin_ctzll(w);
                if (x >= 0 && x < width_) memcpy(out + size_t(x) * 4, &colour, 4);
            }
        }
    }
    clear();
}

}  // namespace host_tool
