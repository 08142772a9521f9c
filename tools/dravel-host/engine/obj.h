// The scene as a Wavefront OBJ file: each object by name (`o NAME`), its points as `v x y z`
// with the digits that give each double back exactly, and each two-point polygon as an `l`
// element over 1-based indices that count the points of the whole file. Any other polygon
// becomes `p` (one point) or `f` (three or more). The same scene gives the same bytes in every
// build.
#pragma once

#include <string>

#include "standin/scene.h"

namespace host_tool {

std::string writeObj(const standin::Scene &scene);

}  // namespace host_tool
