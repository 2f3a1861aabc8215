// The probe trace: its window, its line formats, and no file without a window.
#include <gtest/gtest.h>

#include "tests/engine/aica/aica_machine.h"
#include "tests/support/files.h"
#include "tests/support/shell.h"
#include "tests/support/switches.h"

namespace zarn::aica::test {
namespace {

TEST(AicaProbe, TracesItsWindow) {
    zarn::test::TempDir dir("aica-probe");
    const auto path = dir / "trace.txt";
    zarn::test::ScopedSwitch probe("ZARN_AICA_PROBE", ("2,2," + path.string()).c_str());
    {
        AicaMachine m;  // its probe file is complete once it is gone
        m.put16(0, {100, 200, 300, 400, 500, 600});
        Voice v;
        v.lea = 6;
        play(m, 4, v);
        m.run(2);
        m.voice_write(4, CH_DIRECT, 0x0E00);
        m.run(1);
        m.aica.write(AREA_AICA.start + 4 * 0x80 + CH_LFO, 0x12345, 4);
        m.run(3);
    }
    const std::string expected =
        "    write ch04 +24 size 2 -> 0E00 (before sample 2)\n"
        "  ch04 fmt0 lp1 CA     2 LSA     0 LEA     6 s0    300 s1    400 fp    0 aeg   0/2 TL   0 flt0 L    "
        "212 R "
        "   212 dsp       0\n"
        "sample 2 dry 212 212 dsp 0 0\n"
        "    write ch04 +1C size 2 -> 2345 (before sample 3)\n"
        "    changed ch04 +1C: 00 -> 45\n"
        "    changed ch04 +1D: 00 -> 23\n"
        "  ch04 fmt0 lp1 CA     3 LSA     0 LEA     6 s0    400 s1    500 fp    0 aeg   0/2 TL   0 flt0 L    "
        "282 R "
        "   282 dsp       0\n"
        "sample 3 dry 282 282 dsp 0 0\n";
    EXPECT_EQ(zarn::test::read_text(path), expected);
}

TEST(AicaProbe, NeedsTwoNumbers) {
    zarn::test::TempDir dir("aica-probe");
    const auto path = dir / "trace.txt";
    zarn::test::ScopedSwitch probe("ZARN_AICA_PROBE", ("5," + path.string()).c_str());
    AicaMachine m;
    m.run(10);
    EXPECT_EQ(m.aica.mixer.probe(), nullptr);
    EXPECT_FALSE(std::filesystem::exists(path));
    // A name longer than the field is cut at 259 characters, still too long
    // for one file name: no probe, and the scan stays inside its buffer.
    EXPECT_EQ(Probe::open("0,1," + std::string(300, 'x')), nullptr);
    EXPECT_EQ(Probe::open("7"), nullptr);
    auto named = Probe::open("0,1," + path.string() + " trailing");
    ASSERT_NE(named, nullptr);
    EXPECT_EQ(named->path, path.string());
    EXPECT_EQ(named->first, 0u);
    EXPECT_EQ(named->count, 1u);
}

}  // namespace
}  // namespace zarn::aica::test
