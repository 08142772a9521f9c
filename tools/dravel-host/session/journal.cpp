#include "tools/dravel-host/session/journal.h"

#include <stdio.h>

#include <utility>

#include <nlohmann/json.hpp>

#include "tools/dravel-host/files/files.h"
#include "tools/dravel-host/session/edits.h"
#include "tools/dravel-host/session/session_read.h"

namespace host_tool {
namespace {

using session_read::Fields;
using session_read::json;
using session_read::StepReader;

// One record as read, before it is applied to the steps.
struct Record {
    enum class Kind { step, extend, undo, redo };
    Kind kind;
    Step step;                                 // step
    std::vector<standin::WindowPoint> points;  // extend
    bool up = false;                           // extend: the stroke ends
};

// The records' vocabulary: a record is an object with one of these keys.
struct RecordKind {
    const char *key;
    Record::Kind kind;
};
inline constexpr RecordKind kRecordKinds[] = {{"step", Record::Kind::step},
                                              {"extend", Record::Kind::extend},
                                              {"undo", Record::Kind::undo},
                                              {"redo", Record::Kind::redo}};
inline constexpr char kRecordShapes[] =
    "a record is {\"step\": {...}}, {\"extend\": [[x, y], ...]} (with \"up\": true to end the "
    "stroke), {\"undo\": 1} or {\"redo\": 1}";

std::string where(size_t line) { return "line " + std::to_string(line); }

Record readRecord(const json &value, size_t line, const std::string &file,
                  const StepReader &steps) {
    Fields f(value, where(line), file);
    const RecordKind *kind = nullptr;
    for (const RecordKind &k : kRecordKinds)
        if (f.has(k.key) && !kind) kind = &k;
    if (!kind) f.fail(kRecordShapes);
    Record record{kind->kind, {}, {}, false};
    switch (record.kind) {
    case Record::Kind::step: record.step = steps.step(f.take("step"), f.where(), file); break;
    case Record::Kind::extend:
        record.points = steps.points(f, "extend", StepReader::Empty::allowed);
        if (f.has("up")) record.up = f.boolean("up");
        break;
    case Record::Kind::undo:
    case Record::Kind::redo:
        if (f.take(kind->key) != 1) f.fail(std::string("\"") + kind->key + "\" must be 1");
        break;
    }
    f.done();
    return record;
}

// What the history keeps of a step, and what an extend does to it: the reader keeps whole
// steps, the writer only what the rules of an edit read of each (edits.h).
void enter(Step &entry, Record &&record) { entry = std::move(record.step); }
bool isOpen(const Step &step) { return step.kind == Step::Kind::stroke && !step.up; }
void extend(Step &step, Record &&record) {
    step.points.insert(step.points.end(), record.points.begin(), record.points.end());
    if (record.up) step.up = true;
}

void enter(StepShape &entry, Record &&record) { entry = shapeOf(record.step); }
size_t pointCount(const Step &step) { return step.points.size(); }
[[maybe_unused]] size_t pointCount(const StepShape &) { return 0; }  // the writer counts none
bool isOpen(const StepShape &step) { return step.kind == Step::Kind::stroke && !step.up; }
void extend(StepShape &step, Record &&record) {
    if (record.up) step.up = true;
}

// The steps as the records leave them, and the edits an undo took away, the last undone last.
// One set of rules for the reader and the writer, so that the writer never writes what the
// reader refuses. In a journal of version 1, an undo took away the last step, whatever it was,
// and every step was kept as given; from version 2 on, an undo takes away the last edit and
// passes over the view steps after it, and a view step that replaces the one before it
// (edits.h) takes its place.
template <class Entry>
class History {
public:
    explicit History(int version) : edits_(version >= 2) {}

    // Why the record cannot follow the records so far; empty when it can.
    std::string refusal(const Record &record) const {
        switch (record.kind) {
        case Record::Kind::step: return "";
        case Record::Kind::extend:
            if (steps.empty()) return "there is no step to extend";
            if (!isOpen(steps.back()))
                return "the last step is no stroke left open (\"up\": false) to extend";
            return "";
        case Record::Kind::undo:
            if (!edits_) return steps.empty() ? "there is no step to undo" : "";
            return lastEdit(steps) ? "" : "there is no edit to undo";
        case Record::Kind::redo: return undone.empty() ? "there is no undone step to redo" : "";
        }
        return "";
    }
    // What the record adds to the steps held, those that could be redone included (an edit
    // forgets them), as steps and points.
    std::pair<long long, long long> growth(const Record &record) const {
        auto points = [](const auto &entry) { return static_cast<long long>(pointCount(entry)); };
        switch (record.kind) {
        case Record::Kind::step: {
            const StepShape shape = shapeOf(record.step);
            const long long given = static_cast<long long>(record.step.points.size());
            if (edits_ && !steps.empty() && replaces(shapeOf(steps.back()), shape))
                return {0, given - points(steps.back())};
            long long addedSteps = 1, addedPoints = given;
            if (!edits_ || !isViewStep(shape.kind))
                for (const std::vector<Entry> &edit : undone)
                    for (const Entry &entry : edit) {
                        --addedSteps;
                        addedPoints -= points(entry);
                    }
            return {addedSteps, addedPoints};
        }
        case Record::Kind::extend: return {0, static_cast<long long>(record.points.size())};
        case Record::Kind::undo:
        case Record::Kind::redo: return {0, 0};
        }
        return {0, 0};
    }
    // A record that refusal() let pass.
    void apply(Record &&record) {
        switch (record.kind) {
        case Record::Kind::step: {
            const StepShape shape = shapeOf(record.step);
            if (edits_ && !steps.empty() && replaces(shapeOf(steps.back()), shape)) {
                enter(steps.back(), std::move(record));
                break;
            }
            enter(steps.emplace_back(), std::move(record));
            if (!edits_ || !isViewStep(shape.kind)) undone.clear();
            break;
        }
        case Record::Kind::extend: extend(steps.back(), std::move(record)); break;
        case Record::Kind::undo: {
            const EditSpan span =
                edits_ ? *lastEdit(steps) : EditSpan{steps.size() - 1, steps.size()};
            auto first = steps.begin() + static_cast<std::ptrdiff_t>(span.begin);
            auto last = steps.begin() + static_cast<std::ptrdiff_t>(span.end);
            undone.emplace_back(std::make_move_iterator(first), std::make_move_iterator(last));
            steps.erase(first, last);
            break;
        }
        case Record::Kind::redo:
            for (Entry &entry : undone.back()) steps.push_back(std::move(entry));
            undone.pop_back();
            break;
        }
    }
    std::vector<Entry> steps;
    std::vector<std::vector<Entry>> undone;

private:
    bool edits_;
};

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
inline constexpr char kTornRecord[] = "an incomplete last record was dropped";
constexpr int kMaxVersion = 1 << 20;

}  // namespace

struct JournalWriter::State {
    StepReader reader;
    History<StepShape> history;
    size_t lines = 1;  // the header
};

JournalWriter::JournalWriter(const std::string &path, const SessionFile &head)
    : viewports_(head.viewports), file_(std::make_unique<RecordFile>(path)),
      state_(std::make_unique<State>(
          State{StepReader(viewports_), History<StepShape>(kJournalVersion), 1})) {
    noted = [](const std::string &note) {
        fprintf(stderr, "dravel-host: note: %s\n", note.c_str());
    };
    nlohmann::ordered_json header = {{"journal", kJournalName},
                                     {"version", kJournalVersion},
                                     {"description", head.description},
                                     {"viewports", nlohmann::ordered_json::array()}};
    for (const NamedViewport &v : viewports_) header["viewports"].push_back(viewportJson(v));
    file_->append(header.dump(-1, ' ', false, json::error_handler_t::replace) + "\n");
}

JournalWriter::~JournalWriter() = default;

const std::string &JournalWriter::path() const { return file_->path(); }

// The line is read back as the reader will read it, and written only when the reader would take
// it: a record it refuses would make the whole journal unreadable.
void JournalWriter::write(const std::string &line) {
    const size_t number = state_->lines + 1;
    const std::string &name = file_->path();
    Record record =
        readRecord(session_read::parseJson(line, name, number), number, name, state_->reader);
    const std::string why = state_->history.refusal(record);
    if (!why.empty()) throw InputError(name + ": " + where(number) + ": " + why);
    if (fault)
        if (const std::string failed = fault(); !failed.empty())
            throw InputError("cannot write " + name + ": " + failed);
    if (file_->append(line) && noted)
        noted("the journal " + name +
              " was removed or renamed while it was written: every record so far is written "
              "anew there, and the session goes on in it");
    state_->history.apply(std::move(record));
    state_->lines = number;
}

void JournalWriter::add(const Step &step) {
    if (step.viewport < 0 || size_t(step.viewport) >= viewports_.size())
        throw InputError(file_->path() + ": a step in viewport " + std::to_string(step.viewport) +
                         ", of " + std::to_string(viewports_.size()) +
                         " viewports numbered from 0");
    write("{\"step\":" + stepText(step, viewports_) + "}\n");
}

void JournalWriter::extend(const std::vector<standin::WindowPoint> &points, bool up) {
    nlohmann::ordered_json record = {{"extend", nlohmann::ordered_json::array()}};
    for (const standin::WindowPoint &p : points)
        record["extend"].push_back(nlohmann::ordered_json::array({p.x, p.y}));
    if (up) record["up"] = true;
    write(record.dump() + "\n");
}

void JournalWriter::undo() { write("{\"undo\":1}\n"); }

void JournalWriter::redo() { write("{\"redo\":1}\n"); }

bool isJournal(std::string_view text) {
    if (text.substr(0, kByteOrderMark.size()) == kByteOrderMark)
        text.remove_prefix(kByteOrderMark.size());
    auto skip = [&](size_t at) {
        while (at < text.size() &&
               (text[at] == ' ' || text[at] == '\t' || text[at] == '\r' || text[at] == '\n'))
            ++at;
        return at;
    };
    size_t at = skip(0);
    if (at >= text.size() || text[at] != '{') return false;
    constexpr std::string_view key = "\"journal\"";
    return text.substr(skip(at + 1), key.size()) == key;
}

SessionFile parseJournal(const std::string &text, const std::string &name,
                         const ReadBounds &bounds) {
    if (text.size() > bounds.bytes)
        throw InputError(name + " is larger than " + std::to_string(bounds.bytes) +
                         " bytes, the most that is read");
    const std::string_view all(text);
    size_t at = 0;
    return parseJournal(
        [&](std::string &line, bool &ended) {
            if (at >= all.size()) return false;
            const size_t end = all.find('\n', at);
            ended = end != std::string_view::npos;
            line.assign(all.substr(at, (ended ? end : all.size()) - at));
            at = ended ? end + 1 : all.size();
            return true;
        },
        name, bounds);
}

SessionFile parseJournal(const NextLine &next, const std::string &name, const ReadBounds &bounds) {
    std::string line;
    bool ended = false;
    if (!next(line, ended) || !ended)
        throw InputError(name +
                         ": line 1: the journal's header is incomplete (the file ends in it)");
    if (std::string_view(line).substr(0, kByteOrderMark.size()) == kByteOrderMark)
        throw InputError(name +
                         ": line 1: the journal begins with a byte-order mark; a journal is "
                         "UTF-8 without one (remove its first three bytes)");
    SessionFile session;
    const json header = session_read::parseJson(line, name);
    Fields top(header, "the header", name);
    if (top.string("journal") != kJournalName)
        top.fail("\"journal\" must be \"" + std::string(kJournalName) + "\"");
    const int version = top.integer("version", 1, kMaxVersion);
    if (version > kJournalVersion)
        top.fail("version " + std::to_string(version) + " is newer than this dravel-host reads (" +
                 std::to_string(kJournalVersion) + ")");
    if (top.has("description")) session.description = top.string("description");
    session.viewports = session_read::readViewports(top);
    top.done();

    const StepReader reader(session.viewports);
    session_read::Tally tally(bounds, name);
    History<Step> history(version);
    std::string ahead;
    bool aheadEnded = false;
    bool have = next(line, ended);
    for (size_t number = 2; have; ++number) {
        // A write cut short leaves its record without the newline that ends it, and a crash of
        // the system may leave the end of the file unwritten: only the last line can be torn.
        const bool more = ended && next(ahead, aheadEnded);
        if (!ended || (!more && !json::accept(line))) {
            session.notes.push_back(name + ": " + where(number) + ": " + kTornRecord);
            break;
        }
        Record record =
            readRecord(session_read::parseJson(line, name, number), number, name, reader);
        const std::string why = history.refusal(record);
        if (!why.empty()) throw InputError(name + ": " + where(number) + ": " + why);
        const auto [steps, points] = history.growth(record);
        history.apply(std::move(record));
        tally.add(steps, points, where(number));
        line.swap(ahead);
        ended = aheadEnded;
        have = more;
    }
    session.steps = std::move(history.steps);
    session_read::checkPictureNames(session.steps, name);
    return session;
}

}  // namespace host_tool
