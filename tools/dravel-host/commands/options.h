// The command line of dravel-host: each command is a table of its options, from which both the
// parser and the command's --help are made, so that a new option is one row of its table.
//
// An option takes its value as the next word or after "=" (`--out DIR`, `--out=DIR`); a flag
// takes none. A value may not be empty, and a missing value, an unknown option, a number out of
// range or an option given twice is a UsageError whose message names the option and what it
// needs.
#pragma once

#include <stdint.h>

#include <map>
#include <stdexcept>
#include <string>
#include <vector>

namespace host_tool {

struct UsageError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

struct Option {
    const char *name;   // "--module"
    const char *value;  // what the value is, "PATH"; nullptr for a flag
    const char *help;   // one line, for --help
    enum Use { optional, required, repeated } use = optional;
};

struct Command {
    const char *name;   // "run"
    const char *words;  // the positional words as the usage shows them, "SESSION"; "" for none
    size_t minWords = 0, maxWords = 0;
    const char *summary;  // a few lines, for --help
    std::vector<Option> options;
};

// The usage line of a command: "dravel-host run SESSION --module PATH [--timeout SECONDS]".
std::string usageLine(const Command &command);
// The whole --help text of a command: the usage line, the summary, one line per option.
std::string helpText(const Command &command);

// The words after the command word, checked against the command's table.
class Arguments {
public:
    // help() is true when --help or -h was given; nothing else is checked then.
    Arguments(const Command &command, const std::vector<std::string> &arguments);

    bool help() const { return help_; }
    const std::vector<std::string> &words() const { return words_; }
    bool given(const std::string &option) const { return values_.count(option) > 0; }
    bool flag(const std::string &option) const { return given(option); }

    // The value of an option given at most once; fallback when it is not given.
    std::string text(const std::string &option, const std::string &fallback = "") const;
    // Every value of a repeated option, in the order given.
    std::vector<std::string> all(const std::string &option) const;
    // A whole number from lo to hi.
    int64_t integer(const std::string &option, int64_t fallback, int64_t lo, int64_t hi) const;
    uint64_t unsignedInteger(const std::string &option, uint64_t fallback) const;
    // A number of seconds from 0.1 to a day.
    double seconds(const std::string &option, double fallback) const;

private:
    const Option &rowOf(const std::string &option) const;
    [[noreturn]] void fail(const std::string &option, const std::string &value,
                           const std::string &needs) const;

    const Command &command_;
    bool help_ = false;
    std::vector<std::string> words_;
    std::multimap<std::string, std::string> values_;
};

// A number as a person writes it: 1, 0.5, 1e+100 (never 1.000000).
std::string plainNumber(double value);

}  // namespace host_tool
