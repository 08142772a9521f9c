/*
 * Carries events from one process to another through a file of JSON lines. The writer appends and
 * flushes one object at a time, and the reader keeps a byte offset, so it can poll while the file
 * still grows. JSON escapes line breaks inside strings, so a raw one ends a record. Both sides go
 * through the same word table and keys.
 */
#include "tools/dravel-host/process/child_report.h"

#include <fstream>
#include <iterator>

#include "tools/dravel-host/files/files.h"
#include "tools/dravel-host/process/report.h"
#include "tools/json/words.h"

namespace host_tool {
namespace {

using EventWord = json_fields::Word<Event>;

// Used in both directions: an event with no row here would be skipped on reading.
constexpr EventWord kEventWords[] = {
    {Event::start, "start"}, {Event::failure, "failure"}, {Event::note, "note"},
    {Event::end, "end"},     {Event::phase, "phase"},     {Event::step, "step"},
    {Event::stage, "stage"}, {Event::picture, "picture"}, {Event::kept, "kept"},
    {Event::mesh, "mesh"},   {Event::played, "played"},   {Event::error, "error"},
    {Event::crash, "crash"}, {Event::frame, "frame"},     {Event::done, "done"},
};

inline constexpr char kEventKey[] = "event";
inline constexpr char kBytesKey[] = "bytes";  // a text that is not UTF-8, in hex
inline constexpr char kHex[] = "0123456789abcdef";

// The dump is the test: by default it throws type_error on bytes that are not valid UTF-8.
bool isUtf8(const std::string &text) {
    try {
        (void)nlohmann::json(text).dump();
        return true;
    } catch (const nlohmann::json::type_error &) {
        return false;
    }
}

int hexDigit(char c) {
    const char *at = std::char_traits<char>::find(kHex, 16, c);
    return at ? static_cast<int>(at - kHex) : 0;
}

}  // namespace

const char *eventWord(Event event) { return json_fields::wordOf(kEventWords, event, ""); }

nlohmann::json textField(const std::string &text) {
    if (isUtf8(text)) return text;
    std::string hex;
    // The byte 0xE9 gives 14 and 9, so "e9". The char must be unsigned, or high bytes would index
    // before kHex.
    for (unsigned char c : text) hex.append({kHex[c >> 4], kHex[c & 15]});
    return {{kBytesKey, hex}};
}

std::string textOf(const nlohmann::json &field) {
    if (field.is_string()) return field.get<std::string>();
    if (!field.is_object() || !field.contains(kBytesKey)) return "";
    const std::string hex = field[kBytesKey].get<std::string>();
    std::string text;
    // "e9" gives 14 * 16 + 9 = 233 again; an odd last digit is dropped.
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        text += static_cast<char>(hexDigit(hex[i]) * 16 + hexDigit(hex[i + 1]));
    return text;
}

ReportWriter::ReportWriter(const std::string &path) : file_(fopen(systemPath(path).c_str(), "w")) {}

ReportWriter::~ReportWriter() {
    if (file_) fclose(file_);
}

// Text that may not be UTF-8 must come through textField, or dump throws here.
void ReportWriter::write(Event event, nlohmann::json fields) {
    if (!file_) return;
    fields[kEventKey] = eventWord(event);
    fprintf(file_, "%s\n", fields.dump().c_str());
    fflush(file_);
}

void ReportReader::readNew(const Take &take) {
    // Binary, so that offset_ counts the bytes really in the file.
    std::ifstream in(systemPath(path_), std::ios::binary);
    if (!in) return;
    in.seekg(static_cast<std::streamoff>(offset_));
    std::string chunk((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    size_t start = 0;
    for (size_t end; (end = chunk.find('\n', start)) != std::string::npos; start = end + 1) {
        const std::string text = chunk.substr(start, end - start);
        nlohmann::json line = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
        // The crash handlers write names as the system gives them, UTF-8 or not.
        if (line.is_discarded())
            line = nlohmann::json::parse(validUtf8(text), nullptr, /*allow_exceptions=*/false);
        if (!line.is_object() || !line.contains(kEventKey) || !line[kEventKey].is_string())
            continue;
        if (const EventWord *row =
                json_fields::rowOf(kEventWords, line[kEventKey].get<std::string>()))
            take(row->value, line);
    }
    // With 50 new bytes and the last line break at index 39, start is 40: the other 10 wait.
    offset_ += start;  // a line not yet ended is read again next time
}

void readReport(const std::string &path, const ReportReader::Take &take) {
    ReportReader(path).readNew(take);
}

}  // namespace host_tool
