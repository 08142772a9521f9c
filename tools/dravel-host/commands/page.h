// The live page's files, embedded into dravel-host when it is built (cmake/embed-files.cmake
// turns every file of tools/dravel-host/page/ into a generated source): the server looks a name
// up here and nowhere else, so no request reaches the file system.
#pragma once

#include <string_view>

namespace host_tool {

struct PageFile {
    std::string_view name;  // "index.html"
    std::string_view type;  // its Content-Type
    std::string_view bytes;
};

// Ended by a row with an empty name.
extern const PageFile kPageFiles[];

}  // namespace host_tool
