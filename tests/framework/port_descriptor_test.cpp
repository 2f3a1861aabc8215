// The port's registration: the title line with and without a port and a
// version, the version from a null text, and the window icon.
#include "framework/port_descriptor.h"

#include <gtest/gtest.h>

namespace {

// Both descriptors are constants at namespace scope, so they outlive every test. That matters
// because the registration is compared by address further down and not by content.
const kelvara::PortDescriptor TITLED{
    "t",     "Krellmark", 1, false, true, nullptr, true, 3.5555556f, {1, 2, 1000.0f, 600.0f, 0, 0.6f},
    nullptr, nullptr};
const kelvara::PortDescriptor UNTITLED{"u",   nullptr, 1,  false,   false,  nullptr,
                                       false, 1.0f,    {}, nullptr, nullptr};

class PortDescriptor : public ::testing::Test {
protected:
    // The port, its version and the icon outlive a test, being set through free functions. Without
    // this reset the first check for a null port would depend on which test ran before.
    void TearDown() override {
        kelvara::clear_port();
        kelvara::set_port_version(nullptr);
        kelvara::set_window_icon(nullptr, 0);
    }
};

TEST_F(PortDescriptor, TheTitleLineNamesThePortAndItsVersion) {
    EXPECT_EQ(kelvara::registered_port(), nullptr);
    kelvara::set_port_version("0.1.0");
    EXPECT_EQ(kelvara::title_line(), "kelvara 0.1.0") << "without a port";
    kelvara::set_port(UNTITLED);
    EXPECT_EQ(kelvara::title_line(), "kelvara 0.1.0") << "a port without a title";
    kelvara::set_port(TITLED);
    EXPECT_EQ(kelvara::registered_port(), &TITLED);
    // The bytes C2 B7 are the middle dot in UTF-8. The number after the port's title is the one
    // given to set_port_version: it goes away with the null text below, while the number after
    // "kelvara" stays.
    EXPECT_EQ(kelvara::title_line(), "kelvara 0.1.0  \xC2\xB7  Krellmark 0.1.0");
    kelvara::set_port_version(nullptr);
    EXPECT_EQ(kelvara::port_version(), "");
    EXPECT_EQ(kelvara::title_line(), "kelvara 0.1.0  \xC2\xB7  Krellmark");
}

TEST_F(PortDescriptor, TheWindowIconIsThereOnlyWithBytes) {
    static const uint8_t png[] = {0x89, 'P', 'N', 'G'};
    // Both outputs start with values that a successful call would not give, so the checks further
    // down can tell that a refused call wrote to neither of them.
    const uint8_t* data = png + 1;
    size_t size = 99;
    EXPECT_FALSE(kelvara::window_icon(&data, &size));
    // A pointer that is not null still counts as no icon when its size is 0.
    kelvara::set_window_icon(png, 0);
    EXPECT_FALSE(kelvara::window_icon(&data, &size));
    EXPECT_EQ(data, png + 1);
    EXPECT_EQ(size, 99u);
    kelvara::set_window_icon(png, sizeof png);
    ASSERT_TRUE(kelvara::window_icon(&data, &size));
    EXPECT_EQ(data, png);
    EXPECT_EQ(size, sizeof png);
}

}  // namespace
