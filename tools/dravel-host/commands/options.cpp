/*
 * Reads a command line against a Command table and lays out the usage and help texts from that
 * same table. The Arguments constructor checks the form (unknown, doubled or missing options,
 * number of words) and keeps the values as text. The typed getters convert a value and check its
 * range when a command asks for it, so a bad number is reported then and not while parsing.
 * Mistakes leave as UsageError. After a request for help the checks are skipped, so help() has to
 * be asked first.
 */
#include "tools/dravel-host/commands/options.h"

#include <math.h>

#include <algorithm>
#include <charconv>
#include <limits>

namespace host_tool {
namespace {

// A bare "--" is too short to count, and "-5" has one dash, so it can still be the value of the
// option before it.
bool isOption(const std::string &word) { return word.size() > 2 && word.rfind("--", 0) == 0; }

// An option whose value is null is a plain flag and is shown by its name alone.
std::string withValue(const Option &o) {
    return std::string(o.name) + (o.value ? std::string(" ") + o.value : "");
}

}  // namespace

// to_chars writes the shortest text that reads back as the same number, so 0.1 gives "0.1" and
// 86400 gives "86400". It adds no terminating zero; result.ptr marks the end.
std::string plainNumber(double value) {
    char text[32];
    auto result = std::to_chars(text, text + sizeof text, value);
    return std::string(text, result.ptr);
}

std::string usageLine(const Command &command) {
    constexpr size_t kColumns = 96;
    std::string line = std::string("dravel-host ") + command.name;
    // Puts further lines under the first argument: "dravel-host run" has 15 characters, so they
    // start after 16 blanks.
    const std::string indent(line.size() + 1, ' ');
    size_t lineStart = 0;
    auto add = [&](const std::string &part) {
        // The 1 is the blank between the parts. At 90 columns a part of 5 still fits (96), and one
        // of 6 goes to the next line.
        if (line.size() - lineStart + 1 + part.size() > kColumns) {
            line += "\n" + indent;
            // Counts from the start of the indent, so that the blanks use up room on the new line
            // too.
            lineStart = line.size() - indent.size();
        } else {
            line += " ";
        }
        line += part;
    };
    if (*command.words) add(command.words);
    for (const Option &o : command.options) {
        if (o.use == Option::required)
            add(withValue(o));
        else
            add(std::string("[")
                    .append(withValue(o))
                    .append(o.use == Option::repeated ? "]..." : "]"));
    }
    return line;
}

std::string helpText(const Command &command) {
    std::string usage = usageLine(command);
    // Each further line moves 7 blanks to the right; the step of 8 passes the newline and those
    // blanks.
    for (size_t at = 0; (at = usage.find('\n', at)) != std::string::npos; at += 8)
        usage.insert(at + 1, "       ");  // under "usage: "
    std::string text = "usage: " + usage + "\n\n" + command.summary + "\n";
    if (command.options.empty()) return text;
    text += "\noptions:\n";
    size_t width = 0;
    for (const Option &o : command.options) width = std::max(width, withValue(o).size());
    for (const Option &o : command.options) {
        std::string left = withValue(o);
        // Pads to the widest option plus two blanks. For run that is "--timeout SECONDS" with 17,
        // so "--module PATH" with 13 gets 6.
        text += "  " + left + std::string(width - left.size() + 2, ' ') + o.help + "\n";
    }
    return text;
}

Arguments::Arguments(const Command &command, const std::vector<std::string> &arguments)
    : command_(command) {
    // Help wins wherever it stands, even among arguments that are wrong, so this pass comes before
    // any check.
    for (const std::string &a : arguments)
        if (a == "--help" || a == "-h") {
            help_ = true;
            return;
        }
    for (size_t i = 0; i < arguments.size(); ++i) {
        const std::string &a = arguments[i];
        if (!isOption(a)) {
            // Refuses "-x" and a bare "--"; a single "-" passes as a word.
            if (a.size() > 1 && a[0] == '-')
                throw UsageError(std::string(command.name) + ": unknown option " + a);
            words_.push_back(a);
            continue;
        }
        // Without an equals sign the position is npos and substr takes the whole word. The first
        // sign splits, so "--exclude=exports=slow" keeps "exports=slow" as its value.
        const size_t equals = a.find('=');
        const std::string name = a.substr(0, equals);
        const Option &o = rowOf(name);
        std::string value;
        if (!o.value) {
            if (equals != std::string::npos)
                throw UsageError(std::string(command.name) + ": " + name + " takes no value");
        } else if (equals != std::string::npos) {
            value = a.substr(equals + 1);
        } else if (i + 1 < arguments.size() && !isOption(arguments[i + 1])) {
            // Moves the loop's index on, so that the value is not read again as a word.
            value = arguments[++i];
        } else {
            throw UsageError(
                std::string(command.name) + ": " + name + " needs a value: " + o.value +
                (i + 1 < arguments.size() ? " (not the option " + arguments[i + 1] + ")" : ""));
        }
        // Covers both forms, "--out=" and an empty word after "--out".
        if (o.value && value.empty())
            throw UsageError(std::string(command.name) + ": " + name +
                             " needs a value: " + o.value + ", not an empty word");
        if (o.use != Option::repeated && values_.count(name))
            throw UsageError(std::string(command.name) + ": " + name + " given twice");
        values_.emplace(name, value);
    }
    for (const Option &o : command.options)
        if (o.use == Option::required && !values_.count(o.name))
            throw UsageError(std::string(command.name) + ": " + o.name + " " + o.value +
                             " is required");
    if (words_.size() < command.minWords || words_.size() > command.maxWords) {
        std::string what = *command.words ? std::string(command.words) : "no words";
        throw UsageError(std::string(command.name) + " takes " + what + " besides its options" +
                         (words_.empty() ? "" : ", not \"" + words_.back() + "\""));
    }
}

const Option &Arguments::rowOf(const std::string &option) const {
    for (const Option &o : command_.options)
        if (option == o.name) return o;
    throw UsageError(std::string(command_.name) + ": unknown option " + option);
}

void Arguments::fail(const std::string &option, const std::string &value,
                     const std::string &needs) const {
    throw UsageError(std::string(command_.name) + ": " + option + " takes " + needs + ", not \"" +
                     value + "\"");
}

std::string Arguments::text(const std::string &option, const std::string &fallback) const {
    // Called for its check alone: a name that is not in the command's table throws here instead of
    // quietly giving the fallback.
    rowOf(option);
    auto found = values_.find(option);
    return found == values_.end() ? fallback : found->second;
}

std::vector<std::string> Arguments::all(const std::string &option) const {
    rowOf(option);
    std::vector<std::string> out;
    for (auto [it, end] = values_.equal_range(option); it != end; ++it) out.push_back(it->second);
    return out;
}

// The fallback is returned without a range check, so a caller may pass one outside lo to hi to
// mark an absent option.
int64_t Arguments::integer(const std::string &option, int64_t fallback, int64_t lo,
                           int64_t hi) const {
    if (!given(option)) return fallback;
    const std::string value = text(option);
    int64_t n = 0;
    auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), n);
    // Comparing end refuses a number with something after it, such as "10x" or "1e3"; one too
    // large for int64_t sets error.
    if (error != std::errc() || end != value.data() + value.size() || n < lo || n > hi)
        fail(option, value,
             "a whole number from " + std::to_string(lo) + " to " + std::to_string(hi));
    return n;
}

uint64_t Arguments::unsignedInteger(const std::string &option, uint64_t fallback) const {
    if (!given(option)) return fallback;
    const std::string value = text(option);
    uint64_t n = 0;
    // For an unsigned type from_chars takes no minus sign, so "-1" is refused and does not wrap
    // round.
    auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), n);
    if (error != std::errc() || end != value.data() + value.size())
        fail(option, value,
             "a whole number from 0 to " + std::to_string(std::numeric_limits<uint64_t>::max()));
    return n;
}

double Arguments::seconds(const std::string &option, double fallback) const {
    if (!given(option)) return fallback;
    const std::string value = text(option);
    double s = 0;
    auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), s);
    // A limit beyond a day is a mistake, and keeps every conversion to milliseconds in range;
    // one below a tenth of a second ends every child before it has loaded the module.
    constexpr double kShortest = 0.1, kLongest = 86400;
    // from_chars also reads "inf" and "nan", hence isfinite.
    if (error != std::errc() || end != value.data() + value.size() || !isfinite(s) ||
        !(s >= kShortest) || s > kLongest)
        fail(option, value,
             "a number of seconds from " + plainNumber(kShortest) + " to " + plainNumber(kLongest));
    return s;
}

}  // namespace host_tool
