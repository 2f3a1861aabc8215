// The real-time clock: its halves, the write enable and the 1950 epoch.
#include "engine/aica/rtc.h"

#include <gtest/gtest.h>

#include "engine/console_map.h"
#include "tests/support/shell.h"

namespace zarn::aica::test {
namespace {

uint32_t read_seconds(Rtc& rtc) {
    // The high half can be read at 32 bits and shifted because nothing comes back above its 16
    // bits.
    return rtc.read(AREA_RTC.start + RTC_HIGH, 4) << 16 | rtc.read(AREA_RTC.start + RTC_LOW, 2);
}

TEST(AicaRtc, SeedOneReadsItsHalves) {
    // The offset is the 7305 days from 1950 to 1970, 631152000 seconds or 0x259E9D80, so one
    // second more ends in 9D81.
    Rtc rtc(1 + RTC_UNIX_OFFSET);
    EXPECT_EQ(rtc.read(AREA_RTC.start + RTC_HIGH, 2), 0x259Eu);
    EXPECT_EQ(rtc.read(AREA_RTC.start + RTC_LOW, 2), 0x9D81u);
    EXPECT_EQ(rtc.read(AREA_RTC.start + RTC_HIGH, 4), 0x259Eu);  // a 32-bit read is the half alone
    EXPECT_EQ(rtc.read(AREA_RTC.start + RTC_WRITE_ENABLE, 4), 0u);
    EXPECT_EQ(rtc.read(AREA_RTC.start + 0x0C, 4), 0u);
}

TEST(AicaRtc, WritesNeedTheEnableAndTheHighHalfLocks) {
    Rtc rtc(0x11112222);
    rtc.write(AREA_RTC.start + RTC_LOW, 0x1234, 2);
    rtc.write(AREA_RTC.start + RTC_HIGH, 0x5678, 2);
    EXPECT_EQ(rtc.seconds, 0x11112222u);
    // Only bit 0 of the 3 is kept.
    rtc.write(AREA_RTC.start + RTC_WRITE_ENABLE, 3, 4);
    EXPECT_EQ(rtc.write_enable, 1u);
    // A 32-bit write changes just its own half: 0xABCD is dropped, 0x1111 stays, and the enable
    // remains set.
    rtc.write(AREA_RTC.start + RTC_LOW, 0xABCD1234, 4);
    EXPECT_EQ(rtc.seconds, 0x11111234u);
    // Writing the high half clears the enable, so a guest setting the clock must write the low
    // half first.
    rtc.write(AREA_RTC.start + RTC_HIGH, 0x5678, 2);
    EXPECT_EQ(rtc.seconds, 0x56781234u);
    EXPECT_EQ(rtc.write_enable, 0u);
    rtc.write(AREA_RTC.start + RTC_HIGH, 0x9999, 2);
    rtc.write(AREA_RTC.start + 0x10, 1, 4);
    EXPECT_EQ(rtc.seconds, 0x56781234u);
    EXPECT_EQ(read_seconds(rtc), 0x56781234u);
}

// The civil date of a count of days since 1950-01-01, as a guest works it out.
std::string date_of(uint32_t seconds) {
    uint32_t days = seconds / 86400, rest = seconds % 86400;
    int year = 1950;
    auto leap = [](int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; };
    while (days >= (leap(year) ? 366u : 365u)) days -= leap(year++) ? 366 : 365;
    // The year is settled by now, so February is right and the days left always end within the
    // twelve months. For seed 1, 7305 days use up twenty years and leave day 0 of 1970.
    const int lengths[12] = {31, leap(year) ? 29 : 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    int month = 0;
    while (days >= static_cast<uint32_t>(lengths[month])) days -= static_cast<uint32_t>(lengths[month++]);
    char text[64];
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02u:%02u:%02u", year, month + 1,
                  static_cast<int>(days) + 1, rest / 3600, rest / 60 % 60, rest % 60);
    return text;
}

TEST(AicaRtc, DatesAgreeWithTheHostsCalendar) {
    // 951782400 is 29 February 2000, a leap day in a century year. The last seed plus the offset
    // passes 2^31 but still fits 32 unsigned bits.
    for (uint64_t seed : {1ull, 951782400ull, 1700000000ull, 2147483647ull}) {
        Rtc rtc(static_cast<uint32_t>(seed + RTC_UNIX_OFFSET));
        const uint32_t v = read_seconds(rtc);
        const std::string host =
            zarn::test::run("date -u -d @" + std::to_string(v - RTC_UNIX_OFFSET) + " +%Y-%m-%dT%H:%M:%S");
        // The newline is the one that date prints after its text.
        EXPECT_EQ(date_of(v) + "\n", host) << seed;
    }
}

}  // namespace
}  // namespace zarn::aica::test
