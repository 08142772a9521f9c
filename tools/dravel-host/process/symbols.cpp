#include "tools/dravel-host/process/symbols.h"

#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <fstream>
#include <vector>

#ifndef _WIN32
#include <cxxabi.h>
#include <elf.h>
#include <stdlib.h>
#endif

namespace host_tool {

#ifdef _WIN32

std::string functionAt(const std::string &, uint64_t) { return ""; }

#else

namespace {

std::string demangled(const char *name) {
    int status = 0;
    char *plain = abi::__cxa_demangle(name, nullptr, nullptr, &status);
    std::string out = status == 0 && plain ? plain : name;
    free(plain);
    return out;
}

// The parts of the file that a lookup reads, each read where it lies: a program built with the
// sanitizers is tens of megabytes, most of it code and debug lines, and a backtrace looks up
// every frame in it.
class ElfFile {
public:
    explicit ElfFile(const std::string &path) : in_(path, std::ios::binary | std::ios::ate) {
        size_ = in_ ? uint64_t(std::max<std::streamoff>(in_.tellg(), 0)) : 0;
    }

    // size bytes from at, all inside the file; false when they are not.
    bool read(uint64_t at, uint64_t size, void *out) {
        if (!holds(at, size)) return false;
        in_.clear();
        in_.seekg(std::streamoff(at));
        return bool(in_.read(static_cast<char *>(out), std::streamsize(size)));
    }
    bool read(uint64_t at, uint64_t size, std::vector<char> *out) {
        if (!holds(at, size)) return false;  // before the buffer takes a size the file says
        out->resize(size);
        return read(at, size, out->data());
    }

private:
    bool holds(uint64_t at, uint64_t size) const { return at <= size_ && size <= size_ - at; }

    std::ifstream in_;
    uint64_t size_ = 0;
};

}  // namespace

std::string functionAt(const std::string &file, uint64_t offset) {
    ElfFile elf(file);
    Elf64_Ehdr header;
    if (!elf.read(0, sizeof header, &header) || memcmp(header.e_ident, ELFMAG, SELFMAG) != 0 ||
        header.e_ident[EI_CLASS] != ELFCLASS64 || header.e_shentsize != sizeof(Elf64_Shdr))
        return "";
    std::vector<Elf64_Shdr> sections(header.e_shnum);
    if (!elf.read(header.e_shoff, sections.size() * sizeof(Elf64_Shdr), sections.data())) return "";
    // A shared object is linked at address 0, so an offset from its load base is a symbol value.
    std::vector<char> symbols, names;
    for (uint32_t wanted : {uint32_t(SHT_SYMTAB), uint32_t(SHT_DYNSYM)}) {
        for (const Elf64_Shdr &table : sections) {
            if (table.sh_type != wanted || table.sh_link >= sections.size() ||
                !elf.read(table.sh_offset, table.sh_size, &symbols))
                continue;
            const Elf64_Shdr &strings = sections[table.sh_link];
            bool found = false;
            Elf64_Sym symbol;
            for (uint64_t k = 0; k < table.sh_size / sizeof(Elf64_Sym); ++k) {
                memcpy(&symbol, symbols.data() + k * sizeof symbol, sizeof symbol);
                if (ELF64_ST_TYPE(symbol.st_info) != STT_FUNC || symbol.st_value > offset ||
                    offset >= symbol.st_value + (symbol.st_size ? symbol.st_size : 1) ||
                    symbol.st_name >= strings.sh_size)
                    continue;
                found = true;
                break;
            }
            if (!found || !elf.read(strings.sh_offset, strings.sh_size, &names)) continue;
            const char *name = names.data() + symbol.st_name;
            if (!memchr(name, 0, names.size() - symbol.st_name)) continue;
            char plus[32];
            snprintf(plus, sizeof plus, "+0x%llx",
                     static_cast<unsigned long long>(offset - symbol.st_value));
            return demangled(name) + plus;
        }
    }
    return "";
}

#endif

}  // namespace host_tool
