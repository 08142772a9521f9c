// Names for the return addresses a crashed child reports: the function of a shared object that
// holds an offset, read from the file's own symbol tables (the full table when the file was not
// stripped, else the dynamic one). A module built with hidden visibility still has its names in
// the full table until it is stripped.
#pragma once

#include <stdint.h>

#include <string>

namespace host_tool {

// "Function+0x1c", or "" when the file is not a 64-bit ELF file or has no symbol there.
std::string functionAt(const std::string &file, uint64_t offset);

}  // namespace host_tool
