// The camera kinds as the tools' files spell them: a session file's, a journal's and a failure
// session's "kind".
#pragma once

#include <string>

#include "standin/viewports.h"
#include "tools/json/words.h"

namespace json_fields {

using CameraKindWord = Word<standin::Camera::Kind>;
inline constexpr CameraKindWord kCameraKinds[] = {
    {standin::Camera::Kind::perspective, "perspective"},
    {standin::Camera::Kind::orthographic, "orthographic"},
};

inline const char *cameraKindName(standin::Camera::Kind kind) {
    return wordOf(kCameraKinds, kind, "?");
}

// The row of the word, or null when it names no camera kind.
inline const CameraKindWord *cameraKindOf(const std::string &word) {
    return rowOf(kCameraKinds, word);
}

}  // namespace json_fields
