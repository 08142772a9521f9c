/*
 * Turns changes in the session into patches for each watching page. refresh() redraws a picture
 * whose counter has moved and adds the changed box to what each page is owed; patch() cuts one
 * page's box to the picture, empties it and encodes the pixels. idle() drives both for one page.
 * Pictures are shared between pages, but unsent boxes are kept per page.
 */
#include "tools/dravel-host/live/picture_feed.h"

#include <string.h>

#include <algorithm>

namespace host_tool::live {
namespace {

// How often, during a stroke, the views it is not in are drawn.
constexpr int kOthersDuringStrokeMs = 100;
constexpr uint32_t kPatchKind = 1;
constexpr size_t kPatchHeader = 8 * 4;

// Low byte first whatever the machine's own order: 0x01020304 goes out as 04 03 02 01.
void putWord(std::string &out, size_t at, uint32_t v) {
    const unsigned char bytes[4] = {
        static_cast<unsigned char>(v), static_cast<unsigned char>(v >> 8),
        static_cast<unsigned char>(v >> 16), static_cast<unsigned char>(v >> 24)};
    memcpy(&out[at], bytes, 4);
}

// A box wholly outside becomes empty. In a 100 by 80 picture, x 90, y -5, width 20, height 15
// becomes x 90, y 0, width 10, height 10.
Rect clip(const Rect &r, const Image &image) {
    const int x = std::max(0, r.x), y = std::max(0, r.y);
    const int right = std::min(image.width, r.x + r.width);
    const int bottom = std::min(image.height, r.y + r.height);
    return right > x && bottom > y ? Rect{x, y, right - x, bottom - y} : Rect{};
}

// The box must lie inside the image, as rows are copied unchecked; a 10 by 10 box makes 32 + 40 *
// 10 = 432 bytes.
std::string encodePatch(int viewport, const Image &image, const Rect &box) {
    const size_t row = size_t(box.width) * 4;
    std::string patch(kPatchHeader + row * box.height, '\0');
    const uint32_t words[8] = {kPatchKind,
                               static_cast<uint32_t>(viewport),
                               static_cast<uint32_t>(image.width),
                               static_cast<uint32_t>(image.height),
                               static_cast<uint32_t>(box.x),
                               static_cast<uint32_t>(box.y),
                               static_cast<uint32_t>(box.width),
                               static_cast<uint32_t>(box.height)};
    for (size_t k = 0; k < 8; ++k) putWord(patch, 4 * k, words[k]);
    for (int y = 0; y < box.height; ++y)
        memcpy(&patch[kPatchHeader + row * y], image.at(box.x, box.y + y), row);
    return patch;
}

}  // namespace

PictureFeed::PictureFeed(LiveSession &session)
    : session_(session), pictures_(size_t(session.viewportCount()), nullptr),
      drawnAt_(pictures_.size(), 0) {}

void PictureFeed::watch(Hand hand) {
    // The box is cut to the picture when it goes out.
    watchers_[hand].unsent.assign(pictures_.size(), Rect{0, 0, kMaxViewportSide, kMaxViewportSide});
}

void PictureFeed::unwatch(Hand hand) { watchers_.erase(hand); }

bool PictureFeed::current(int viewport) const {
    // Before the first draw drawnAt_ holds 0, which could equal the session's counter, hence the
    // null test.
    return pictures_[size_t(viewport)] && drawnAt_[size_t(viewport)] == session_.drawn(viewport);
}

const Image &PictureFeed::refresh(int viewport) {
    if (current(viewport)) return *pictures_[size_t(viewport)];
    // Read before drawing, so that a change counted meanwhile leaves the picture stale instead of
    // passing for current.
    const uint64_t drawn = session_.drawn(viewport);
    Rect box;
    pictures_[size_t(viewport)] = &session_.picture(viewport, &box);
    drawnAt_[size_t(viewport)] = drawn;
    // The box covers only what changed since the previous picture, so a page left out here would
    // miss those pixels.
    for (auto &[hand, watcher] : watchers_)
        watcher.unsent[size_t(viewport)] = unite(watcher.unsent[size_t(viewport)], box);
    return *pictures_[size_t(viewport)];
}

std::string PictureFeed::patch(Hand hand, int viewport) {
    const auto found = watchers_.find(hand);
    // Leaving before the box is emptied keeps its pixels owed until after the redraw.
    if (found == watchers_.end() || !current(viewport)) return {};
    Rect &unsent = found->second.unsent[size_t(viewport)];
    const Image &image = *pictures_[size_t(viewport)];
    const Rect box = clip(unsent, image);
    unsent = {};
    return box.empty() ? std::string() : encodePatch(viewport, image, box);
}

bool PictureFeed::stateOwed(Hand hand) const {
    const auto found = watchers_.find(hand);
    return found != watchers_.end() && found->second.stateSeen != session_.changes();
}

// idle() reports the state as owed but does not mark it sent; without this call it would be
// reported again.
void PictureFeed::stateSent(Hand hand) {
    const auto found = watchers_.find(hand);
    if (found != watchers_.end()) found->second.stateSeen = session_.changes();
}

PictureFeed::Turn PictureFeed::idle(Hand hand) {
    Turn turn;
    const int count = static_cast<int>(pictures_.size());
    const auto now = std::chrono::steady_clock::now();
    const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(
        othersDrawn_ + std::chrono::milliseconds(kOthersDuringStrokeMs) - now);
    const bool stroke = session_.strokeViewport().has_value();
    const bool held = stroke && wait.count() > 0;
    // A view this page has never been sent is not held back.
    for (int v = 0; v < count; ++v) {
        if (current(v) || (held && pictures_[size_t(v)])) continue;
        refresh(v);
        if (std::string p = patch(hand, v); !p.empty()) turn.patches.push_back(std::move(p));
        if (stroke) othersDrawn_ = now;
        turn.againMs = 0;
        return turn;
    }
    // This also delivers what other pages' turns drew; a stale view yields nothing and keeps its
    // box.
    for (int v = 0; v < count; ++v)
        if (std::string p = patch(hand, v); !p.empty()) turn.patches.push_back(std::move(p));
    turn.state = stateOwed(hand);
    bool staleLeft = false;
    for (int v = 0; v < count; ++v) staleLeft = staleLeft || !current(v);
    // A view still stale was held back above, so the next turn comes when the wait ends: 40 ms
    // into the 100, in 60 ms.
    if (staleLeft) turn.againMs = static_cast<int>(std::max<long long>(1, wait.count()));
    return turn;
}

}  // namespace host_tool::live
