#include "tools/dravel-host/process/symbols.h"

#include <stdio.h>
#include <string.h>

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

}  // namespace

std::string functionAt(const std::string &file, uint64_t offset) {
    std::ifstream in(file, std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (bytes.size() < sizeof(Elf64_Ehdr) || memcmp(bytes.data(), ELFMAG, SELFMAG) != 0 ||
        bytes[EI_CLASS] != ELFCLASS64)
        return "";
    auto inside = [&](uint64_t at, uint64_t size) {
        return at <= bytes.size() && size <= bytes.size() - at;
    };
    Elf64_Ehdr header;
    memcpy(&header, bytes.data(), sizeof header);
    if (header.e_shentsize != sizeof(Elf64_Shdr) ||
        !inside(header.e_shoff, uint64_t(header.e_shnum) * sizeof(Elf64_Shdr)))
        return "";
    std::vector<Elf64_Shdr> sections(header.e_shnum);
    memcpy(sections.data(), bytes.data() + header.e_shoff, sections.size() * sizeof(Elf64_Shdr));
    // A shared object is linked at address 0, so an offset from its load base is a symbol value.
    for (uint32_t wanted : {uint32_t(SHT_SYMTAB), uint32_t(SHT_DYNSYM)}) {
        for (const Elf64_Shdr &table : sections) {
            if (table.sh_type != wanted || table.sh_link >= sections.size() ||
                !inside(table.sh_offset, table.sh_size))
                continue;
            const Elf64_Shdr &names = sections[table.sh_link];
            if (!inside(names.sh_offset, names.sh_size)) continue;
            const Elf64_Sym *best = nullptr;
            for (uint64_t k = 0; k < table.sh_size / sizeof(Elf64_Sym); ++k) {
                Elf64_Sym symbol;
                memcpy(&symbol, bytes.data() + table.sh_offset + k * sizeof symbol, sizeof symbol);
                if (ELF64_ST_TYPE(symbol.st_info) != STT_FUNC || symbol.st_value > offset ||
                    offset >= symbol.st_value + (symbol.st_size ? symbol.st_size : 1) ||
                    symbol.st_name >= names.sh_size)
                    continue;
                best = reinterpret_cast<const Elf64_Sym *>(bytes.data() + table.sh_offset +
                                                           k * sizeof symbol);
                break;
            }
            if (!best) continue;
            Elf64_Sym symbol;
            memcpy(&symbol, best, sizeof symbol);
            const char *name = bytes.data() + names.sh_offset + symbol.st_name;
            if (!memchr(name, 0, names.sh_size - symbol.st_name)) continue;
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
