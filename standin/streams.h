// The load and save streams that the host hands to a canvas instance's load and save operations:
// LoadSource supplies given floats (fewer than asked, or none, when the list runs out) and
// SaveSink keeps every write. Used by standin::HandlerServer's load and save wrappers and by the
// tests of what an instance keeps with a scene.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <vector>

#include "host/interface.h"

namespace standin {

class LoadSource {
public:
    explicit LoadSource(std::vector<float> values = {});
    LoadSource(const LoadSource &) = delete;
    LoadSource &operator=(const LoadSource &) = delete;

    const lw::LoadStream *stream() const { return &stream_; }
    size_t remaining() const { return values_.size() - next_; }

    struct Read {
        int32_t asked;
        int32_t given;
    };
    std::vector<Read> reads;

private:
    static int32_t readEntry(void *data, float *values, int32_t count);

    std::vector<float> values_;
    size_t next_ = 0;
    lw::LoadStream stream_;
};

class SaveSink {
public:
    SaveSink();
    SaveSink(const SaveSink &) = delete;
    SaveSink &operator=(const SaveSink &) = delete;

    const lw::SaveStream *stream() const { return &stream_; }

    struct Write {
        int32_t count;
        std::vector<float> values;
    };
    std::vector<Write> writes;

private:
    static void writeEntry(void *data, const float *values, int32_t count);

    lw::SaveStream stream_;
};

}  // namespace standin
