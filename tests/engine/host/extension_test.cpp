// The extension registry keeps registration order; an extension that
// overrides only its name answers no everywhere else.
#include "engine/host/extension.h"

#include <gtest/gtest.h>

namespace {

struct Named : zarn::host::Extension {
    explicit Named(const char* n) : n(n) {}
    const char* name() override { return n; }
    const char* n;
};

TEST(Extensions, RegistryKeepsOrderAndDefaultsAnswerNo) {
    auto& registry = zarn::host::extensions();
    // The registry is one object shared by the whole process, so an entry left by another test
    // would shift the indexes read below.
    ASSERT_TRUE(registry.empty());
    // Static, because the registry keeps bare pointers: a failed ASSERT returns before the clear()
    // at the end, and the entries left behind must still point at live objects.
    static Named first("first"), second("second");
    registry.push_back(&first);
    registry.push_back(&second);
    EXPECT_EQ(&zarn::host::extensions(), &registry);
    ASSERT_EQ(registry.size(), 2u);
    EXPECT_STREQ(registry[0]->name(), "first");
    EXPECT_STREQ(registry[1]->name(), "second");

    char arg[] = "--x";
    char* argv[] = {arg, nullptr};
    EXPECT_EQ(first.parse_option(0, 1, argv), 0);
    EXPECT_FALSE(first.wants_overlay());
    EXPECT_FALSE(first.handle_event(nullptr));
    EXPECT_FALSE(first.overlay_active());
    EXPECT_FALSE(first.paused());
    bool pending = true;
    EXPECT_EQ(first.window_overlay(640, 480, &pending), nullptr);
    registry.clear();
}

}  // namespace
