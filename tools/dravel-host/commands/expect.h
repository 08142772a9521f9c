// `run --expect DIR`: a run's files held against those a folder holds, as a golden test holds a
// program's output against the output it should make. scene.obj must match byte for byte (the
// line that differs first is named); a picture pixel for pixel, whatever its PNG bytes (the count
// and the box of the pixels that differ are named, and a difference picture shows them). A file
// the folder lacks, and a picture or OBJ it holds that the run does not make, differ too.
#pragma once

#include <stddef.h>

#include <functional>
#include <string>
#include <vector>

namespace host_tool {

struct ExpectResult {
    size_t files = 0;                      // those the run made, and those of the folder it did not
    std::vector<std::string> differences;  // a line each, naming the file
    // The folder's files that the run does not make, whose lines end differences.
    std::vector<std::string> extra;
};

// The files of the folder that a run's are compared with: the plain files whose names end in
// ".png" or ".obj" (what a run makes), but for dravel-host's own (names starting with ".").
// Other files (a note on where the files come from, say) are no outputs and are left out.
std::vector<std::string> expectedNames(const std::string &folder);

// "smiley.png" -> "smiley.diff.png": the difference picture of a picture, beside it in --out.
std::string differenceName(const std::string &picture);

// Where the two texts part, for a line that begins with the file's name: "line 3 is \"v 1 2\",
// where FILE has \"v 1 3\"" or that one of them ends there; empty when they are the same bytes.
std::string firstDifferentLine(const std::string &made, const std::string &expected,
                               const std::string &expectedPath);

// made: the names of the run's files, in the order made; bytesOf reads one of them (one at a
// time, so that at most two pictures are held at once). A picture that differs is handed to
// differencePicture as NAME.diff.png's bytes, which returns where it lands for the line; with no
// differencePicture none is made.
ExpectResult compareWithExpected(
    const std::vector<std::string> &made,
    const std::function<std::string(const std::string &)> &bytesOf, const std::string &folder,
    const std::function<std::string(const std::string &name, const std::string &png)>
        &differencePicture);

}  // namespace host_tool
