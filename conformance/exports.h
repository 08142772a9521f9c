// What a loaded module offers the system loader and asks of it: its exported names and, for a
// Windows DLL, the DLLs it imports. A DLL is read from its image in memory (the export and import
// directories of the loaded module); a native shared object from its file's dynamic symbol
// table. Used by the exports group.
#pragma once

#include <string>
#include <vector>

#include "standin/module_file.h"

namespace conformance {

struct Exports {
    std::vector<std::string> names;
    int addresses = -1;                // exported addresses; -1 where the format has no such count
    std::vector<std::string> imports;  // DLLs the image imports; empty for a shared object
    bool listsImports = false;
    std::string error;  // why nothing could be listed
};

Exports listExports(const standin::ModuleFile &module);

}  // namespace conformance
