/*
 * Turns recorded draw calls and saves into strings and plain values that a check can compare
 * directly. Draw calls end up in the vector overload of drawnLines, which writes one line per call
 * and takes its coordinates from pointText; strokeLines filters the calls first and then uses the
 * same path. The save and draw helpers run the real call on a given instance and hand back what
 * the host received.
 */
#include "conformance/observed.h"

#include <stdio.h>

#include "module/names.h"

namespace conformance {

std::string pointText(const standin::Vec3 &p) {
    char text[96];
    // Seventeen significant digits tell any two doubles apart, so points that differ in the last
    // bit give different text; 0.1 prints as 0.10000000000000001. A number takes at most 24
    // characters, so three of them with the punctuation need 78 and the terminator, which fits in
    // 96.
    snprintf(text, sizeof text, "(%.17g, %.17g, %.17g)", p[0], p[1], p[2]);
    return text;
}

std::vector<std::string> drawnLines(const std::vector<standin::DrawCall> &calls) {
    using Op = standin::DrawCall::Op;
    std::vector<std::string> lines;
    for (const standin::DrawCall &c : calls) {
        char text[160];
        std::string line;
        switch (c.op) {
        case Op::point: line = "point " + pointText(c.p[0]); break;
        case Op::line: line = "line " + pointText(c.p[0]) + " " + pointText(c.p[1]); break;
        case Op::text:
            snprintf(text, sizeof text, " justify %d", c.justify);
            line = "text \"" + c.text + "\" at " + pointText(c.p[0]) + text;
            break;
        case Op::setColor:
            snprintf(text, sizeof text, "colour %.9g %.9g %.9g %.9g", c.rgba[0], c.rgba[1],
                     c.rgba[2], c.rgba[3]);
            line = text;
            break;
        case Op::setTexture:
            // Pointer and hash are both in the line, so the same buffer with changed texels and
            // equal texels in another buffer each show up as a difference.
            snprintf(text, sizeof text, "texture %d at %p hash %016llx", c.size,
                     static_cast<const void *>(c.texels),
                     static_cast<unsigned long long>(c.texelHash));
            line = text;
            break;
        case Op::setUVs:
            snprintf(text, sizeof text, "uvs (%g, %g) (%g, %g) (%g, %g) (%g, %g)", c.uv[0][0],
                     c.uv[0][1], c.uv[1][0], c.uv[1][1], c.uv[2][0], c.uv[2][1], c.uv[3][0],
                     c.uv[3][1]);
            line = text;
            break;
        case Op::quad:
            line = "quad " + pointText(c.p[0]) + " " + pointText(c.p[1]) + " " + pointText(c.p[2]) +
                   " " + pointText(c.p[3]);
            break;
        }
        // Colour, texture and UV calls carry no coordinates, so the coordinate system is added
        // only to the others. A text line ends with both suffixes, such as "justify 0 system 1".
        if (c.op != Op::setColor && c.op != Op::setTexture && c.op != Op::setUVs) {
            snprintf(text, sizeof text, " system %d", c.system);
            line += text;
        }
        lines.push_back(line);
    }
    return lines;
}

std::vector<std::string> drawnLines(const standin::DrawRecorder &drawn) {
    return drawnLines(drawn.calls);
}

std::vector<std::string> strokeLines(const standin::DrawRecorder &drawn) {
    using Op = standin::DrawCall::Op;
    std::vector<standin::DrawCall> strokes;
    for (const standin::DrawCall &c : drawn.calls)
        if ((c.op == Op::point || c.op == Op::line) && c.system == lw::kSystemWindow)
            strokes.push_back(c);
    return drawnLines(strokes);
}

std::string statusLine(const standin::DrawRecorder &drawn) {
    auto texts = drawn.of(standin::DrawCall::Op::text);
    return texts.size() == 1 ? texts[0]->text : "(none)";
}

const unsigned char *texturePointer(const standin::DrawRecorder &drawn) {
    auto textures = drawn.of(standin::DrawCall::Op::setTexture);
    // Two texture calls give null just as none does, so a draw that sets a second texture cannot
    // pass for one with a single bitmap.
    return textures.size() == 1 ? textures[0]->texels : nullptr;
}

uint64_t zeroTextureHash() {
    // Computed on the first call and kept, so the zero buffer is built and hashed once per
    // process.
    static const uint64_t hash = [] {
        const size_t bytes =
            size_t{dravel::kBitmapSize} * dravel::kBitmapSize * dravel::kTexelBytes;
        std::vector<unsigned char> zeros(bytes, 0);
        return standin::hashTexels(zeros.data(), zeros.size());
    }();
    return hash;
}

Saved save(standin::HandlerServer &handler, void *instance, const char **result) {
    standin::SaveSink sink;
    const char *error = handler.save(instance, sink);
    if (result) *result = error;
    Saved saved;
    // The values of successive writes run together, while each count is kept as it was handed over
    // rather than taken from the number of values. Writes are collected even when the handler
    // returned an error.
    for (const auto &write : sink.writes) {
        saved.counts.push_back(write.count);
        saved.values.insert(saved.values.end(), write.values.begin(), write.values.end());
    }
    return saved;
}

std::unique_ptr<standin::DrawRecorder> drawOf(standin::Session &s, void *instance) {
    void *was = s.tool.local.instance;
    // The swap lasts for this one draw. The session's own instance is put back before returning,
    // so later calls through the session work on its canvas again.
    s.tool.local.instance = instance;
    auto drawn = s.draw(0);
    s.tool.local.instance = was;
    return drawn;
}

}  // namespace conformance
