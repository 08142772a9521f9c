// The pictures' encoders against an independent decoder (stb_image).
#include <stdint.h>

#include <algorithm>
#include <random>

#include <gtest/gtest.h>

#define STB_IMAGE_IMPLEMENTATION
#define STBI_ONLY_PNG
#include "stb_image.h"

#include "tools/dravel-host/picture/render.h"

namespace host_tool {
namespace {

// The live pictures' encoder against an independent decoder: a picture of a few colours (one of
// them see-through) goes as a palette, a noisy one as RGBA; flat runs longer than one deflate
// match, and a width that is no multiple of 8.
TEST(PngFast, DecodesToTheSamePixels) {
    for (const bool noisy : {false, true}) {
        Image image{203, 61, {}};
        image.rgba.resize(size_t(image.width) * image.height * 4);
        std::mt19937 random(7);
        for (int y = 0; y < image.height; ++y)
            for (int x = 0; x < image.width; ++x) {
                uint8_t *p = &image.rgba[(size_t(y) * image.width + x) * 4];
                const bool speck = y % 7 == 3 || (x > 100 && x < 100 + y);
                for (int k = 0; k < 4; ++k)
                    p[k] = speck ? static_cast<uint8_t>(noisy ? random() : (x % 3) * 100 + k)
                                 : static_cast<uint8_t>(40 * k + y / 20);
            }
        const std::string png = encodePngFast(image);
        EXPECT_EQ(png[25], noisy ? 6 : 3) << "the colour type in the header";
        int w = 0, h = 0, channels = 0;
        unsigned char *decoded =
            stbi_load_from_memory(reinterpret_cast<const stbi_uc *>(png.data()),
                                  static_cast<int>(png.size()), &w, &h, &channels, 4);
        ASSERT_NE(decoded, nullptr) << stbi_failure_reason();
        EXPECT_EQ(w, image.width);
        EXPECT_EQ(h, image.height);
        EXPECT_TRUE(std::equal(image.rgba.begin(), image.rgba.end(), decoded)) << noisy;
        stbi_image_free(decoded);
    }
}

}  // namespace
}  // namespace host_tool
