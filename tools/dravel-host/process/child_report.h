// What a child process tells its parent (validate's groups and loading check, run's replay, the
// failure replay): one report format for all of them. The child writes one JSON object a line,
// {"event": WORD, ...its fields}, and flushes each as written, so that a crash or a hang still
// leaves what came before it; the parent reads the whole lines, as they come or once the child
// has ended, and takes each event it knows.
//
//   start {test}  failure {test, text}  note {text}  end {test, passed, ms}   a check group
//   phase {name}  step {index}  stage {file}  picture {name, viewport, width, height}
//   kept {FIELD: N ...}  mesh {objects, points, polygons}                         a replay
//   played {failed, step, text, skipped}                                   a failure replay
//   error {text}   the run was refused, as an InputError says (a module that cannot load too)
//   crash {what}  frame {file, offset, name}    written by the crash handler, natively frames
//   done           everything ended as it should
#pragma once

#include <stdio.h>

#include <functional>
#include <string>

#include <nlohmann/json.hpp>

namespace host_tool {

enum class Event {
    start,
    failure,
    note,
    end,
    phase,
    step,
    stage,
    picture,
    kept,
    mesh,
    played,
    error,
    crash,
    frame,
    done
};

// The event's word in the report.
const char *eventWord(Event event);

// A text field: any bytes, UTF-8 or not, come back as they went in.
nlohmann::json textField(const std::string &text);
std::string textOf(const nlohmann::json &field);

class ReportWriter {
public:
    explicit ReportWriter(const std::string &path);  // ok() says whether it could be opened
    ~ReportWriter();
    ReportWriter(const ReportWriter &) = delete;
    ReportWriter &operator=(const ReportWriter &) = delete;

    bool ok() const { return file_ != nullptr; }
    FILE *file() const { return file_; }  // for the crash handler (reportCrashesTo)
    void write(Event event, nlohmann::json fields = nlohmann::json::object());

private:
    FILE *file_;
};

// Reads what the child has added since the last call: each whole line, as its event and fields.
// A line not yet ended is read the next time; a line that is no event of the report is skipped.
class ReportReader {
public:
    using Take = std::function<void(Event, const nlohmann::json &)>;
    explicit ReportReader(std::string path) : path_(std::move(path)) {}
    void readNew(const Take &take);

private:
    std::string path_;
    size_t offset_ = 0;
};

// The whole report of a child that has ended.
void readReport(const std::string &path, const ReportReader::Take &take);

}  // namespace host_tool
