// Loading a bare guest program built by zarn_sh4_program into guest RAM, and
// finding its symbols with the cross toolchain's nm.
#pragma once

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

namespace zarn::test {

inline std::vector<uint8_t> read_binary(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot open " + path);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Symbol name to address, from `nm` of an ELF file.
inline std::map<std::string, uint32_t> read_symbols(const std::string& nm, const std::string& elf) {
    std::map<std::string, uint32_t> symbols;
    std::string command = "'" + nm + "' '" + elf + "'";
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) throw std::runtime_error("cannot run " + command);
    char line[512];
    while (std::fgets(line, sizeof line, pipe)) {
        unsigned long address = 0;
        char type = 0;
        char name[400];
        if (std::sscanf(line, "%lx %c %399s", &address, &type, name) == 3) {
            symbols[name] = static_cast<uint32_t>(address);
        }
    }
    if (pclose(pipe) != 0) throw std::runtime_error("failed: " + command);
    return symbols;
}

}  // namespace zarn::test
