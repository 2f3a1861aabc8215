// A core on the test bus with code written as assembly text: the snippets of
// a test are assembled together by the cross assembler, each in a slot of
// its own, and the core is started at one of them.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/aica/arm7.h"
#include "engine/aica/test_bus.h"
#include "support/shell.h"

namespace zarn::test {

constexpr uint32_t SNIPPET_BASE = 0x10000;  // where slot 0 is loaded
constexpr uint32_t SNIPPET_SLOT = 0x100;

// Assembles each text (instructions separated by ';' or newlines) at
// SNIPPET_BASE + i * SNIPPET_SLOT and returns the image.
inline std::vector<uint8_t> assemble(const std::vector<std::string>& snippets) {
    TempDir dir("zarn-arm7");
    {
        std::ofstream source(dir / "snippets.s");
        source << "\t.syntax unified\n\t.text\n\t.arm\n";
        for (size_t i = 0; i < snippets.size(); ++i) {
            source << "\t.org " << i * SNIPPET_SLOT << "\nslot_" << i << ":\n";
            std::string text = snippets[i];
            for (char& c : text)
                if (c == ';') c = '\n';
            source << text << "\n\t.ltorg\n";
        }
    }
    const std::string object = (dir / "snippets.o").string();
    const std::string image = (dir / "snippets.bin").string();
    run(quote(ARM_GCC) + " -march=armv4 -marm -Wa,-W -c -x assembler " +
        quote((dir / "snippets.s").string()) + " -o " + quote(object));
    // Linked at its load address, so that absolute literals are right.
    run(quote(ARM_GCC) + " -nostdlib -Wl,-Ttext=0x10000 -Wl,-e,0 -o " +
        quote((dir / "snippets.elf").string()) + " " + quote(object));
    run(quote(ARM_OBJCOPY) + " -O binary " + quote((dir / "snippets.elf").string()) + " " + quote(image));
    std::ifstream in(image, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline uint32_t slot_address(size_t i) {
    return SNIPPET_BASE + static_cast<uint32_t>(i * SNIPPET_SLOT);
}

// A released core on a fresh bus, in Supervisor mode with FIQs masked.
struct Machine {
    std::unique_ptr<TestBus> bus = std::make_unique<TestBus>();
    std::unique_ptr<aica::Arm7> core;

    explicit Machine(const std::vector<uint8_t>& image = {}) {
        bus->load(SNIPPET_BASE, image);
        core = std::make_unique<aica::Arm7>(bus.get());
        core->reset();
        core->set_running(false);
        core->set_running(true);
    }

    void start(size_t slot) { core->pc = slot_address(slot); }

    // One instruction, as the run loop carries it out; returns its cost.
    int step() {
        const int32_t before = core->budget;
        core->regs[15] = core->pc + 8;
        ++core->instructions;
        core->execute();
        return core->budget - before;
    }
};

}  // namespace zarn::test
