/*
 * Builds the JUnit XML text of a validate run, along with the text cleaning it rests on. Text goes
 * through layers: attribute() calls xmlEscaped(), which calls validUtf8(), which asks sequenceAt()
 * about each position, so module, names, details and timestamp all reach the XML by that path.
 * junitReport() walks the results once for the totals, once for the seeds and once for the test
 * cases, because the totals stand in the opening tags. Nothing is kept between calls.
 */
#include "tools/dravel-host/process/report.h"

#include <stdio.h>

namespace host_tool {
namespace {

constexpr char kReplacement[] = "\xEF\xBF\xBD";  // U+FFFD

// The length of the UTF-8 sequence that starts at text[i], or 0 when none does.
size_t sequenceAt(const std::string &text, size_t i) {
    // Compared as unsigned: where plain char is signed, a byte such as 0xC2 would be negative and
    // pass for ASCII.
    const auto byte = [&](size_t k) { return static_cast<unsigned char>(text[k]); };
    const unsigned char lead = byte(i);
    if (lead < 0x80) return 1;
    // 0xC0 and 0xC1 could only start overlong forms and 0xF5 and up would exceed U+10FFFF, so they
    // get 0, as does a stray continuation byte.
    size_t length = lead >= 0xC2 && lead <= 0xDF   ? 2
                    : lead >= 0xE0 && lead <= 0xEF ? 3
                    : lead >= 0xF0 && lead <= 0xF4 ? 4
                                                   : 0;
    // A sequence cut short by the end of the text counts as none; this also keeps the reads below
    // inside the string.
    if (length == 0 || i + length > text.size()) return 0;
    for (size_t k = 1; k < length; ++k)
        if ((byte(i + k) & 0xC0) != 0x80) return 0;
    // No overlong forms, no surrogates, nothing above U+10FFFF.
    const unsigned char second = byte(i + 1);
    // For example, ED A0 80 has well-formed continuation bytes but would decode to the surrogate
    // U+D800.
    if (lead == 0xE0 && second < 0xA0) return 0;
    if (lead == 0xED && second > 0x9F) return 0;
    if (lead == 0xF0 && second < 0x90) return 0;
    if (lead == 0xF4 && second > 0x8F) return 0;
    return length;
}

std::string seconds(int64_t milliseconds) {
    char text[32];
    // 1234 gives "1.234". The longest int64_t value needs about 21 characters, so 32 are enough.
    snprintf(text, sizeof text, "%.3f", static_cast<double>(milliseconds) / 1000);
    return text;
}

// An XML parser turns a literal newline, carriage return or tab in an attribute into a space, so
// they become character references. This has to follow xmlEscaped(), which would turn the "&" of a
// reference into "&amp;".
std::string attribute(const std::string &text) {
    std::string out;
    for (char c : xmlEscaped(text)) {
        if (c == '\n')
            out += "&#10;";
        else if (c == '\r')
            out += "&#13;";
        else if (c == '\t')
            out += "&#9;";
        else
            out += c;
    }
    return out;
}

// A failure message for the attribute: its first line.
std::string firstLine(const std::string &text) { return text.substr(0, text.find('\n')); }

}  // namespace

std::string validUtf8(const std::string &text) {
    std::string out;
    for (size_t i = 0; i < text.size();) {
        size_t length = sequenceAt(text, i);
        if (length == 0) {
            out += kReplacement;
            // Only one byte is skipped, so a valid character right after a bad byte survives. A
            // cut-off E2 82 at the end gives two replacements, one for each byte.
            ++i;
        } else {
            out.append(text, i, length);
            i += length;
        }
    }
    return out;
}

std::string xmlEscaped(const std::string &text) {
    std::string out;
    for (char c : validUtf8(text)) {
        const unsigned char u = static_cast<unsigned char>(c);
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&apos;"; break;
        default:
            // The test uses u because the bytes of a multi-byte character may be negative as char
            // and would look like control characters. Byte 0x1B comes out as the four characters
            // \x1B.
            if (u < 0x20 && c != '\t' && c != '\n' && c != '\r') {
                char code[8];
                snprintf(code, sizeof code, "\\x%02X", u);
                out += code;
            } else {
                out += c;
            }
        }
    }
    return out;
}

const StatusWords &wordsOf(GroupStatus status) {
    for (const StatusWords &w : kStatusWords)
        if (w.status == status) return w;
    // A status without a row in the table gets the first row, "pass", so a new status needs a row
    // of its own.
    return kStatusWords[0];
}

std::string junitReport(const std::string &module, const std::vector<GroupResult> &results,
                        const std::string &timestamp) {
    int failures = 0, errors = 0, skipped = 0;
    int64_t total = 0;
    for (const GroupResult &r : results) {
        // Each comparison adds 0 or 1. A passing group shows up only in the number of tests.
        failures += r.status == GroupStatus::fail;
        errors += r.status == GroupStatus::crash || r.status == GroupStatus::timeout;
        skipped += r.status == GroupStatus::skipped;
        total += r.milliseconds;
    }
    // Shared by the root element and the suite; the skipped count is added to the suite alone.
    const std::string counts = " tests=\"" + std::to_string(results.size()) + "\" failures=\"" +
                               std::to_string(failures) + "\" errors=\"" + std::to_string(errors) +
                               "\"";
    const std::string time = " time=\"" + seconds(total) + "\"";
    std::string out = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
    out += "<testsuites name=\"dravel-host validate\"" + counts + time + ">\n";
    out += "  <testsuite name=\"" + attribute(module) + "\"" + counts + " skipped=\"" +
           std::to_string(skipped) + "\"" + time + " timestamp=\"" + attribute(timestamp) + "\">\n";
    // The seed of each round, to replay it with --seed.
    if (!results.empty()) out += "    <properties>\n";
    // Rounds count from 1, so 0 makes the first result open a round. Results of one round must lie
    // together: rounds 1, 1, 2, 2 give "seed" and "seed (round 2)", each with the seed of the
    // round's first result.
    int lastRound = 0;
    for (const GroupResult &r : results) {
        if (r.round == lastRound) continue;
        lastRound = r.round;
        out += "      <property name=\"seed" +
               (r.round > 1 ? " (round " + std::to_string(r.round) + ")" : std::string()) +
               "\" value=\"" + std::to_string(r.seed) + "\"/>\n";
    }
    if (!results.empty()) out += "    </properties>\n";
    for (const GroupResult &r : results) {
        // The round keeps repeated runs of a group apart by name, while the classname below stays
        // the same for all of them.
        const std::string name =
            r.round > 1 ? r.name + " (round " + std::to_string(r.round) + ")" : r.name;
        out += "    <testcase name=\"" + attribute(name) + "\" classname=\"validate." +
               attribute(r.name) + "\" time=\"" + seconds(r.milliseconds) + "\"";
        if (r.status == GroupStatus::pass) {
            out += "/>\n";
            continue;
        }
        out += ">\n";
        if (r.status == GroupStatus::skipped) {
            out += "      <skipped message=\"" + attribute(r.details) + "\"/>\n";
        } else {
            // A check that did not hold is a failure; a crash or a hang, an error.
            const char *element = r.status == GroupStatus::fail ? "failure" : "error";
            // The attribute takes just the first line as a summary; the element's body holds the
            // full details.
            out += std::string("      <") + element + " message=\"" +
                   attribute(firstLine(r.details)) + "\" type=\"" +
                   attribute(wordsOf(r.status).word) + "\">" + xmlEscaped(r.details) + "</" +
                   element + ">\n";
        }
        out += "    </testcase>\n";
    }
    out += "  </testsuite>\n</testsuites>\n";
    return out;
}

}  // namespace host_tool
