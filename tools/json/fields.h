// One JSON object read key by key: the reader that the session files, the failure sessions and the
// live page's requests are all read with. Each key is taken once; a key no one took is an error
// (done()), so that a misspelt key is caught rather than ignored.
//
// A user of the reader says how its messages name a key, and what a failure throws: a session
// file's "\"eye\" is missing" with the file and the place before it, a request's "eye: missing".
#pragma once

#include <stdlib.h>

#include <set>
#include <string>

#include <nlohmann/json.hpp>

namespace json_fields {

using nlohmann::json;

class Fields {
public:
    // How a message names its key: "\"eye\" must be a number" or "eye: must be a number".
    enum class Spelling { quoted, colon };

    Fields(const json &value, Spelling spelling) : value_(value), spelling_(spelling) {}
    virtual ~Fields() = default;

    // Throws what raise() throws, with the message as the user of the reader frames it.
    [[noreturn]] void fail(const std::string &why) const {
        raise(why);
        std::abort();  // a raise() that returned
    }
    // The message about one key, spelt as this reader spells keys.
    [[noreturn]] void failKey(const std::string &key, const std::string &why) const;

    bool has(const char *key) const { return value_.contains(key); }
    // The key's value; a failure when it is missing.
    const json &take(const char *key);
    double number(const char *key);
    std::string string(const char *key);
    // Fails on a key no one took.
    void done() const;

protected:
    // Throws the user's exception for the message; never returns.
    virtual void raise(const std::string &why) const = 0;

private:
    const json &value_;
    Spelling spelling_;
    std::set<std::string> used_;
};

}  // namespace json_fields
