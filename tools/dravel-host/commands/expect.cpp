/*
 * Compares the files a run made with those in a reference folder and gathers a line for each one
 * that does not agree. compareWithExpected takes the made files in order and settles each by the
 * cheapest test that can decide: presence, equal bytes, then the first differing line for text or
 * decoded pixels for a picture. A second pass over the folder's listing finds what the run did not
 * make. Trouble with a reference file becomes a difference, while a made picture that cannot be
 * decoded throws InputError. The helpers at the top word the messages and keep no state.
 */
#include "tools/dravel-host/commands/expect.h"

#include <ctype.h>

#include <algorithm>
#include <filesystem>

#include "tools/dravel-host/files/files.h"
#include "tools/dravel-host/picture/compare.h"
#include "tools/dravel-host/session/session_file.h"

namespace host_tool {
namespace {

namespace fs = std::filesystem;

// How much of a line the message quotes: enough to tell two OBJ lines apart.
constexpr size_t kQuotedColumns = 72;

// An empty folder gives the bare name, and a folder that already ends in a slash gets no second
// one: "ref" and "ref/" both give "ref/a.png".
std::string inFolder(const std::string &folder, const std::string &name) {
    return folder.empty() || folder.back() == '/' ? folder + name : folder + "/" + name;
}

// Only text is lowered, so tail must be given in lower case: "A.PNG" ends with ".png", but nothing
// would ever match a tail of ".PNG".
bool endsWith(const std::string &text, const std::string &tail) {
    if (text.size() < tail.size()) return false;
    // The size check above keeps text.size() - tail.size() from wrapping below zero.
    for (size_t i = 0; i < tail.size(); ++i)
        if (tolower(static_cast<unsigned char>(text[text.size() - tail.size() + i])) != tail[i])
            return false;
    return true;
}

bool isPicture(const std::string &name) { return endsWith(name, ".png"); }

// Names compare without case: on Windows Drawing.png and drawing.png are one file.
bool sameName(const std::string &a, const std::string &b) {
    // The sizes are compared first because this form of std::equal takes no end for b and would
    // read past a shorter one.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return tolower(static_cast<unsigned char>(x)) ==
                      tolower(static_cast<unsigned char>(y));
           });
}

// A line as the message shows it: without its line end, and cut short when long.
std::string quoted(std::string_view line) {
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
    std::string text(line.substr(0, kQuotedColumns));
    return "\"" + text + (line.size() > kQuotedColumns ? "...\"" : "\"");
}

// The line of text that starts at `at`, with its line end if it has one.
std::string_view lineAt(const std::string &text, size_t at) {
    // An empty view means that the text has ended. A blank line cannot be mistaken for that, since
    // its view still holds the '\n'.
    if (at >= text.size()) return {};
    const size_t end = text.find('\n', at);
    // In "ab\ncd" the line at 0 ends at 2, so 3 characters are taken; without a '\n' the count is
    // npos and the rest is taken.
    return std::string_view(text).substr(at, end == std::string::npos ? end : end - at + 1);
}

// Both ends are inclusive, hence the - 1: x 10 with width 5 reads "x 10 to 14". The box must not
// be empty, or the end would come before the start.
std::string boxText(const Rect &box) {
    return "x " + std::to_string(box.x) + " to " + std::to_string(box.x + box.width - 1) + ", y " +
           std::to_string(box.y) + " to " + std::to_string(box.y + box.height - 1);
}

std::string sizeText(const Image &image) {
    return std::to_string(image.width) + " x " + std::to_string(image.height);
}

}  // namespace

std::vector<std::string> expectedNames(const std::string &folder) {
    std::vector<std::string> names;
    std::error_code error;
    // The error_code forms do not throw on a folder that cannot be read: error is set, the loop
    // ends, and a folder that is missing gives an empty list.
    for (fs::directory_iterator it(fsPath(folder), error), end; !error && it != end;
         it.increment(error)) {
        const std::string name = textOf(it->path().filename());
        std::error_code ignored;
        if (name.empty() || name[0] == '.' || !fs::is_regular_file(it->path(), ignored)) continue;
        if (isPicture(name) || endsWith(name, ".obj")) names.push_back(name);
    }
    // Directory order depends on the file system; sorting keeps the lines about extra files in the
    // same order everywhere.
    std::sort(names.begin(), names.end());
    return names;
}

// Cuts four characters without looking at them, so the caller must have checked isPicture first.
std::string differenceName(const std::string &picture) {
    return picture.substr(0, picture.size() - 4) + ".diff.png";
}

std::string firstDifferentLine(const std::string &made, const std::string &expected,
                               const std::string &expectedPath) {
    if (made == expected) return "";
    // One offset serves both texts, because every line before it was equal. The loop needs no end
    // condition: the texts are known to differ, so some round finds unequal lines or one text at
    // its end.
    for (size_t line = 1, at = 0;; ++line) {
        const std::string_view a = lineAt(made, at), b = lineAt(expected, at);
        const std::string where = "line " + std::to_string(line);
        if (a.empty())
            return "ends before " + where + ", where " + expectedPath + " has " + quoted(b);
        if (b.empty()) return where + " is " + quoted(a) + ", where " + expectedPath + " has ended";
        if (a != b)
            return where + " is " + quoted(a) + ", where " + expectedPath + " has " + quoted(b) +
                   (quoted(a) == quoted(b) ? " (the two end the line differently)" : "");
        at += a.size();
    }
}

ExpectResult compareWithExpected(
    const std::vector<std::string> &made,
    const std::function<std::string(const std::string &)> &bytesOf, const std::string &folder,
    const std::function<std::string(const std::string &name, const std::string &png)>
        &differencePicture) {
    ExpectResult result;
    // Listed before any difference picture is handed out, so one written into this same folder
    // during the comparison is not counted as extra.
    const std::vector<std::string> held = expectedNames(folder);
    for (const std::string &name : made) {
        ++result.files;
        const std::string expectedPath = inFolder(folder, name);
        std::error_code error;
        if (!fs::exists(fsPath(expectedPath), error)) {
            result.differences.push_back(folder + " lacks " + name + ", which the run makes");
            continue;
        }
        std::string expected;
        try {
            expected = readFile(expectedPath);
        } catch (const InputError &e) {
            result.differences.push_back(name + ": " + e.what());
            continue;
        }
        const std::string bytes = bytesOf(name);
        // Equal bytes spare the decoding; for pictures, unequal bytes do not yet mean a
        // difference.
        if (bytes == expected) continue;
        if (!isPicture(name)) {
            result.differences.push_back(name + ": " +
                                         firstDifferentLine(bytes, expected, expectedPath));
            continue;
        }
        Image madeImage, expectedImage;
        std::string why;
        if (!decodePng(expected, kMaxViewportPixels, &expectedImage, &why)) {
            result.differences.push_back(name + ": cannot read " + expectedPath + ": " + why);
            continue;
        }
        // The run's own output is at fault here, not the reference, so the whole comparison stops
        // instead of adding a line.
        if (!decodePng(bytes, kMaxViewportPixels, &madeImage, &why))
            throw InputError("cannot read back " + name + ", which the run made: " + why);
        const PictureDifference difference = comparePictures(madeImage, expectedImage);
        // The same pixels packed differently by the PNG encoder count as a match.
        if (difference.pixels == 0) continue;
        std::string line = name + ": ";
        if (madeImage.width != expectedImage.width || madeImage.height != expectedImage.height)
            line += sizeText(madeImage) + " pixels where " + expectedPath + " has " +
                    sizeText(expectedImage) + "; ";
        line += std::to_string(difference.pixels) +
                (difference.pixels == 1 ? " pixel differs" : " pixels differ") + " from " +
                expectedPath + ", within " + boxText(difference.box);
        if (differencePicture)
            line += " (marked in " +
                    differencePicture(differenceName(name), encodePng(difference.marked)) + ")";
        result.differences.push_back(line);
    }
    for (const std::string &name : held)
        if (std::none_of(made.begin(), made.end(),
                         [&](const std::string &m) { return sameName(m, name); })) {
            ++result.files;
            result.extra.push_back(name);
            result.differences.push_back(folder + " holds " + name +
                                         ", which the run does not make");
        }
    return result;
}

}  // namespace host_tool
