// run --expect below its command line: two pictures held pixel for pixel and the picture of where
// they differ, the line at which two OBJ texts part, and a folder of expected files against a
// run's, file by file.
#include <gtest/gtest.h>

#include <string.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tools/dravel-host/commands/expect.h"
#include "tools/dravel-host/picture/compare.h"
#include "tools/dravel-host/picture/render.h"

namespace host_tool {
namespace {

// Grey goes into all four bytes of each pixel first; the loop then puts 255 over every fourth byte
// from index 3, the alpha, so the picture is opaque whatever the grey.
Image plainPicture(int width, int height, uint8_t grey) {
    Image image{width, height, {}};
    image.rgba.assign(size_t(width) * height * 4, grey);
    for (size_t i = 3; i < image.rgba.size(); i += 4) image.rgba[i] = 255;
    return image;
}

// The offset is (y * width + x) * 4: in a picture 40 wide, pixel 7, 5 starts at byte 828. Nothing
// is checked, so x and y must lie inside the picture and rgba must hold at least four bytes.
void setPixel(Image &image, int x, int y, std::vector<uint8_t> rgba) {
    memcpy(&image.rgba[(size_t(y) * image.width + x) * 4], rgba.data(), 4);
}

// Copies the four bytes out, so that a test compares colours by value and not by address.
std::vector<uint8_t> pixel(const Image &image, int x, int y) {
    return std::vector<uint8_t>(image.at(x, y), image.at(x, y) + 4);
}

// The box is left, top, width and height. A picture of another size than the expected 40 x 30 is a
// case too, not an error.
struct PictureCase {
    const char *name;
    Image made;
    size_t pixels;
    Rect box;
};

TEST(ExpectPictures, CountAndBoxTheDifferingPixels) {
    const Image expected = plainPicture(40, 30, 100);
    // Each call starts from a fresh copy of expected, so no case carries the changes of another.
    auto changed = [&](std::vector<std::pair<int, int>> at, std::vector<uint8_t> rgba) {
        Image image = expected;
        for (auto [x, y] : at) setPixel(image, x, y, rgba);
        return image;
    };
    // A channel off by one counts, as there is no tolerance. The box takes in both ends: corners
    // 3, 2 and 39, 20 give 39 - 3 + 1 = 37 by 20 - 2 + 1 = 19. Pixels that only one picture has
    // count as differing: column 40 adds 30, and the lacking row 29 adds 40.
    const PictureCase cases[] = {
        {"the same pixels", expected, 0, {}},
        {"one pixel", changed({{7, 5}}, {100, 101, 100, 255}), 1, {7, 5, 1, 1}},
        {"a pixel's alpha alone", changed({{0, 29}}, {100, 100, 100, 254}), 1, {0, 29, 1, 1}},
        {"two corners apart", changed({{3, 2}, {39, 20}}, {0, 0, 0, 255}), 2, {3, 2, 37, 19}},
        {"a picture wider: the column beyond counts",
         plainPicture(41, 30, 100),
         30,
         {40, 0, 1, 30}},
        {"a picture lower: the row it lacks counts", plainPicture(40, 29, 100), 40, {0, 29, 40, 1}},
    };
    for (const PictureCase &c : cases) {
        const PictureDifference d = comparePictures(c.made, expected);
        EXPECT_EQ(d.pixels, c.pixels) << c.name;
        EXPECT_EQ(d.box, c.box) << c.name;
        // The marked picture is left empty exactly when nothing differs.
        EXPECT_EQ(d.marked.rgba.empty(), c.pixels == 0) << c.name;
    }
}

// The difference picture: the differing pixel marked, a frame just around the box, and made
// dimmed everywhere else.
TEST(ExpectPictures, MarkTheDifferencesOverADimmedCopy) {
    const Image expected = plainPicture(20, 10, 200);
    Image made = expected;
    setPixel(made, 5, 4, {0, 0, 0, 255});
    const PictureDifference d = comparePictures(made, expected);
    ASSERT_EQ(d.marked.width, 20);
    ASSERT_EQ(d.marked.height, 10);
    const std::vector<uint8_t> mark(kDifferenceMark, kDifferenceMark + 4);
    const std::vector<uint8_t> frame(kDifferenceFrame, kDifferenceFrame + 4);
    const uint8_t dim = static_cast<uint8_t>(200 * kDimmedPercent / 100);
    EXPECT_EQ(pixel(d.marked, 5, 4), mark);
    // The eight neighbours of 5, 4: the box is that single pixel, and the frame runs outside it,
    // so it hides no difference.
    for (auto [x, y] : {std::pair{4, 3}, {5, 3}, {6, 3}, {4, 4}, {6, 4}, {4, 5}, {5, 5}, {6, 5}})
        EXPECT_EQ(pixel(d.marked, x, y), frame) << x << ", " << y;
    EXPECT_EQ(pixel(d.marked, 0, 0), (std::vector<uint8_t>{dim, dim, dim, 255}));
    // Two pixels right of the mark it is dimmed again, which holds the frame to a width of one.
    EXPECT_EQ(pixel(d.marked, 7, 4), (std::vector<uint8_t>{dim, dim, dim, 255}));
}

TEST(ExpectPictures, ReadWhatTheEncodersWrite) {
    Image image = plainPicture(9, 7, 30);
    // The last pixel has unequal channels and a half-clear alpha, so swapped channels or a lost
    // alpha would show.
    setPixel(image, 8, 6, {250, 10, 20, 128});
    for (const std::string &png : {encodePng(image), encodePngFast(image)}) {
        Image decoded;
        std::string why;
        ASSERT_TRUE(decodePng(png, 100, &decoded, &why)) << why;
        EXPECT_EQ(decoded.width, 9);
        EXPECT_EQ(decoded.rgba, image.rgba);
        // The limit counts pixels: 9 x 7 is 63, which passes under 100 and fails at 62, the
        // nearest limit below it.
        EXPECT_FALSE(decodePng(png, 62, &decoded, &why)) << "more pixels than allowed";
        EXPECT_EQ(why, "it is 9 x 7 pixels, more than any viewport's");
    }
    Image decoded;
    std::string why;
    EXPECT_FALSE(decodePng("v 1 2 3\n", 100, &decoded, &why));
    EXPECT_NE(why.find("it is no PNG file"), std::string::npos) << why;
}

// says is the whole message, empty when the texts are equal.
struct TextCase {
    const char *name;
    std::string made, expected, says;
};

TEST(ExpectObj, NamesTheFirstLineThatDiffers) {
    // Lines count from 1. Where two lines read the same but end differently, the message adds that
    // in brackets, as the quoted texts alone would look equal.
    const TextCase cases[] = {
        {"the same bytes", "o a\nv 1 2 3\n", "o a\nv 1 2 3\n", ""},
        {"a line", "o a\nv 1 2 3\nl 1 2\n", "o a\nv 1 2 4\nl 1 2\n",
         "line 2 is \"v 1 2 3\", where E has \"v 1 2 4\""},
        {"made ends first", "o a\n", "o a\nv 1 2 3\n",
         "ends before line 2, where E has \"v 1 2 3\""},
        {"made goes on", "o a\nv 1 2 3\n", "o a\n", "line 2 is \"v 1 2 3\", where E has ended"},
        {"one line end missing", "o a\nv 1", "o a\nv 1\n",
         "line 2 is \"v 1\", where E has \"v 1\" (the two end the line differently)"},
        {"Windows line ends", "o a\r\n", "o a\n",
         "line 1 is \"o a\", where E has \"o a\" (the two end the line differently)"},
    };
    for (const TextCase &c : cases)
        EXPECT_EQ(firstDifferentLine(c.made, c.expected, "E"), c.says) << c.name;
}

// Binary mode keeps Windows from turning \n into \r\n, which would itself be a difference. The
// stream is a temporary, so the file is closed before the comparison reads it.
void writeBytes(const std::filesystem::path &path, const std::string &bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

// A folder against a run's files: each line names its file; a picture whose bytes differ but not
// its pixels matches; files that are no run's outputs, and dravel-host's own, are left out.
TEST(ExpectFolder, SaysWhichFilesDifferLackOrAreExtra) {
    namespace fs = std::filesystem;
    const fs::path folder = fs::path(DRAVEL_SCRATCH) / "expect-folder";
    // Files left by an earlier run could be reported as extra.
    fs::remove_all(folder);
    fs::create_directories(folder);
    const Image picture = plainPicture(8, 8, 50);
    Image changed = picture;
    setPixel(changed, 2, 3, {50, 50, 51, 255});
    // What the run makes, by name; missing.png gets no counterpart in the folder below.
    std::map<std::string, std::string> made = {{"same.png", encodePngFast(picture)},
                                               {"differs.png", encodePng(changed)},
                                               {"missing.png", encodePng(picture)},
                                               {"broken.png", encodePng(picture)},
                                               {"scene.obj", "o a\nv 1 2 3\n"}};
    writeBytes(folder / "same.png", encodePng(picture));
    writeBytes(folder / "differs.png", encodePng(picture));
    writeBytes(folder / "broken.png", "not a picture");
    writeBytes(folder / "scene.obj", "o a\nv 1 2 4\n");
    writeBytes(folder / "extra.obj", "o b\n");
    writeBytes(folder / "README.md", "where these come from\n");
    writeBytes(folder / ".dravel-host", "# the files dravel-host run last wrote here\n");
    writeBytes(folder / ".same.png.tmp", "staged");

    std::vector<std::string> pictures;
    const std::string f = folder.string();
    // The first callback hands over a file's bytes by name. The second takes the marked picture
    // and returns the path that the message then shows.
    const ExpectResult result = compareWithExpected(
        {"same.png", "differs.png", "missing.png", "broken.png", "scene.obj"},
        [&](const std::string &name) { return made.at(name); }, f,
        [&](const std::string &name, const std::string &png) {
            // 64 pixels is just the 8 x 8 of the pictures compared, so a larger marked picture
            // would fail here.
            Image marked;
            std::string why;
            EXPECT_TRUE(decodePng(png, 64, &marked, &why)) << why;
            pictures.push_back(name);
            return "OUT/" + name;
        });
    // The five files of the run and extra.obj; README.md and the two dot files are not counted.
    EXPECT_EQ(result.files, 6u);
    // The run's files come in the order they were passed, then what only the folder holds.
    // same.png gives no line. The x and y ranges include their last pixel, so a box one pixel wide
    // reads 2 to 2.
    EXPECT_EQ(result.differences,
              (std::vector<std::string>{
                  "differs.png: 1 pixel differs from " + f +
                      "/differs.png, within x 2 to 2, y 3 "
                      "to 3 (marked in OUT/differs.diff.png)",
                  f + " lacks missing.png, which the run makes",
                  "broken.png: cannot read " + f +
                      "/broken.png: it is no PNG file (unknown image "
                      "type)",
                  "scene.obj: line 2 is \"v 1 2 3\", where " + f + "/scene.obj has \"v 1 2 4\"",
                  f + " holds extra.obj, which the run does not make"}));
    EXPECT_EQ(result.extra, std::vector<std::string>{"extra.obj"});
    // Only differs.png gets a marked picture: the missing and the broken file leave no pixels to
    // compare.
    EXPECT_EQ(pictures, std::vector<std::string>{"differs.diff.png"});
}

}  // namespace
}  // namespace host_tool
