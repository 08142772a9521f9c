// The stand-in host's load and save streams and its draw recorder.
#include <vector>

#include <gtest/gtest.h>

#include "standin/draw_recorder.h"
#include "standin/streams.h"

namespace standin {
namespace {

TEST(Streams, LoadGivesWhatItHasAndLeavesTheRestAndSaveKeepsEveryWrite) {
    LoadSource source({0.25f, 0.5f});
    // The nines mark slots that a read must not touch. Three floats are asked for and two remain,
    // so the third slot keeps its 9.
    float values[3] = {9, 9, 9};
    EXPECT_EQ(source.stream()->readFloats(source.stream()->data, values, 3), 2);
    EXPECT_EQ((std::vector<float>(values, values + 3)), (std::vector<float>{0.25f, 0.5f, 9}));
    // An exhausted source gives 0 and leaves the buffer alone, but the read is still logged with
    // the count asked for.
    EXPECT_EQ(source.stream()->readFloats(source.stream()->data, values, 3), 0);
    ASSERT_EQ(source.reads.size(), 2u);
    EXPECT_EQ(source.reads[1].asked, 3);

    SaveSink sink;
    const float out[3] = {0.8f, 0.1f, 0.2f};
    sink.stream()->writeFloats(sink.stream()->data, out, 3);
    // A write of zero floats is kept as an entry with no values, so the log shows that the call
    // happened.
    sink.stream()->writeFloats(sink.stream()->data, out, 0);
    ASSERT_EQ(sink.writes.size(), 2u);
    EXPECT_EQ(sink.writes[0].values, (std::vector<float>{0.8f, 0.1f, 0.2f}));
    EXPECT_EQ(sink.writes[1].count, 0);
}

TEST(DrawRecorder, KeepsEveryCallInOrderWithViewportAndContext) {
    // A texture of size 2 has 2 * 2 texels of four bytes each, 16 bytes in all.
    const std::vector<unsigned char> texels(2 * 2 * 4, 0x7F);
    for (DrawMode mode :
         {DrawMode::copyTexels, DrawMode::hashTexels, DrawMode::texturePointer, DrawMode::silent}) {
        SCOPED_TRACE(static_cast<int>(mode));
        DrawRecorder recorder(3, mode);
        const lw::DrawAccess *a = recorder.access();
        EXPECT_EQ(a->viewport, 3);
        const double p[3] = {1, 2, 0.5}, q[3] = {3, 4, 0.5};
        const double uv[4][2] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
        const float white[4] = {1, 1, 1, 1};
        char text[] = "Mode";
        a->point(a->context, p, lw::kSystemWindow);
        a->text(a->context, p, text, 0, lw::kSystemWindow);
        text[0] = 'X';  // the host copied the string during the call
        a->setColor(a->context, white);
        a->setTexture(a->context, 2, texels.data());
        a->setUVs(a->context, uv);
        a->line(a->context, p, q, lw::kSystemWorld);
        a->quad(a->context, p, q, p, q, lw::kSystemWindow);
        // In silent mode the function pointers still work but nothing is recorded, so the checks
        // below have nothing to look at.
        if (mode == DrawMode::silent) {
            EXPECT_TRUE(recorder.calls.empty());
            continue;
        }
        // The seven calls are logged in the order made, which puts setTexture at index 3.
        ASSERT_EQ(recorder.calls.size(), 7u);
        for (const DrawCall &call : recorder.calls) {
            EXPECT_EQ(call.viewport, 3);
            EXPECT_EQ(call.context, recorder.context());
        }
        // The caller's buffer now reads "Xode", so "Mode" here shows that the recorder holds its
        // own copy.
        EXPECT_EQ(recorder.calls[1].text, "Mode");
        EXPECT_EQ(recorder.of(DrawCall::Op::line)[0]->p[1], (Vec3{3, 4, 0.5}));
        EXPECT_EQ(recorder.of(DrawCall::Op::setUVs)[0]->uv[2], (std::array<double, 2>{1, 1}));
        const DrawCall &texture = recorder.calls[3];
        EXPECT_EQ(texture.size, 2);
        // The mode decides how much of a texture is kept: texturePointer leaves the hash at 0,
        // hashTexels keeps only the hash, and copyTexels keeps the hash and the bytes.
        EXPECT_EQ(texture.texelHash,
                  mode == DrawMode::texturePointer ? 0 : hashTexels(texels.data(), texels.size()));
        EXPECT_EQ(texture.texelCopy.size(), mode == DrawMode::copyTexels ? texels.size() : 0u);
    }
}

}  // namespace
}  // namespace standin
