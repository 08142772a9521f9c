// The calls a viewport's last picture was painted from, kept so that the next draw's calls can be
// compared with them as they arrive (render.cpp's PictureReader). Inside the renderer only.
//
// Points and lines, nearly all of a canvas's draw, are a tag byte and their coordinates. A line
// whose first end is the end of the point or line before it (as along a stroke) leaves that end
// out; when its second end lies a step of whole units from the first, at the same depth, it keeps
// the step as two signed bytes: 3 bytes a stroke's segment, so that comparing a full canvas's
// million segments reads 3 MB. Otherwise coordinates are floats where that is exact, or doubles.
// Every form decodes to the very doubles it was made from. The other calls are kept whole.
#pragma once

#include <emmintrin.h>
#include <float.h>
#include <math.h>
#include <stdint.h>
#include <string.h>

#include <algorithm>
#include <vector>

#include "standin/draw_recorder.h"
#include "tools/dravel-host/picture/raster.h"

namespace host_tool {

class CallRecord {
public:
    // How far a draw has come through the record, and the end of its last point or line.
    // Valid while the record is not added to or cut.
    struct Cursor {
        const uint8_t *at = nullptr, *end = nullptr;
        size_t others = 0;  // calls kept whole before at
        standin::Vec3 last{};
    };

    // A place in the record that outlasts additions to it: its end at some time.
    struct Position {
        size_t offset = 0, others = 0, calls = 0;
        standin::Vec3 last{};
    };

    size_t calls() const { return calls_; }
    // A cursor at the start.
    Cursor start() const { return {bytes_.data(), bytes_.data() + bytes_.size(), 0, origin_}; }
    bool atEnd(const Cursor &c) const { return c.at == c.end; }
    Position end() const { return {bytes_.size(), others_.size(), calls_, last_}; }
    size_t offsetOf(const Cursor &c) const { return size_t(c.at - bytes_.data()); }
    // The calls from a position to the end, as a record of their own, when they are points
    // and lines only.
    CallRecord from(const Position &p) const {
        CallRecord tail;
        tail.bytes_.assign(bytes_.begin() + ptrdiff_t(p.offset), bytes_.end());
        tail.calls_ = calls_ - p.calls;
        tail.origin_ = p.last;
        tail.last_ = last_;
        return tail;
    }
    // Keeps the calls before the position, as cut() does.
    void cutAt(const Position &p) {
        bytes_.resize(p.offset);
        others_.resize(p.others);
        calls_ = p.calls;
        last_ = p.last;
    }

    // True, and the cursor past it, when the next call kept is this one.
    bool matchPoint(Cursor &c, const double p[3], int32_t system) const {
        if (c.at == c.end || (*c.at & kKind) != kPoint) return false;
        const uint8_t *at = c.at;
        const uint8_t tag = *at++;
        if (!sameSystem(tag, system, &at)) return false;
        double kept[3];
        readEnd(tag, &at, kept);
        if (!(kept[0] == p[0] && kept[1] == p[1] && kept[2] == p[2])) return false;
        c.at = at;
        c.last = {p[0], p[1], p[2]};
        return true;
    }
    [[gnu::always_inline]] bool matchLine(Cursor &c, const double a[3], const double b[3],
                                          int32_t system) const {
        if (c.at == c.end) return false;
        const uint8_t *at = c.at;
        // A stroke's segment in window pixels, a step from the last end: all eight compares at
        // once, and one branch.
        if (*at == kStrokeSegment && system == lw::kSystemWindow &&
            c.end - at >= ptrdiff_t(kStepBytes + 1)) {
            const __m128d was = _mm_loadu_pd(c.last.data());
            const __m128d step = _mm_set_pd(static_cast<int8_t>(at[2]), static_cast<int8_t>(at[1]));
            const __m128d ends = _mm_loadu_pd(b);
            const __m128d depth = _mm_set1_pd(c.last[2]);
            const __m128d same = _mm_and_pd(_mm_and_pd(_mm_cmpeq_pd(_mm_loadu_pd(a), was),
                                                       _mm_cmpeq_pd(ends, _mm_add_pd(was, step))),
                                            _mm_cmpeq_pd(_mm_set_pd(b[2], a[2]), depth));
            if (_mm_movemask_pd(same) != 3) return false;
            c.at += kStepBytes + 1;
            _mm_storeu_pd(c.last.data(), ends);
            return true;
        }
        if ((*at & kKind) != kLine) return false;
        const uint8_t tag = *at++;
        if (!sameSystem(tag, system, &at)) return false;
        double first[3] = {c.last[0], c.last[1], c.last[2]}, second[3];
        if (!(tag & kChained)) readEnd(tag, &at, first);
        if (!(first[0] == a[0] && first[1] == a[1] && first[2] == a[2])) return false;
        readSecond(tag, &at, first, second);
        if (!(second[0] == b[0] && second[1] == b[1] && second[2] == b[2])) return false;
        c.at = at;
        c.last = {b[0], b[1], b[2]};
        return true;
    }
    // The next call kept when it is kept whole, else null; passOther() steps over it.
    const standin::DrawCall *other(const Cursor &c) const {
        if (c.at == c.end || (*c.at & kKind) != kOther) return nullptr;
        return &others_[c.others];
    }
    void passOther(Cursor &c) const {
        ++c.at;
        ++c.others;
    }

    void addPoint(const double p[3], int32_t system) { add(kPoint, nullptr, p, system); }
    void addLine(const double a[3], const double b[3], int32_t system) {
        // A stroke's segment, as add() would keep it, without its general case.
        int8_t step[2];
        if (system == lw::kSystemWindow && a[0] == last_[0] && a[1] == last_[1] &&
            a[2] == last_[2] && b[2] == a[2] && stepOf(a[0], b[0], &step[0]) &&
            stepOf(a[1], b[1], &step[1])) {
            const uint8_t entry[kStepBytes + 1] = {kStrokeSegment, static_cast<uint8_t>(step[0]),
                                                   static_cast<uint8_t>(step[1])};
            bytes_.insert(bytes_.end(), entry, entry + sizeof entry);
            ++calls_;
            last_ = {b[0], b[1], b[2]};
            return;
        }
        add(kLine, a, b, system);
    }
    void addOther(standin::DrawCall call) {
        call.texels = nullptr;  // the module's pointer is good for its call only
        others_.push_back(std::move(call));
        bytes_.push_back(kOther);
        ++calls_;
    }

    // Keeps the calls before the cursor; what is added next follows them.
    void cut(const Cursor &c) {
        if (c.at == bytes_.data()) return cutAt({0, 0, 0, origin_});
        if (!atEnd(c)) {
            calls_ = 0;
            walk(c, [&](const Entry &) { ++calls_; });
        }
        bytes_.resize(static_cast<size_t>(c.at - bytes_.data()));
        others_.resize(c.others);
        last_ = c.last;
    }
    void clear() { cut(start()); }

    // Paints the calls before the cursor, in order.
    void replay(const Cursor &upTo, Raster &raster) const {
        walk(upTo, [&](const Entry &e) {
            if (e.other)
                raster.play(*e.other);
            else if (e.line)
                raster.line(e.a, e.b, e.system);
            else
                raster.point(e.b, e.system);
        });
    }

private:
    static constexpr uint8_t kKind = 3, kPoint = 0, kLine = 1, kOther = 2;
    static constexpr uint8_t kChained = 4;  // a line's first end is the last end before it
    // How the coordinates are kept: doubles, floats, or (a chained line's second end) a step.
    static constexpr uint8_t kForm = 24, kDoubles = 0, kFloats = 8, kStep = 16;
    // The selector: world (0), window (3), or any other, written out after the tag.
    static constexpr uint8_t kSystem = 96, kSystemWorld = 0, kSystemWindow = 32, kSystemGiven = 64;
    static constexpr uint8_t kStrokeSegment = kLine | kChained | kStep | kSystemWindow;
    static constexpr size_t kStepBytes = 2;

    static bool fitsFloat(double v) {
        return fabs(v) <= FLT_MAX && static_cast<double>(static_cast<float>(v)) == v;
    }
    // The signed byte s with from + s == to, exactly.
    static bool stepOf(double from, double to, int8_t *s) {
        const double d = to - from;
        if (!(d >= -128 && d <= 127)) return false;
        *s = static_cast<int8_t>(d);
        return d == *s && from + *s == to;
    }
    static bool sameSystem(uint8_t tag, int32_t system, const uint8_t **at) {
        switch (tag & kSystem) {
        case kSystemWorld: return system == lw::kSystemWorld;
        case kSystemWindow: return system == lw::kSystemWindow;
        default: {
            int32_t given;
            memcpy(&given, *at, sizeof given);
            *at += sizeof given;
            return given == system;
        }
        }
    }
    static int32_t systemOf(uint8_t tag, const uint8_t **at) {
        if ((tag & kSystem) == kSystemWindow) return lw::kSystemWindow;
        if ((tag & kSystem) == kSystemWorld) return lw::kSystemWorld;
        int32_t given;
        memcpy(&given, *at, sizeof given);
        *at += sizeof given;
        return given;
    }
    static void readEnd(uint8_t tag, const uint8_t **at, double p[3]) {
        if ((tag & kForm) == kFloats) {
            float f[3];
            memcpy(f, *at, sizeof f);
            *at += sizeof f;
            for (int k = 0; k < 3; ++k) p[k] = f[k];
            return;
        }
        memcpy(p, *at, 3 * sizeof(double));
        *at += 3 * sizeof(double);
    }
    static void readSecond(uint8_t tag, const uint8_t **at, const double first[3], double p[3]) {
        if ((tag & kForm) != kStep) return readEnd(tag, at, p);
        p[0] = first[0] + static_cast<int8_t>((*at)[0]);
        p[1] = first[1] + static_cast<int8_t>((*at)[1]);
        p[2] = first[2];
        *at += kStepBytes;
    }

    // One call kept, decoded.
    struct Entry {
        bool line = false;
        const standin::DrawCall *other = nullptr;
        int32_t system = 0;
        double a[3], b[3];  // a point's position is b
    };
    template <class Visit>
    void walk(const Cursor &upTo, Visit visit) const {
        const uint8_t *at = bytes_.data(), *end = upTo.at;
        size_t other = 0;
        Entry e;
        double last[3] = {origin_[0], origin_[1], origin_[2]};
        while (at < end) {
            const uint8_t tag = *at++;
            e.other = (tag & kKind) == kOther ? &others_[other++] : nullptr;
            if (!e.other) {
                e.line = (tag & kKind) == kLine;
                e.system = systemOf(tag, &at);
                memcpy(e.a, last, sizeof last);
                if (!e.line) {
                    readEnd(tag, &at, e.b);
                } else {
                    if (!(tag & kChained)) readEnd(tag, &at, e.a);
                    readSecond(tag, &at, e.a, e.b);
                }
                memcpy(last, e.b, sizeof last);
            }
            visit(e);
        }
    }

    void add(uint8_t kind, const double *a, const double b[3], int32_t system) {
        const bool chained = a && a[0] == last_[0] && a[1] == last_[1] && a[2] == last_[2];
        int8_t step[2];
        uint8_t form = kDoubles;
        if (chained && b[2] == a[2] && stepOf(a[0], b[0], &step[0]) && stepOf(a[1], b[1], &step[1]))
            form = kStep;
        else if (std::all_of(b, b + 3, fitsFloat) &&
                 (!a || chained || std::all_of(a, a + 3, fitsFloat)))
            form = kFloats;
        const uint8_t systemBits = system == lw::kSystemWorld    ? kSystemWorld
                                   : system == lw::kSystemWindow ? kSystemWindow
                                                                 : kSystemGiven;
        uint8_t entry[1 + sizeof(int32_t) + 6 * sizeof(double)];
        uint8_t *out = entry;
        *out++ = static_cast<uint8_t>(kind | (chained ? kChained : 0) | form | systemBits);
        if (systemBits == kSystemGiven) {
            memcpy(out, &system, sizeof system);
            out += sizeof system;
        }
        auto write = [&](const double p[3]) {
            for (int k = 0; k < 3; ++k) {
                if (form == kFloats) {
                    const float f = static_cast<float>(p[k]);
                    memcpy(out, &f, sizeof f);
                    out += sizeof f;
                } else {
                    memcpy(out, &p[k], sizeof p[k]);
                    out += sizeof p[k];
                }
            }
        };
        if (a && !chained) write(a);
        if (form == kStep) {
            memcpy(out, step, sizeof step);
            out += sizeof step;
        } else {
            write(b);
        }
        bytes_.insert(bytes_.end(), entry, out);
        ++calls_;
        last_ = {b[0], b[1], b[2]};
    }

    std::vector<uint8_t> bytes_;
    std::vector<standin::DrawCall> others_;
    size_t calls_ = 0;
    standin::Vec3 last_{};    // the end of the last point or line added
    standin::Vec3 origin_{};  // the end before the first (a record's tail starts after one)
};

}  // namespace host_tool
