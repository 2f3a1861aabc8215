// The ARM7 programs themselves: every instruction the cross toolchain put
// into them is one the core executes, and a sound-driver-like program counts
// timer-A FIQs raised through the chip's registers by a bus that models
// those registers.
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "engine/aica/arm7.h"
#include "engine/aica/arm7/decoder.h"
#include "engine/aica/arm7_harness.h"

namespace zarn::test {
namespace {

std::vector<std::string> program_files() {
    std::vector<std::string> files;
    std::istringstream names(ARM7_PROGRAMS);
    std::string name;
    while (std::getline(names, name, ',')) {
        files.push_back(std::string(ARM7_GUEST_DIR) + "/" + name + "-bare.elf");
        files.push_back(std::string(ARM7_GUEST_DIR) + "/" + name + "-linux.elf");
    }
    files.push_back(std::string(ARM7_GUEST_DIR) + "/arm7_timer_fiq.elf");
    files.push_back(TITLE_SOUND_ELF);
    return files;
}

// An instruction line of objdump -d: "   address:\tword \tmnemonic\toperands".
// Data words (".word") and every other line give nothing.
std::optional<uint32_t> instruction_word(const std::string& line) {
    const size_t colon = line.find(":\t");
    if (colon == std::string::npos || line.find_first_not_of(" 0123456789abcdef") != colon)
        return std::nullopt;
    const size_t word_end = line.find(" \t", colon + 2);
    if (word_end != colon + 10 || word_end + 2 >= line.size() || line[word_end + 2] == '.')
        return std::nullopt;
    return static_cast<uint32_t>(std::stoul(line.substr(colon + 2, 8), nullptr, 16));
}

TEST(Arm7Programs, UseOnlyInstructionsTheCoreExecutes) {
    for (const std::string& file : program_files()) {
        int status = -1;
        const std::string listing = run(quote(ARM_OBJDUMP) + " -d " + quote(file), &status);
        ASSERT_EQ(status, 0) << file;
        std::istringstream lines(listing);
        std::string text;
        int instructions = 0;
        while (std::getline(lines, text)) {
            const std::optional<uint32_t> word = instruction_word(text);
            if (!word) continue;
            ++instructions;
            EXPECT_NE(aica::arm7::form_of(*word), aica::arm7::Form::undefined) << file << ": " << text;
            EXPECT_NE(*word >> 28, 0xFu) << file << ": " << text;
        }
        EXPECT_GT(instructions, 10) << file;
    }
}

// Timer A, the ARM's interrupt registers and its interrupt latch, as the
// chip's sample step drives them: run the ARM for 512 cycles, tick the
// timer, update the FIQ line.
class TimerBus : public TestBus {
public:
    aica::Arm7* core = nullptr;
    std::map<uint32_t, uint32_t> registers;
    uint32_t pending = 0;
    int overflows = 0;

    uint32_t arm_read(uint32_t offset, int size) override {
        TestBus::arm_read(offset, size);
        if (offset == 0x2D00) return core->fiq_latched_level;
        return registers[offset];
    }
    void arm_write(uint32_t offset, uint32_t value, int size) override {
        TestBus::arm_write(offset, value, size);
        switch (offset) {
            case 0x2D04:
                if (value & 1) core->acknowledge_fiq();
                return;
            case 0x28A4:  // SCIRE
                pending &= ~value;
                break;
            case 0x2890:  // TIMA: a new prescale restarts the countdown
                if (1u << ((value >> 8) & 7) != prescale_) countdown_ = prescale_ = 1u << ((value >> 8) & 7);
                registers[offset] = value;
                break;
            default:
                registers[offset] = value;
        }
        update_interrupt();
    }

    void sample() {
        core->run(512);
        if (--countdown_ == 0) {
            countdown_ = prescale_;
            const uint32_t count = (registers[0x2890] + 1) & 0xFF;
            registers[0x2890] = (registers[0x2890] & ~0xFFu) | count;
            if (count == 0) {
                ++overflows;
                pending |= 0x40;
            }
        }
        update_interrupt();
    }

private:
    void update_interrupt() {
        const uint32_t active = registers[0x289C] & pending;
        if (active == 0) {
            core->set_fiq(false, 0);
            return;
        }
        uint32_t source = 7;
        for (uint32_t s = 0; s < 7; ++s) {
            if (active & (1u << s)) {
                source = s;
                break;
            }
        }
        const uint32_t level = ((registers[0x28B0] >> source) & 1) << 2 |
                               ((registers[0x28AC] >> source) & 1) << 1 | ((registers[0x28A8] >> source) & 1);
        core->set_fiq(true, level);
    }

    uint32_t prescale_ = 1;
    uint32_t countdown_ = 1;
};

TEST(Arm7Programs, CountsTimerAFiqs) {
    const std::vector<uint8_t> image = read_binary(std::string(ARM7_GUEST_DIR) + "/arm7_timer_fiq.bin");
    ASSERT_FALSE(image.empty());
    TimerBus bus;
    bus.load(0, image);
    aica::Arm7 core(&bus);
    bus.core = &core;
    core.reset();
    core.set_running(false);
    core.set_running(true);  // the chip releases the reset line
    for (int i = 0; i < 1000; ++i) bus.sample();
    core.run(512);  // an FIQ raised by the last sample is taken here

    EXPECT_GT(bus.overflows, 50);
    EXPECT_EQ(core.fiq_count, static_cast<uint64_t>(bus.overflows));
    EXPECT_EQ(bus.get32(0x1000), static_cast<uint32_t>(bus.overflows));  // the handler's count
    EXPECT_EQ(bus.get32(0x1004), 5u);                                    // the level it read
    EXPECT_GT(bus.get32(0x1008), 1000u);                                 // the main loop ran between
    EXPECT_EQ(core.undefined_count + core.swi_count, 0u);
    EXPECT_EQ(core.mode, aica::Arm7::MODE_SUPERVISOR);
}

}  // namespace
}  // namespace zarn::test
