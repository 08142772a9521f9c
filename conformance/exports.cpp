/*
 * Collects a module's exported names through one of two versions of the same function, chosen by
 * platform at compile time. The Windows one follows offsets from the image's load address; the
 * other reads the whole file and goes from its section headers to the symbols and their strings.
 * Both report failure by setting error and returning early, so a caller checks error before using
 * the lists.
 */
#include "conformance/exports.h"

#include <string.h>

#include <fstream>
#include <iterator>

#ifdef _WIN32
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#else
#include <elf.h>
#endif

namespace conformance {

#ifdef _WIN32

Exports listExports(const standin::ModuleFile &module) {
    Exports found;
    HMODULE handle = nullptr;
    // The descriptor lies inside the module, so its address finds the handle without a name. The
    // reference count is left as it was, so nothing has to be released here.
    if (!GetModuleHandleExA(
            GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
            reinterpret_cast<LPCSTR>(module.descriptor()), &handle)) {
        found.error = "no loaded module holds the descriptor";
        return found;
    }
    const auto *base = reinterpret_cast<const unsigned char *>(handle);
    const auto *dos = reinterpret_cast<const IMAGE_DOS_HEADER *>(base);
    const auto *nt = reinterpret_cast<const IMAGE_NT_HEADERS *>(base + dos->e_lfanew);
    const IMAGE_DATA_DIRECTORY &exports =
        nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_EXPORT];
    // Zero replaces the -1 default even when there is no export directory, since this format does
    // have a count.
    found.addresses = 0;
    if (exports.Size != 0) {
        const auto *directory =
            reinterpret_cast<const IMAGE_EXPORT_DIRECTORY *>(base + exports.VirtualAddress);
        const auto *names = reinterpret_cast<const DWORD *>(base + directory->AddressOfNames);
        for (DWORD i = 0; i < directory->NumberOfNames; ++i)
            found.names.push_back(reinterpret_cast<const char *>(base + names[i]));
        found.addresses = static_cast<int>(directory->NumberOfFunctions);
    }
    const IMAGE_DATA_DIRECTORY &imports =
        nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
    found.listsImports = true;
    if (imports.Size != 0) {
        // The import table carries no count; an entry with a zero Name ends it.
        for (const auto *entry =
                 reinterpret_cast<const IMAGE_IMPORT_DESCRIPTOR *>(base + imports.VirtualAddress);
             entry->Name != 0; ++entry)
            found.imports.push_back(reinterpret_cast<const char *>(base + entry->Name));
    }
    return found;
}

#else

Exports listExports(const standin::ModuleFile &module) {
    Exports found;
    std::ifstream file(module.path(), std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    // Subtracting instead of adding keeps a huge size from wrapping round: with 100 bytes, offset
    // 90 and size 20, 20 <= 10 fails.
    auto fits = [&](size_t offset, size_t size) {
        return offset <= bytes.size() && size <= bytes.size() - offset;
    };
    // A file that could not be opened leaves bytes empty and ends here too.
    if (!fits(0, sizeof(Elf64_Ehdr)) || memcmp(bytes.data(), ELFMAG, SELFMAG) != 0 ||
        bytes[EI_CLASS] != ELFCLASS64) {
        found.error = "not a 64-bit ELF file";
        return found;
    }
    Elf64_Ehdr header;
    memcpy(&header, bytes.data(), sizeof header);
    auto section = [&](size_t index, Elf64_Shdr *out) {
        size_t at = header.e_shoff + index * header.e_shentsize;
        if (!fits(at, sizeof *out)) return false;
        memcpy(out, bytes.data() + at, sizeof *out);
        return true;
    };
    for (size_t s = 0; s < header.e_shnum; ++s) {
        Elf64_Shdr symbols, strings;
        if (!section(s, &symbols) || symbols.sh_type != SHT_DYNSYM) continue;
        // sh_link is the index of the string section that holds this table's names.
        if (!section(symbols.sh_link, &strings) || !fits(symbols.sh_offset, symbols.sh_size) ||
            !fits(strings.sh_offset, strings.sh_size) || symbols.sh_entsize != sizeof(Elf64_Sym)) {
            found.error = "a broken dynamic symbol table";
            return found;
        }
        for (size_t at = 0; at + sizeof(Elf64_Sym) <= symbols.sh_size; at += sizeof(Elf64_Sym)) {
            Elf64_Sym symbol;
            memcpy(&symbol, bytes.data() + symbols.sh_offset + at, sizeof symbol);
            // Undefined symbols are ones the module needs from elsewhere, and local ones are not
            // exported.
            if (symbol.st_shndx == SHN_UNDEF || ELF64_ST_BIND(symbol.st_info) == STB_LOCAL)
                continue;
            if (symbol.st_name >= strings.sh_size) continue;
            const char *name = bytes.data() + strings.sh_offset + symbol.st_name;
            found.names.emplace_back(name, strnlen(name, strings.sh_size - symbol.st_name));
        }
        return found;
    }
    found.error = "no dynamic symbol table";
    return found;
}

#endif

}  // namespace conformance
