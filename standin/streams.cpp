#include "standin/streams.h"

#include <algorithm>

namespace standin {

LoadSource::LoadSource(std::vector<float> values) : values_(std::move(values)) {
    stream_ = {.data = this, .readFloats = &readEntry};
}

// host: an instance's load operation reads what the scene kept for it
int32_t LoadSource::readEntry(void *data, float *values, int32_t count) {
    auto *self = static_cast<LoadSource *>(data);
    int32_t given =
        count > 0 ? static_cast<int32_t>(std::min<size_t>(count, self->remaining())) : 0;
    std::copy_n(self->values_.begin() + self->next_, given, values);
    self->next_ += given;
    self->reads.push_back({count, given});
    return given;
}

SaveSink::SaveSink() { stream_ = {.data = this, .writeFloats = &writeEntry}; }

// host: an instance's save operation writes what the scene keeps for it
void SaveSink::writeEntry(void *data, const float *values, int32_t count) {
    auto *self = static_cast<SaveSink *>(data);
    Write write{count, {}};
    if (count > 0) write.values.assign(values, values + count);
    self->writes.push_back(std::move(write));
}

}  // namespace standin
