// The session reader's pieces that the journal's reader (journal.cpp) reads its records with, so
// that a step, a viewport and a window point are checked and reported alike in both files.
// Internal to dravel-host: the readers' users go through parseSession (session_file.h).
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <nlohmann/json.hpp>

#include "tools/dravel-host/session/session_file.h"
#include "tools/json/fields.h"

namespace host_tool::session_read {

using nlohmann::json;

// The text as JSON; InputError "name:LINE:COLUMN: why" when it is not, the lines counted from
// firstLine (a journal parses one line at a time).
// A callback, when given, sees the values as they are parsed (nlohmann's parser callback).
json parseJson(std::string_view text, const std::string &name, size_t firstLine = 1,
               const json::parser_callback_t &callback = nullptr);

// Counts steps and points against the reader's bounds: InputError "file: where: ..." past them.
class Tally {
public:
    Tally(const ReadBounds &bounds, const std::string &file) : bounds_(bounds), file_(file) {}
    void add(long long steps, long long points, const std::string &where);

private:
    const ReadBounds &bounds_;
    const std::string &file_;
    long long steps_ = 0, points_ = 0;
};

// One JSON object of a session file or a journal, as json_fields reads it; every message is
// "file: where: why".
class Fields : public json_fields::Fields {
public:
    Fields(const json &value, std::string where, const std::string &file);

    const std::string &where() const { return where_; }
    const std::string &file() const { return file_; }

    int integer(const char *key, int lo, int hi);
    bool boolean(const char *key);
    // Three numbers whose length is finite; not all zero when zero is refused.
    enum class Zero { allowed, refused };
    standin::Vec3 vec3(const char *key, Zero zero);

protected:
    void raise(const std::string &why) const override;

private:
    std::string where_;
    const std::string &file_;
};

// The top level's "viewports", or the host's standard two when it has none.
std::vector<NamedViewport> readViewports(Fields &top);

// Steps over one list of viewports.
class StepReader {
public:
    // The viewports must outlive the reader.
    explicit StepReader(const std::vector<NamedViewport> &viewports);
    // One step, its messages and its Step::where saying where.
    Step step(const json &value, const std::string &where, const std::string &file) const;
    // The key's list of [x, y] window pixels; at least one when an empty list is refused.
    enum class Empty { allowed, refused };
    std::vector<standin::WindowPoint> points(Fields &f, const char *key, Empty empty) const;
    // The step's "viewport", by name or number.
    int viewportOf(Fields &f) const;
    const std::vector<NamedViewport> &viewports() const { return viewports_; }

private:
    const std::vector<NamedViewport> &viewports_;
    std::unordered_map<std::string, int> byName_;
};

// Pictures are files, and Windows does not tell Drawing.png from drawing.png: InputError at the
// first redraw whose picture differs from an earlier one's only in case.
void checkPictureNames(const std::vector<Step> &steps, const std::string &file);

}  // namespace host_tool::session_read
