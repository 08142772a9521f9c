// The one way the stand-in host and the tools read what the tool's draw slot draws: a reader
// derives from DrawReader<itself> and defines, as public members of the same signature, the calls
// it reads (point, line, text, setColor, setTexture, setUVs, quad); the others do nothing. The
// table's entries are inline calls of those members, so that a reader of a million segments
// pays no more than a table of its own.
#pragma once

#include <stdint.h>

#include "host/interface.h"

namespace standin {

template <class Reader>
class DrawReader {
public:
    explicit DrawReader(int32_t viewport) {
        access_ = {
            .context = this,
            .viewport = viewport,
            .point = &pointEntry,
            .line = &lineEntry,
            .text = &textEntry,
            .setColor = &setColorEntry,
            .setTexture = &setTextureEntry,
            .setUVs = &setUVsEntry,
            .quad = &quadEntry,
        };
    }
    DrawReader(const DrawReader &) = delete;
    DrawReader &operator=(const DrawReader &) = delete;

    // What the host hands to the draw slot; its context is this reader.
    const lw::DrawAccess *access() const { return &access_; }
    void *context() const { return access_.context; }
    int32_t viewport() const { return access_.viewport; }

    // The calls a reader leaves out.
    void point(const double[3], int32_t) {}
    void line(const double[3], const double[3], int32_t) {}
    void text(const double[3], const char *, int32_t, int32_t) {}
    void setColor(const float[4]) {}
    void setTexture(int32_t, const unsigned char *) {}
    void setUVs(const double[4][2]) {}
    void quad(const double[3], const double[3], const double[3], const double[3], int32_t) {}

private:
    static Reader &reader(void *ctx) {
        return *static_cast<Reader *>(static_cast<DrawReader *>(ctx));
    }
    // host: every drawing call below comes from the tool's draw slot, during one redraw
    static void pointEntry(void *ctx, const double p[3], int32_t system) {
        reader(ctx).point(p, system);
    }
    static void lineEntry(void *ctx, const double a[3], const double b[3], int32_t system) {
        reader(ctx).line(a, b, system);
    }
    static void textEntry(void *ctx, const double p[3], const char *text, int32_t justify,
                          int32_t system) {
        reader(ctx).text(p, text, justify, system);
    }
    static void setColorEntry(void *ctx, const float rgba[4]) { reader(ctx).setColor(rgba); }
    static void setTextureEntry(void *ctx, int32_t size, const unsigned char *texels) {
        reader(ctx).setTexture(size, texels);
    }
    static void setUVsEntry(void *ctx, const double uv[4][2]) { reader(ctx).setUVs(uv); }
    static void quadEntry(void *ctx, const double a[3], const double b[3], const double c[3],
                          const double d[3], int32_t system) {
        reader(ctx).quad(a, b, c, d, system);
    }

    lw::DrawAccess access_;
};

}  // namespace standin
