// Finding the symbols of a bare guest program built by zarn_sh4_program with
// the cross toolchain's nm.
#pragma once

#include <cstdint>
#include <cstdio>
#include <map>
#include <sstream>
#include <string>

#include "support/shell.h"

namespace zarn::test {

// Symbol name to address, from `nm` of an ELF file.
inline std::map<std::string, uint32_t> read_symbols(const std::string& nm, const std::string& elf) {
    std::map<std::string, uint32_t> symbols;
    std::istringstream lines(run(quote(nm) + " " + quote(elf)));
    std::string line;
    while (std::getline(lines, line)) {
        unsigned long address = 0;
        char type = 0;
        char name[400];
        if (std::sscanf(line.c_str(), "%lx %c %399s", &address, &type, name) == 3) {
            symbols[name] = static_cast<uint32_t>(address);
        }
    }
    return symbols;
}

}  // namespace zarn::test
