// The settings draft over a real store and file: reads through pending
// edits, edits withdrawn when they equal the store, apply writing the store
// and its file once; the choice lists, stepping and the scale label.
#include "framework/frontend/settings_draft.h"

#include <gtest/gtest.h>

#include <climits>
#include <filesystem>
#include <string>
#include <vector>

#include "framework/settings.h"
#include "support/shell.h"

namespace {

namespace fs = std::filesystem;
using namespace kelvara::frontend;
using kelvara::Settings;
using zarn::test::TempDir;

struct DraftTest : ::testing::Test {
    TempDir dir{"kelvara-draft"};
    Settings store;
    SettingsDraft draft{&store};
    void SetUp() override { store.load((dir / "settings.ini").string()); }
};

TEST_F(DraftTest, ReadsPendingEditsBeforeTheStore) {
    store.set("volume", "40");
    EXPECT_EQ(draft.get("volume", "100"), "40");
    EXPECT_EQ(draft.get("absent", "dflt"), "dflt");
    draft.set("volume", "70");
    EXPECT_EQ(draft.get("volume", "100"), "70");
    EXPECT_EQ(store.get("volume", ""), "40");
    EXPECT_TRUE(draft.is_pending("volume"));
    EXPECT_TRUE(draft.has_pending());
}

TEST_F(DraftTest, GetIntReadsAsStrtolInBaseZeroClampedToInt) {
    struct Case {
        const char* value;
        int want;
    };
    const std::vector<Case> cases = {
        {"0x10", 16},
        {"010", 8},
        {" 42", 42},
        {"-7", -7},
        {"12abc", -1},
        {"", -1},
        {"abc", -1},
        {"4 ", -1},  // something after the number
        {"99999999999", INT_MAX},
        {"-99999999999", INT_MIN},
        {"0x7fffffffffffffffff", INT_MAX},
    };
    for (const Case& c : cases) {
        draft.set("n", c.value);
        EXPECT_EQ(draft.get_int("n", -1), c.want) << '"' << c.value << '"';
    }
}

TEST_F(DraftTest, GetBoolTakesTheExactWords) {
    for (const char* yes : {"1", "on", "yes", "true"}) {
        draft.set("b", yes);
        EXPECT_TRUE(draft.get_bool("b", false)) << yes;
    }
    for (const char* no : {"0", "off", "no", "false"}) {
        draft.set("b", no);
        EXPECT_FALSE(draft.get_bool("b", true)) << no;
    }
    for (const char* other : {"TRUE", "Yes", "", " on"}) {
        draft.set("b", other);
        EXPECT_TRUE(draft.get_bool("b", true)) << '"' << other << '"';
        EXPECT_FALSE(draft.get_bool("b", false)) << '"' << other << '"';
    }
}

TEST_F(DraftTest, AnEditEqualToTheStoreIsWithdrawn) {
    store.set("fps", "60");
    draft.set("fps", "120");
    draft.set("fps", "60");
    EXPECT_FALSE(draft.is_pending("fps"));
    EXPECT_FALSE(draft.has_pending());
    // A key the store lacks is an edit even when empty.
    draft.set("new", "");
    EXPECT_TRUE(draft.is_pending("new"));
}

TEST_F(DraftTest, ApplyWritesTheStoreAndItsFile) {
    draft.set("b", "2");
    draft.set("a", "1");
    EXPECT_TRUE(draft.apply());
    EXPECT_FALSE(draft.has_pending());
    EXPECT_EQ(store.get("a", ""), "1");
    const std::string text = zarn::test::read_text(dir / "settings.ini");
    EXPECT_NE(text.find("a = 1\nb = 2\n"), std::string::npos) << text;
    Settings other;
    other.load((dir / "settings.ini").string());
    EXPECT_EQ(other.get("b", ""), "2");
}

// A value changed outside the menu (the window's full screen by Alt+Enter)
// shows in the store's place, is no edit of its own, and Apply keeps it
// unless an edit replaced it.
TEST_F(DraftTest, AValueChangedOutsideShowsAndApplyKeepsIt) {
    store.set("fullscreen", "false");
    draft.set_outside("fullscreen", "true");
    EXPECT_EQ(draft.get("fullscreen", ""), "true");
    EXPECT_FALSE(draft.is_pending("fullscreen"));
    EXPECT_FALSE(draft.has_pending());
    // Picking what it shows is no edit; picking the store's value is one.
    draft.set("fullscreen", "true");
    EXPECT_FALSE(draft.has_pending());
    draft.set("fullscreen", "false");
    EXPECT_TRUE(draft.is_pending("fullscreen"));
    EXPECT_EQ(draft.get("fullscreen", ""), "false");
    // The outside turning to what the edit asks for makes it none.
    draft.set_outside("fullscreen", "false");
    EXPECT_FALSE(draft.has_pending());
    EXPECT_TRUE(draft.outside.empty()) << "the store's own value again";

    // Applying another edit keeps the outside value.
    draft.set_outside("fullscreen", "true");
    draft.set("volume", "30");
    EXPECT_TRUE(draft.apply());
    EXPECT_EQ(store.get("fullscreen", ""), "true");
    EXPECT_EQ(store.get("volume", ""), "30");
    EXPECT_TRUE(draft.outside.empty());
    // Unless the edit replaced it.
    draft.set_outside("fullscreen", "false");
    draft.set("fullscreen", "true");
    draft.set("volume", "40");
    EXPECT_TRUE(draft.apply());
    EXPECT_EQ(store.get("fullscreen", ""), "true");
    // Forgotten, the store's value shows again and an edit to it is none.
    draft.set_outside("fullscreen", "false");
    draft.set("fullscreen", "true");
    draft.forget_outside("fullscreen");
    EXPECT_EQ(draft.get("fullscreen", ""), "true");
    EXPECT_FALSE(draft.has_pending());
}

TEST_F(DraftTest, AFailedApplyStillEmptiesTheDraft) {
    Settings nowhere;  // no path: save fails
    SettingsDraft d{&nowhere};
    d.set("k", "v");
    EXPECT_FALSE(d.apply());
    EXPECT_FALSE(d.has_pending());
    EXPECT_EQ(nowhere.get("k", ""), "v");
}

std::vector<std::string> values(const std::vector<Choice>& choices) {
    std::vector<std::string> out;
    for (const Choice& c : choices) out.push_back(c.value);
    return out;
}

TEST(Choices, AspectListsFollowTheWidestAspect) {
    using V = std::vector<std::string>;
    EXPECT_EQ(values(aspect_choices(true, 1.7777778f)), (V{"4:3", "16:9"}));
    EXPECT_EQ(values(aspect_choices(true, 2.3333333f)), (V{"4:3", "16:9", "21:9"}));
    EXPECT_EQ(values(aspect_choices(true, 3.5555556f)), (V{"4:3", "16:9", "21:9", "32:9"}));
    EXPECT_EQ(values(aspect_choices(false, 4.0f)), (V{"4:3"}));
    EXPECT_EQ(aspect_choices(true, 4.0f)[0].label, "4:3  (original)");
    EXPECT_EQ(fps_choices()[2].label, "60  (original)");
    EXPECT_EQ(fit_choices()[0].label, "Crop  (no bars)");
}

TEST(Choices, RatioOfAValue) {
    EXPECT_FLOAT_EQ(choice_ratio("16:9"), 1.7777778f);
    EXPECT_FLOAT_EQ(choice_ratio("21:9"), 2.3333333f);
    EXPECT_FLOAT_EQ(choice_ratio("32:9"), 3.5555556f);
    EXPECT_FLOAT_EQ(choice_ratio("1:1"), 1.3333334f);  // clamped up
    EXPECT_FLOAT_EQ(choice_ratio("50:1"), 4.0f);       // clamped down
    EXPECT_FLOAT_EQ(choice_ratio("expanded"), 1.3333334f);
    EXPECT_FLOAT_EQ(choice_ratio("0:9"), 1.3333334f);
}

TEST(Choices, CycleWrapsBothWays) {
    const std::vector<Choice> three = {{"a", ""}, {"b", ""}, {"c", ""}};
    struct Case {
        std::vector<Choice> list;
        const char* current;
        int delta;
        const char* want;
    };
    const std::vector<Case> cases = {
        {three, "a", 1, "b"},       {three, "c", 1, "a"},   {three, "a", -1, "c"},
        {three, "zz", 1, "b"},      {three, "zz", -1, "c"}, {{{"only", ""}}, "x", 1, "only"},
        {{}, "kept", 1, "kept"},    {three, "b", 7, "c"},   {three, "b", INT_MIN, "c"},
        {three, "c", INT_MAX, "a"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(cycle_choice(c.list, c.current, c.delta), c.want) << c.current << ' ' << c.delta;
}

TEST(Choices, TexturePackEnabled) {
    for (const char* off : {"off", "none", "false"}) EXPECT_FALSE(texture_pack_enabled(off)) << off;
    for (const char* on : {"", "Off", "packs/hd", "true"}) EXPECT_TRUE(texture_pack_enabled(on)) << on;
}

TEST(Choices, ScaleLabelNamesTheRenderSize) {
    EXPECT_EQ(scale_label(1, 1.3333334f, true), "1\u00D7  \u2014  640\u00D7480");
    EXPECT_EQ(scale_label(3, 1.7777778f, true), "3\u00D7  \u2014  2560\u00D71440");
    EXPECT_EQ(scale_label(2, 1.7777778f, false), "2\u00D7  \u2014  1280\u00D7960");
    EXPECT_EQ(scale_label(2, 1.7777778f, true), "2\u00D7  \u2014  1707\u00D7960");
    EXPECT_EQ(scale_label(0, 1.3333334f, false), "1\u00D7  \u2014  640\u00D7480");
    EXPECT_EQ(scale_label(12, 1.3333334f, false), "8\u00D7  \u2014  5120\u00D73840");
}

}  // namespace
