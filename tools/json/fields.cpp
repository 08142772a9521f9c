/*
 * Looks up the keys of one JSON object, notes which were taken and reports those missing, of the
 * wrong type or left over. number() and string() go through take(), so done() must come after the
 * last of them.
 */
#include "tools/json/fields.h"

namespace json_fields {

void Fields::failKey(const std::string &key, const std::string &why) const {
    fail(spelling_ == Spelling::quoted ? "\"" + key + "\" " + why : key + ": " + why);
}

const json &Fields::take(const char *key) {
    // Comes before the lookup, because operator[] on a const json needs the key to exist.
    if (!value_.contains(key))
        failKey(key, spelling_ == Spelling::quoted ? "is missing" : "missing");
    used_.insert(key);
    return value_[key];
}

double Fields::number(const char *key) {
    const json &v = take(key);
    if (!v.is_number()) failKey(key, "must be a number");
    return v.get<double>();
}

std::string Fields::string(const char *key) {
    const json &v = take(key);
    if (!v.is_string()) failKey(key, "must be a string");
    return v.get<std::string>();
}

void Fields::done() const {
    for (const auto &[key, value] : value_.items()) {
        if (used_.count(key)) continue;
        if (spelling_ == Spelling::quoted) fail("unknown key \"" + key + "\"");
        failKey(key, "unknown field");
    }
}

}  // namespace json_fields
