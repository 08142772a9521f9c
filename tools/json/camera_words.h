// The camera kinds as the tools' files spell them: a session file's, a journal's and a failure
// session's "kind".
#pragma once

#include <string>

#include "standin/viewports.h"

namespace json_fields {

struct CameraKindWord {
    standin::Camera::Kind kind;
    const char *word;
};
inline constexpr CameraKindWord kCameraKinds[] = {
    {standin::Camera::Kind::perspective, "perspective"},
    {standin::Camera::Kind::orthographic, "orthographic"},
};

inline const char *cameraKindName(standin::Camera::Kind kind) {
    for (const CameraKindWord &k : kCameraKinds)
        if (k.kind == kind) return k.word;
    return "?";
}

// The row of the word, or null when it names no camera kind.
inline const CameraKindWord *cameraKindOf(const std::string &word) {
    for (const CameraKindWord &k : kCameraKinds)
        if (word == k.word) return &k;
    return nullptr;
}

}  // namespace json_fields
