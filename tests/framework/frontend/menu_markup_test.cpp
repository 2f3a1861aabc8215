// The menu's generated markup, without a document: the four kinds of row
// with their descriptions and pending marks, the setters behind them, the
// tabs, the player cards, the controls editor and the launcher screen.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "framework/frontend/markup.h"
#include "framework/frontend/menu.h"
#include "framework/frontend/mods.h"
#include "framework/port_descriptor.h"
#include "framework/settings.h"
#include "menu_session.h"
#include "support/files.h"
#include "support/shell.h"

namespace {

namespace fs = std::filesystem;
using namespace kelvara::frontend;
using kelvara::PortDescriptor;
using kelvara::Settings;
using zarn::test::TempDir;

using menu_test::game_port;

// An empty part is found at position 0 in a text of whatever length, so a check with an empty
// expected string passes without testing anything.
bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// googletest builds a new fixture for each test, so settings stored in one test never reach the
// next. The menus a test makes through menu() share one store: a value set there after a menu was
// built is still seen by its next markup call.
struct MenuMarkup : ::testing::Test {
    // Declared first, so destroyed last: the store is gone before its directory is removed.
    TempDir dir{"kelvara-markup"};
    Settings store;
    PortDescriptor port = game_port();
    // No settings.ini exists yet, so the store starts with nothing set. The load still matters, as
    // it gives the store the path that apply() later writes to and prints.
    void SetUp() override { store.load((dir / "settings.ini").string()); }
    // The config keeps plain pointers to the store and to the port, so a descriptor passed here
    // must outlive the returned menu. The callbacks are left empty; a test that needs them builds
    // its MenuUi itself.
    MenuUi menu(MenuMode mode, const PortDescriptor* p = nullptr, std::string config = {}) {
        MenuConfig c;
        c.settings = &store;
        c.port = p;
        c.config_path = std::move(config);
        c.exe_dir = dir.path().string();
        c.title_line = "kelvara 0.1.0";
        return MenuUi(c, mode, {});
    }
};

TEST_F(MenuMarkup, OptionRowsEscapeLabelsAndMarkTheirState) {
    MenuUi m = menu(MenuMode::launcher);
    // Nothing is stored for aspect, so this draft value is a change, and it is what gives the row
    // its pending class.
    m.draft.set("aspect", "16:9");
    // The last list says which options can be chosen, by position. 4:3 is true, 16:9 is false and
    // so gets the off class and an empty act, and 21:9 has no entry and counts as available. A
    // list shorter than the options is therefore allowed.
    const std::string row =
        m.option_row("aspect", "A & <b>", {{"4:3", "\"4:3\""}, {"16:9", "it's"}, {"21:9", "x"}}, "16:9",
                     "<b>help</b>", false, {true, false});
    // The element id and the action treat the value differently: 4:3 becomes 4_3 in the id, while
    // act keeps 4:3 because that is the value to be stored. Labels have &, <, > and double quotes
    // escaped, and an apostrophe passes unchanged.
    EXPECT_EQ(
        row,
        "<div id=\"r-aspect\" class=\"orow pending\"><div class=\"oname\">A &amp; &lt;b&gt;"
        "<span class=\"pend\"></span></div><div class=\"oopts\">"
        "<div id=\"o-aspect-4_3\" class=\"opt focusable\" act=\"set:aspect=4:3\">&quot;4:3&quot;</div>"
        "<div id=\"o-aspect-16_9\" class=\"opt sel off\" act=\"\">it's</div>"
        "<div id=\"o-aspect-21_9\" class=\"opt focusable\" act=\"set:aspect=21:9\">x</div></div></div>");
    // Building a row also files its description under the row's id. Title and text are kept
    // exactly as given, with no escaping, so a caller that puts outside text into a description
    // has to escape it first.
    ASSERT_EQ(m.descriptions.count("r-aspect"), 1u);
    EXPECT_EQ(m.descriptions["r-aspect"].title, "A & <b>");
    EXPECT_EQ(m.descriptions["r-aspect"].text, "<b>help</b>");
    EXPECT_FALSE(m.descriptions["r-aspect"].live);

    // In game a row that waits for the next start carries the badge.
    MenuUi in_game = menu(MenuMode::in_game);
    // The badge needs both conditions, in-game mode and a row that is not live. The two checks
    // after this one change one condition each and expect the badge to go.
    EXPECT_TRUE(contains(in_game.option_row("k", "L", {}, "", "", false),
                         "L<span class=\"badge\">Next start</span><span class=\"pend\"></span>"));
    EXPECT_FALSE(contains(in_game.option_row("k", "L", {}, "", "", true), "badge"));
    EXPECT_FALSE(contains(m.option_row("k", "L", {}, "", "", false), "badge"));
}

TEST_F(MenuMarkup, SwitchSliderAndButtonRows) {
    MenuUi m = menu(MenuMode::in_game);
    // A switch is an option row over the values false and true, with Off first, so it shares the
    // ids and set: actions of the other option rows.
    EXPECT_EQ(
        m.switch_row("hud_fix", "HUD fix", true, "h", true),
        "<div id=\"r-hud_fix\" class=\"orow\"><div class=\"oname\">HUD fix<span class=\"pend\"></span></div>"
        "<div class=\"oopts\"><div id=\"o-hud_fix-false\" class=\"opt focusable\" act=\"set:hud_fix=false\">"
        "Off</div><div id=\"o-hud_fix-true\" class=\"opt sel focusable\" act=\"set:hud_fix=true\">On</div>"
        "</div></div>");
    // Zero is written as Off rather than as 0 %, while the bar's fill still gets a width of 0%.
    // The whole row is one focusable element, with no separate focus stop for the track.
    EXPECT_EQ(
        m.slider_row("volume", "Vol", 0, "h", true),
        "<div id=\"r-volume\" class=\"prow focusable\" act=\"slider:volume\"><div class=\"plabel\">Vol</div>"
        "<div class=\"pvalue\"><div id=\"volume-slider\" class=\"slider\"><div class=\"track\">"
        "<div class=\"fill\" style=\"width: 0%;\"></div></div></div><span class=\"slider-val\">Off</span>"
        "</div><span class=\"pend\"></span></div>");
    EXPECT_TRUE(contains(m.slider_row("volume", "Vol", 100, "h", false),
                         "Vol<span class=\"badge\">Next start</span></div>"));
    EXPECT_TRUE(contains(m.slider_row("volume", "Vol", 100, "h", true), ">100 %</span>"));
    EXPECT_EQ(
        m.button_row("r-x", "readme", "About <me>", "Read & go", "h", true),
        "<div id=\"r-x\" class=\"prow focusable\" act=\"readme\"><div class=\"plabel\">About &lt;me&gt;</div>"
        "<div class=\"pvalue\"><span class=\"inline-button\">Read &amp; go</span></div>"
        "<span class=\"pend\"></span></div>");
    // A button that is not available becomes dim, loses focusable and has an empty act. The inline
    // button is left out altogether when its text is empty.
    EXPECT_EQ(m.button_row("r-y", "readme", "Off", "", "h", false),
              "<div id=\"r-y\" class=\"prow dim\" act=\"\"><div class=\"plabel\">Off</div>"
              "<span class=\"pend\"></span></div>");
    EXPECT_TRUE(m.descriptions["r-y"].live);
}

TEST_F(MenuMarkup, SettersWriteTheDraft) {
    MenuUi m = menu(MenuMode::launcher);
    m.set_value("fps", "120");
    EXPECT_EQ(m.draft.get("fps", ""), "120");
    // The request names the element id of the option just chosen, in the form option_row gives it,
    // so it has to change together with those ids.
    EXPECT_EQ(m.focus_request, "o-fps-120");
    EXPECT_TRUE(m.dirty);

    // hud_fix defaults to on: a toggle with nothing stored writes false.
    m.toggle_value("hud_fix", 0);
    EXPECT_EQ(m.draft.get("hud_fix", ""), "false");
    // Nothing is stored for sharp either, but it counts as off when unset, so its first toggle
    // writes true where hud_fix wrote false.
    m.toggle_value("sharp", 0);
    EXPECT_EQ(m.draft.get("sharp", ""), "true");

    // The texture pack: anything but exactly "true" turns it off.
    for (const char* value : {"false", "TRUE", "on"}) {
        // Clearing the pending map takes the draft back to what the store holds, so each value is
        // tried from the same start.
        m.draft.pending.clear();
        m.set_value("texture_pack", value);
        EXPECT_EQ(m.draft.get("texture_pack", ""), "off") << value;
    }
    // On again after "off" was saved: the default folder, not "off".
    store.set("texture_pack", "off");
    m.draft.pending.clear();
    m.set_value("texture_pack", "true");
    // The fallback differs from the wanted result, so a key that was never written could not pass
    // here.
    EXPECT_EQ(m.draft.get("texture_pack", "x"), "");
    // A saved folder comes back.
    store.set("texture_pack", "/packs/hd");
    m.draft.set("texture_pack", "off");
    // The draft says off, so the toggle turns the pack on and brings back /packs/hd from the
    // store. That equals the saved value, so the key stops being pending instead of being written
    // again.
    m.toggle_value("texture_pack", 1);
    EXPECT_FALSE(m.draft.is_pending("texture_pack"));
    EXPECT_EQ(m.draft.get("texture_pack", ""), "/packs/hd");
}

TEST_F(MenuMarkup, AspectIsExpandedOnlyWithThePortsHook) {
    EXPECT_FALSE(menu(MenuMode::launcher).aspect_expanded());
    // A copy with only the hook removed shows that having a port is not enough: set_aspect itself
    // is what counts.
    PortDescriptor flat = port;
    flat.set_aspect = nullptr;
    EXPECT_FALSE(menu(MenuMode::launcher, &flat).aspect_expanded());
    MenuUi m = menu(MenuMode::launcher, &port);
    EXPECT_TRUE(m.aspect_expanded());
    // The draft is read, not just the store, so the answer changes as soon as a player picks a
    // narrow picture and before anything is applied.
    for (const char* narrow : {"4:3", "original"}) {
        m.draft.set("aspect", narrow);
        EXPECT_FALSE(m.aspect_expanded()) << narrow;
    }
    // A fixed wide ratio counts too, not only the value named expanded.
    m.draft.set("aspect", "16:9");
    EXPECT_TRUE(m.aspect_expanded());
}

TEST_F(MenuMarkup, CycleSettingStepsThroughTheDraft) {
    MenuUi m = menu(MenuMode::launcher, &port);
    // One step from a stored value: delta is +1 or -1, and want is what the draft holds
    // afterwards.
    struct Case {
        const char* key;
        const char* stored;  // null: unset
        int delta;
        const char* want;
    };
    // Option lists wrap: scale 8 steps up to 1, and 1 steps down to 8. A stored 12 is taken as 8
    // first, so it also goes to 1, and an unset scale starts from 2 and gives 3. Sliders stop at
    // their ends instead: volume 95 goes to 100 and stays there, and 5 goes down to 0. An unset
    // rumble counts as 100, and one step of 10 makes it 90.
    const std::vector<Case> cases = {
        {"scale", "8", 1, "1"},
        {"scale", "12", 1, "1"},
        {"scale", "1", -1, "8"},
        {"scale", nullptr, 1, "3"},
        {"volume", "95", 1, "100"},
        {"volume", "100", 1, "100"},
        {"volume", "5", -1, "0"},
        {"rumble", nullptr, -1, "90"},
        {"aspect", nullptr, 1, "21:9"},
        {"aspect", "expanded", 1, "16:9"},
        {"aspect", "expanded", -1, "32:9"},
        {"fit", nullptr, 1, "letterbox"},
        {"fps", "60", 1, "auto"},
        {"latency", nullptr, 1, "low"},
        {"hud_layout", "center", 1, "edges"},
        {"frame_timing", "exact", -1, "display"},
    };
    for (const Case& c : cases) {
        Settings fresh;
        if (c.stored) fresh.set(c.key, c.stored);
        // The copied config keeps the port, whose hook the aspect cases need, and only the
        // settings are swapped. A store of its own for each case keeps stored values from leaking
        // into the unset ones.
        MenuConfig cfg = m.config;
        cfg.settings = &fresh;
        MenuUi stepped(cfg, MenuMode::launcher, {});
        stepped.cycle_setting(c.key, c.delta);
        // The fallback "?" would show up if the step had left the key neither stored nor pending.
        EXPECT_EQ(stepped.draft.get(c.key, "?"), c.want) << c.key << ' ' << (c.stored ? c.stored : "unset");
        EXPECT_TRUE(stepped.dirty);
    }
    // Stepping back onto the stored value clears the mark; unknown keys and
    // aspect without the port's hook change nothing.
    store.set("fps", "auto");
    m.draft.pending.clear();
    // Up and back down ends on the stored auto. The draft compares with the store, so the net
    // result is no change rather than a pending auto.
    m.cycle_setting("fps", 1);
    m.cycle_setting("fps", -1);
    EXPECT_FALSE(m.draft.has_pending());
    m.cycle_setting("nothing", 1);
    MenuUi plain = menu(MenuMode::launcher);
    plain.cycle_setting("aspect", 1);
    EXPECT_FALSE(m.draft.has_pending());
    EXPECT_FALSE(plain.draft.has_pending());
}

// apply() moves the draft into the store, saves the file, prints one line, sets the toast and
// calls the game's callback. With an empty draft it does none of these.
TEST_F(MenuMarkup, ApplyWritesTheStoreOnceAndTellsTheGame) {
    int applied = 0;
    MenuConfig c;
    c.settings = &store;
    MenuCallbacks callbacks;
    callbacks.apply_in_game = [&applied] { ++applied; };
    MenuUi m(c, MenuMode::in_game, std::move(callbacks));
    // A fixed clock makes the toast's end exact: 1000 plus 2500 ms on screen gives the 3500
    // expected below.
    m.ticks = [] { return uint64_t(1000); };

    // Each capture has to be ended by GetCapturedStdout before the next one starts, as googletest
    // allows one stdout capture at a time.
    testing::internal::CaptureStdout();
    m.apply();  // nothing pending: nothing at all
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(applied, 0);
    EXPECT_TRUE(m.toast.empty());

    m.draft.set("volume", "30");
    testing::internal::CaptureStdout();
    m.apply();
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "launcher: apply: Applied (" + (dir / "settings.ini").string() + ")\n");
    EXPECT_EQ(m.toast, "Applied");
    EXPECT_EQ(m.toast_until, 3500u);
    EXPECT_EQ(applied, 1);
    EXPECT_EQ(store.get("volume", ""), "30");
    // The file is read back from disk, so this proves the save itself and not just the value held
    // in memory.
    EXPECT_TRUE(contains(zarn::test::read_text(dir / "settings.ini"), "volume = 30\n"));

    // A failed save says so, and the game is still told.
    Settings nowhere;
    // This store was never loaded, so it has no file to write to, and that is what makes the save
    // fail.
    c.settings = &nowhere;
    MenuCallbacks again;
    // The first callbacks object was moved into its menu, so the second menu needs one of its own.
    // Both raise the same counter, which is why 2 is expected after one more apply.
    again.apply_in_game = [&applied] { ++applied; };
    MenuUi failing(c, MenuMode::in_game, std::move(again));
    failing.draft.set("volume", "10");
    testing::internal::CaptureStdout();
    failing.apply();
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(failing.toast, "Could not write the settings file");
    EXPECT_EQ(applied, 2);
    // The draft is emptied even though the save failed, so the menu stops marking the change as
    // pending and the toast is the only sign of the failure.
    EXPECT_FALSE(failing.draft.has_pending());
}

// Stored text may have been edited by hand, so the rows have to cope with whatever they find.
// Numbers are brought into 0 to 100, and a word that matches no option falls back to the default.
TEST_F(MenuMarkup, GeneralTabReadsItsSettingsLeniently) {
    struct Case {
        const char* rumble;
        const char* frame_timing;
        const char* width;
        const char* timing_sel;
    };
    // A rumble of 150 is drawn as 100 and -5 as 0, and unset means 100. The timing word has to
    // match exactly: both the capital in Exact and the trailing space in "exact " make it fall
    // back to display.
    const std::vector<Case> cases = {
        {nullptr, nullptr, "100", "display"},
        {"150", "exact", "100", "exact"},
        {"-5", "Exact", "0", "display"},
        {"40", "exact ", "40", "display"},
    };
    for (const Case& c : cases) {
        Settings s;
        s.load((dir / "none.ini").string());
        if (c.rumble) s.set("rumble", c.rumble);
        if (c.frame_timing) s.set("frame_timing", c.frame_timing);
        MenuConfig cfg;
        cfg.settings = &s;
        MenuUi m(cfg, MenuMode::launcher, {});
        std::string rows;
        m.general_rows(rows);
        EXPECT_TRUE(contains(rows, std::string("style=\"width: ") + c.width + "%;\"")) << rows;
        EXPECT_TRUE(
            contains(rows, std::string("id=\"o-frame_timing-") + c.timing_sel + "\" class=\"opt sel"));
        EXPECT_TRUE(contains(rows, "id=\"r-about\" class=\"prow focusable\" act=\"readme\""));
    }
    // The frame rows wait for the next start; rumble is live.
    MenuUi in_game = menu(MenuMode::in_game);
    std::string rows;
    in_game.general_rows(rows);
    EXPECT_TRUE(contains(rows, "Frame rate<span class=\"badge\">"));
    EXPECT_TRUE(contains(rows, "Frame timing<span class=\"badge\">"));
    EXPECT_FALSE(contains(rows, "Rumble strength<span class=\"badge\">"));
}

TEST_F(MenuMarkup, GraphicsAndSoundTabs) {
    // Without a port the picture stays original: Expanded is shown but cannot be chosen, and the
    // HUD layout row is left out.
    MenuUi plain = menu(MenuMode::launcher);
    const std::string g = plain.graphics_tab();
    EXPECT_TRUE(contains(g, "id=\"r-scale\""));
    EXPECT_TRUE(contains(g, "id=\"o-aspect-original\" class=\"opt sel focusable\""));
    EXPECT_TRUE(contains(g, "id=\"o-aspect-expanded\" class=\"opt off\" act=\"\""));
    EXPECT_TRUE(contains(g, "id=\"r-fullscreen\""));
    EXPECT_TRUE(contains(g, "id=\"r-latency\""));
    EXPECT_FALSE(contains(g, "r-hud_layout"));
    // The size is the scale times 640×480, so 2 gives 1280×960. With no wide picture there is no
    // 16:9 remark either.
    EXPECT_TRUE(contains(plain.descriptions["r-scale"].text, "Now: 2\u00D7  \u2014  1280\u00D7960"));
    EXPECT_FALSE(contains(plain.descriptions["r-scale"].text, "16:9"));

    MenuUi game = menu(MenuMode::in_game, &port);
    // Both values are stored after the menu was built and still count, since the rows read the
    // store each time they are made. LOW in capitals matches no option, so Standard is the one
    // selected.
    store.set("scale", "12");
    store.set("latency", "LOW");
    std::string wide = game.graphics_tab();
    EXPECT_TRUE(contains(wide, "id=\"o-scale-8\" class=\"opt sel focusable\""));
    // The stored 12 is shown as 8. The height is 8 × 480 = 3840 and the width 3840 × 16 / 9 =
    // 6826.7, rounded to 6827.
    EXPECT_EQ(game.descriptions["r-scale"].text.substr(game.descriptions["r-scale"].text.find("Now:")),
              "Now: 8\u00D7  \u2014  6827\u00D73840 at 16:9; the width follows the window");
    EXPECT_TRUE(contains(wide, "id=\"o-latency-standard\" class=\"opt sel focusable\""));
    EXPECT_TRUE(contains(wide, "id=\"o-aspect-expanded\" class=\"opt sel focusable\""));
    EXPECT_TRUE(contains(wide, "id=\"o-hud_layout-edges\" class=\"opt sel focusable\""));
    // Only Latency waits for the next start on this tab.
    EXPECT_TRUE(contains(wide, "Latency<span class=\"badge\">"));
    EXPECT_FALSE(contains(wide, "Resolution<span class=\"badge\">"));
    EXPECT_FALSE(contains(wide, "HUD layout<span class=\"badge\">"));
    // Bringing 12 down to 8 happens only for display. Drawing the tab must not rewrite what the
    // player has stored.
    EXPECT_EQ(store.get("scale", ""), "12");

    // A narrow picture: the HUD layout's Expanded is off, its value kept.
    game.draft.set("aspect", "original");
    // The tab is built again because markup is a plain string: the one made before the draft
    // changed does not follow it.
    wide = game.graphics_tab();
    EXPECT_TRUE(contains(wide, "id=\"o-hud_layout-edges\" class=\"opt sel off\" act=\"\""));
    EXPECT_TRUE(contains(wide, "id=\"o-aspect-original\" class=\"opt sel focusable\""));

    store.set("clip", "Soft");
    const std::string s = game.sound_tab();
    EXPECT_TRUE(contains(s, "id=\"r-volume\" class=\"prow focusable\" act=\"slider:volume\""));
    EXPECT_FALSE(contains(s, "opt sel"));
}

TEST_F(MenuMarkup, ModsTabListsTheFoldersInLoadOrder) {
    const fs::path mods = dir / "mods";
    for (const char* name : {"a", "b", "c", "my mod:\xC3\xA9"}) fs::create_directories(mods / name);
    // The untidy list tests the parsing: spaces and the tab are trimmed, the empty entry and the
    // second a are dropped, and zz is skipped because no such folder exists. That leaves b, then
    // a.
    store.set("mods", "b ,a,,\t a,zz");
    MenuUi m = menu(MenuMode::in_game);
    const std::string tab = m.mods_tab();
    // b (1, on), a (2, on), then c and the odd name off.
    EXPECT_TRUE(
        contains(tab,
                 "<div class=\"mod-row\"><span class=\"mod-order\">1</span><div id=\"m-b\" class=\"prow "
                 "focusable\" act=\"mod:b\"><div class=\"plabel\">b<span class=\"badge\">Next start</span>"
                 "</div><div class=\"pvalue\"><span class=\"switch-label\">On</span><span class=\"switch "
                 "on\"><span class=\"knob\"></span></span></div></div><div id=\"mu-b\" class=\"mini off\" "
                 "act=\"\">\u25B2</div><div id=\"md-b\" class=\"mini focusable\" act=\"moddown:b\">\u25BC"
                 "</div></div>"))
        << tab;
    EXPECT_TRUE(contains(tab, "<span class=\"mod-order\">2</span><div id=\"m-a\""));
    // The arrows depend on the place in the load order: b is first and cannot go up, a is last and
    // cannot go down. A mod that is switched off, like c, has no number and cannot be moved.
    EXPECT_TRUE(contains(tab, "id=\"mu-a\" class=\"mini focusable\" act=\"modup:a\""));
    EXPECT_TRUE(contains(tab, "id=\"md-a\" class=\"mini off\""));
    EXPECT_TRUE(contains(tab, "<span class=\"mod-order\"></span><div id=\"m-c\""));
    EXPECT_TRUE(contains(tab, "id=\"mu-c\" class=\"mini off\""));
    // Each byte outside the plain set becomes one underscore in the id: one for the space, one for
    // the colon and two for the two-byte é. The action keeps the real folder name, which is what
    // the setting needs.
    EXPECT_TRUE(contains(tab, "id=\"m-my_mod___\" class=\"prow focusable\" act=\"mod:my mod:\xC3\xA9\""));
    EXPECT_FALSE(contains(tab, "zz"));
    EXPECT_EQ(m.descriptions["m-b"].title, "b");
    EXPECT_FALSE(m.descriptions["m-b"].live);

    // Switching a mod on puts it at the end of the load order, after b and a. The written list is
    // the cleaned one, without zz or the repeated a.
    m.change_mod("mod", "c");
    EXPECT_EQ(m.draft.get("mods", ""), "b,a,c");
    m.draft.pending.clear();
    // Moving a up swaps it with b. The pending list was cleared first, so c from the step before
    // is gone again.
    m.change_mod("modup", "a");
    EXPECT_EQ(m.draft.get("mods", ""), "a,b");
    m.draft.pending.clear();
    m.change_mod("mod", "nothing");  // the setting's normal form
    EXPECT_EQ(m.draft.get("mods", ""), "b,a");
    store.set("mods", "a");
    m.draft.pending.clear();
    m.change_mod("mod", "a");
    EXPECT_EQ(m.draft.get("mods", "x"), "");

    // The launcher shows no badges; no folders: the note.
    MenuUi launcher = menu(MenuMode::launcher);
    EXPECT_FALSE(contains(launcher.mods_tab(), "badge"));
    // The launcher menu already exists when the folders are removed, so the note appearing shows
    // that the directory is read on each call and not once at construction.
    fs::remove_all(mods);
    EXPECT_TRUE(contains(launcher.mods_tab(), "<div class=\"pnote\">No mods installed.</div>"));
}

TEST_F(MenuMarkup, ModsTabTexturePackFolders) {
    MenuUi m = menu(MenuMode::launcher);
    store.set("texture_pack", "off");
    std::string tab = m.mods_tab();
    EXPECT_TRUE(contains(tab, "id=\"o-texture_pack-false\" class=\"opt sel focusable\""));
    // With the pack off, the texts still name the default folder, textures beside the executable,
    // so a player can see where a pack belongs.
    const std::string textures = (dir / "textures").string();
    EXPECT_TRUE(contains(m.descriptions["r-texture_pack"].text, textures));
    EXPECT_TRUE(contains(m.descriptions["r-opentex"].text, "Opens " + textures + " (created if missing)."));

    // A stored folder counts as on. Its path goes into a description, which is markup, so the &
    // has to be escaped by then.
    store.set("texture_pack", (dir / "a&b").string());
    tab = m.mods_tab();
    EXPECT_TRUE(contains(tab, "id=\"o-texture_pack-true\" class=\"opt sel focusable\""));
    EXPECT_TRUE(contains(m.descriptions["r-texture_pack"].text, (dir / "a&amp;b").string()));
}

// The number of cards follows the port's max_players, held between 1 and 4: 0 still gives one card
// and 7 gives four. With no port there are four. Extra gamepads add no cards, so three pads on a
// two-player port still make two.
TEST_F(MenuMarkup, PlayerCards) {
    struct Case {
        int max_players;  // -1: no port
        std::vector<std::string> pads;
        int cards;
    };
    const std::vector<Case> cases = {
        {1, {}, 1}, {0, {}, 1}, {2, {}, 2}, {7, {}, 4}, {-1, {}, 4}, {2, {"P1", "P2", "P3"}, 2},
    };
    for (const Case& c : cases) {
        PortDescriptor p = port;
        // For -1 the cast wraps to a huge number, but that descriptor is never used, as the menu
        // gets a null port instead.
        p.max_players = uint32_t(c.max_players);
        MenuUi m = menu(MenuMode::launcher, c.max_players < 0 ? nullptr : &p);
        m.gamepads = c.pads;
        std::string out;
        m.player_cards(out);
        size_t n = 0;
        // Each search starts one past the last hit, so the wrapper class is counted once for each
        // card.
        for (size_t at = out.find("ccard-wrap"); at != std::string::npos; at = out.find("ccard-wrap", at + 1))
            ++n;
        EXPECT_EQ(int(n), c.cards) << c.max_players;
    }

    // With no pads the first player still has the keyboard and can edit a profile. The other cards
    // are empty, and their edit buttons have no action.
    MenuUi none = menu(MenuMode::launcher);
    std::string out;
    none.player_cards(out);
    EXPECT_TRUE(contains(
        out,
        "<div class=\"ccard\"><div class=\"cicon\">\u243D</div><div class=\"cdev\">Keyboard</div>"
        "<div class=\"cdev2\">Connect a controller at any time</div></div>"
        "<div id=\"c-edit-0\" class=\"button secondary focusable\" act=\"ctl-edit:0\">Edit Profile"));
    EXPECT_TRUE(contains(out,
                         "<div class=\"ccard empty\"><div class=\"cicon\">\u243C</div><div class=\"cdev\">"
                         "No controller</div>"));
    EXPECT_TRUE(contains(out, "id=\"c-edit-3\" class=\"button secondary off\" act=\"\""));

    MenuUi two = menu(MenuMode::launcher);
    // Pads go to players in order, and the first player keeps the keyboard besides the pad. Device
    // names come from outside, so they are escaped like any other text.
    two.gamepads = {"Pad <A> & co", "Second"};
    out.clear();
    two.player_cards(out);
    EXPECT_TRUE(contains(
        out, "<div class=\"cdev\">Pad &lt;A&gt; &amp; co</div><div class=\"cdev2\">+ Keyboard</div>"));
    EXPECT_TRUE(contains(out, "<div class=\"cdev\">Second</div><div class=\"cdev2\"></div>"));
    EXPECT_TRUE(contains(out, "id=\"c-edit-1\" class=\"button secondary focusable\" act=\"ctl-edit:1\""));
    EXPECT_TRUE(contains(out, "<div class=\"ccard empty\">"));
}

TEST_F(MenuMarkup, ProfileEditor) {
    MenuUi m = menu(MenuMode::launcher);
    // Device 0 edits the keyboard and mouse profile and device 1 the controller's, and the same
    // functions build both.
    m.device = 0;
    m.bindings = zarn::render::vk::default_bindings();
    // Index 11 is Analog Up. A control has two slots, the first from keyboard and the second from
    // keyboard2, and the actions name them as control and slot: bind:11:0 and bind:11:1. Clearing
    // takes only the control, ctl-clear:11.
    m.bindings.keyboard[11] = {zarn::render::vk::BindingKind::key, "Left Ctrl", 1};
    m.bindings.keyboard2[11] = {zarn::render::vk::BindingKind::mouse, "left", 1};
    std::string out;
    m.profile_editor(out);
    EXPECT_TRUE(contains(out, "<div class=\"ctitle\">Editing: Keyboard &amp; Mouse profile</div>"));
    EXPECT_TRUE(
        contains(out, "<div id=\"c-back\" class=\"button focusable\" act=\"ctl-back\">Go back</div>"));
    EXPECT_TRUE(contains(out,
                         "<div id=\"b-stick_up\" class=\"crow\"><div class=\"clabel\">Analog Up</div>"
                         "<div class=\"cslots\"><div id=\"s-stick_up-0\" class=\"cslot focusable\" "
                         "act=\"bind:11:0\"><span class=\"btext\">LEFT CTRL</span></div>"
                         "<div id=\"s-stick_up-1\" class=\"cslot focusable\" act=\"bind:11:1\">"
                         "<span class=\"btext\">LMB</span></div><div id=\"t-stick_up\" class=\"ctrash "
                         "focusable\" act=\"ctl-clear:11\">\u2717</div></div></div>"));
    // The first row is Analog Up; A's box shows the Z key's glyph.
    EXPECT_LT(out.find("b-stick_up"), out.find("b-a\""));
    EXPECT_TRUE(contains(out, "act=\"bind:0:0\"><span class=\"bglyph\">\uFF3A</span></div>"));
    // A slot with nothing bound is an empty box that can still be focused and pressed, otherwise
    // it could never be given a key.
    EXPECT_TRUE(contains(out, "id=\"s-a-1\" class=\"cslot focusable\" act=\"bind:0:1\"></div>"));

    struct Sens {
        int stored;
        int selected;
    };
    // The stored number can be anything, so the nearest of 25, 50, 75 and 100 is marked. The pairs
    // sit on either side of the midpoints: 37 and 38 around 37.5, 62 and 63 around 62.5, 87 and 88
    // around 87.5. 150 goes to the top choice.
    for (const Sens s :
         std::vector<Sens>{{37, 25}, {38, 50}, {62, 50}, {63, 75}, {87, 75}, {88, 100}, {150, 100}}) {
        m.bindings.mouse_sensitivity = s.stored;
        out.clear();
        m.profile_editor(out);
        EXPECT_TRUE(contains(
            out, "id=\"o-mouse-sens-" + std::to_string(s.selected) + "\" class=\"opt sel focusable\""))
            << s.stored;
    }
    EXPECT_TRUE(contains(m.descriptions["b-stick_up"].text, "Escape cancels."));

    // While a press is awaited, the title asks for it by the control's label, and only the chosen
    // slot changes: it gets the rec class and loses its LMB text.
    m.capturing = true;
    m.capture_control = 11;
    m.capture_slot = 1;
    out.clear();
    m.profile_editor(out);
    EXPECT_TRUE(contains(out, "<div class=\"ctitle rec\">Press a key or mouse button for Analog Up</div>"));
    EXPECT_TRUE(contains(out, "<div class=\"chint\">Esc cancels</div>"));
    EXPECT_TRUE(contains(out,
                         "id=\"s-stick_up-1\" class=\"cslot focusable rec\" act=\"bind:11:1\">"
                         "<span class=\"brec\"></span></div>"));

    // Capturing has to be switched off here, or the state set above would carry over into the
    // controller profile. That profile has no mouse aim row.
    m.device = 1;
    m.capturing = false;
    out.clear();
    m.profile_editor(out);
    EXPECT_FALSE(contains(out, "r-mouse-aim"));
    EXPECT_TRUE(contains(out, "act=\"bind:14:0\"><span class=\"bglyph\">\u21C0</span>"));
    EXPECT_TRUE(contains(m.descriptions["b-a"].text, "<span class=\"glyph\">\u21A7</span> on it"));

    std::string foot;
    // The footer follows the current device: the controller's glyph is the one marked on, and the
    // description of the reset button names the profile that would be reset.
    m.profile_footer(foot);
    EXPECT_EQ(
        foot,
        "<div id=\"c-dev\" class=\"ctoggle focusable\" act=\"ctl-device\"><span class=\"tg on\">\u243C</span>"
        "<span class=\"tg\">\u243D</span></div><div id=\"c-reset\" class=\"button warning focusable\" "
        "act=\"ctl-reset\">Reset to defaults</div>");
    EXPECT_TRUE(contains(m.descriptions["c-reset"].text, "the controller profile"));
}

TEST_F(MenuMarkup, LauncherScreenShowsTheDiscState) {
    const fs::path config = dir / "game.toml";
    const std::string toml =
        "[game]\nid = \"t\"\ntitle = \"Title & Co\"\nregion = \"PAL\"\n[binary]\npath = \"1ST_READ.BIN\"\n"
        "load_address = 0x8C010000\nentry = 0x8C010000\n";
    // The file has to exist before the menu is made, because config_loaded is checked straight
    // after construction.
    zarn::test::write_file(config, std::vector<uint8_t>(toml.begin(), toml.end()));

    // With no config path there is no title to read, so the built-in name stands in and the region
    // line is empty. The disc line gives the reason the build cannot start.
    MenuUi none = menu(MenuMode::launcher);
    std::string s = none.launcher_screen();
    EXPECT_TRUE(contains(s, "<div id=\"l-title\">kelvara</div><div id=\"l-sub\"></div>"));
    EXPECT_TRUE(contains(s, "<div id=\"l-start\" class=\"litem focusable\" act=\"load\">Load Game</div>"));
    EXPECT_TRUE(contains(s, "id=\"l-mods\""));
    EXPECT_FALSE(contains(s, "<img"));
    EXPECT_TRUE(contains(s,
                         "<div id=\"l-disc\" class=\"bad\">\u2717  This build cannot start: the game's "
                         "configuration file was not found next to the executable</div>"));
    EXPECT_TRUE(contains(s, "<div id=\"version\">kelvara 0.1.0</div>"));
    EXPECT_TRUE(contains(s,
                         "<div id=\"l-hints\"><span class=\"glyph\">\u242E</span>"
                         "<span class=\"hint-text\">Select</span></div>"));

    MenuUi m = menu(MenuMode::launcher, nullptr, config.string());
    ASSERT_TRUE(m.config_loaded) << m.config_error;
    s = m.launcher_screen();
    EXPECT_TRUE(contains(s, "<div id=\"l-title\">Title &amp; Co</div><div id=\"l-sub\">PAL</div>"));
    EXPECT_TRUE(contains(s, "<div id=\"l-disc\" class=\"\">Load Game: choose an image of your own disc"));
    // A running check replaces the disc line and takes away Change disc, while the first item
    // stays Load Game.
    m.check_running = true;
    s = m.launcher_screen();
    EXPECT_TRUE(contains(s, "<div id=\"l-disc\" class=\"\">Checking disc\u2026</div>"));
    EXPECT_TRUE(contains(s, "act=\"load\">Load Game"));
    EXPECT_FALSE(contains(s, "l-change"));
    m.check_running = false;
    m.disc_check.status = DiscCheck::unverified;
    // Only the file name is shown, so /discs/ is dropped, and the < and & in it are escaped.
    m.disc_check.path = "/discs/a<b&c.gdi";
    s = m.launcher_screen();
    EXPECT_TRUE(
        contains(s, "<div id=\"l-disc\" class=\"ok\">\u2713  a&lt;b&amp;c.gdi  \u2014  verified</div>"));
    EXPECT_TRUE(contains(s, "act=\"start\">Start Game"));
    EXPECT_TRUE(contains(s, "<div id=\"l-change\" class=\"focusable\" act=\"load\">Change disc\u2026</div>"));
    m.disc_check.status = DiscCheck::mismatch;
    EXPECT_TRUE(
        contains(m.launcher_screen(), "class=\"bad\">\u2717  a&lt;b&amp;c.gdi  \u2014  wrong release"));
    m.disc_check.status = DiscCheck::no_boot_file;
    EXPECT_TRUE(contains(m.launcher_screen(), "\u2014  cannot be read</div>"));
    // The failed status is still set here, so this shows that an open file picker takes precedence
    // over the last check's result.
    m.picking_disc = true;
    EXPECT_TRUE(contains(m.launcher_screen(), "class=\"\">Choose your disc image\u2026</div>"));

    // With this game's port: its title, no Mods item, pad glyph in the hint.
    MenuUi game = menu(MenuMode::launcher, &port, config.string());
    game.gamepads = {"pad"};
    fs::create_directories(dir / "frontend");
    // One byte is enough: the markup needs the file to exist beside the executable under frontend,
    // and nothing here decodes the picture.
    zarn::test::write_file(dir / "frontend" / "art.png", std::vector<uint8_t>{1});
    s = game.launcher_screen();
    EXPECT_TRUE(contains(s, "<div id=\"l-title\">Krellmark</div>"));
    EXPECT_FALSE(contains(s, "l-mods"));
    EXPECT_TRUE(contains(s, "<img id=\"art\" src=\"art.png\"/>"));
    EXPECT_TRUE(contains(s, "<span class=\"glyph\">\u21A7</span>"));
}

TEST_F(MenuMarkup, PanelAndModal) {
    MenuUi m = menu(MenuMode::launcher, &port);
    m.panel_open = true;
    // Tab numbers are the ones used in the tab: actions, so 3 is Sound and 1 is Controls.
    m.tab = 3;
    std::string p = m.panel_markup();
    // rfind limited to position 0 can match only at the very start, so this tests that the markup
    // begins with the shade and the panel.
    EXPECT_EQ(p.rfind("<div id=\"shade\"></div><div id=\"panel\"><div id=\"ptabs\">", 0), 0u);
    EXPECT_TRUE(contains(p,
                         "<div id=\"tab-sound\" class=\"ptab focusable active\" act=\"tab:3\">Sound</div>"
                         "<div class=\"pspacer\"></div><div id=\"p-quit\" class=\"pquit focusable\" "
                         "act=\"ask-quit\">Quit Game</div><div id=\"p-close\" class=\"pclose focusable\" "
                         "act=\"close\">\u00D7</div>"));
    EXPECT_FALSE(contains(p, "tab-mods"));
    EXPECT_TRUE(contains(p,
                         "<div id=\"pdesc\"><div id=\"pdesc-title\"></div><div id=\"pdesc-text\"></div>"
                         "<div id=\"pdesc-note\"></div></div>"));
    EXPECT_TRUE(contains(
        p,
        "<div id=\"phints\"><span class=\"glyph\">\u242E</span><span class=\"hint-text\">"
        "Select</span><span class=\"glyph\">\u242F</span><span class=\"hint-text\">Close</span>"
        "<span class=\"glyph\">\uFF31</span><span class=\"glyph\">\uFF25</span><span class=\"hint-text\">Tabs"
        "</span></div><div id=\"pending\"></div><div id=\"btn-apply\" class=\"button "
        "focusable\" act=\"apply\">Apply</div>"));
    // An unapplied change shows in two places, the note in the footer and the attention class on
    // Apply.
    m.draft.set("volume", "5");
    // A connected pad changes the hint glyphs from keys to the pad's buttons. The gamepads are
    // looked at again for each markup call.
    m.gamepads = {"pad"};
    p = m.panel_markup();
    EXPECT_TRUE(contains(p, "<span class=\"glyph\">\u2198</span><span class=\"glyph\">\u2199</span>"));
    EXPECT_TRUE(contains(p,
                         "<div id=\"pending\">\u25CF  Not applied yet</div><div id=\"btn-apply\" "
                         "class=\"button focusable attention\""));
    // Volume is still pending, so this shows that a toast takes the place of the note until it is
    // cleared.
    m.toast = "A<b>";
    EXPECT_TRUE(contains(m.panel_markup(), "<div id=\"pending\">A&lt;b&gt;</div>"));

    // The Controls tab: the cards make the body wide and carry no Apply.
    TempDir home{"kelvara-markup"};
    // The bindings path leads into a directory of the test's own, so opening the Controls tab
    // cannot touch the profile of whoever runs the tests.
    MenuCallbacks callbacks;
    const std::string file = (home / "bindings.txt").string();
    callbacks.bindings_path = [file] { return file; };
    MenuConfig cfg = m.config;
    MenuUi controls(cfg, MenuMode::launcher, std::move(callbacks));
    controls.panel_open = true;
    controls.tab = 1;
    p = controls.panel_markup();
    // Building the Controls tab is what loads the bindings. The file does not exist, and that
    // still counts as loaded.
    EXPECT_TRUE(controls.bindings_loaded);
    EXPECT_TRUE(contains(p, "<div id=\"pbody\" class=\"wide\">"));
    EXPECT_FALSE(contains(p, "btn-apply"));
    // The editor replaces the cards in the same tab: the body is no longer wide, and the footer
    // holds the device switch and the reset button.
    controls.editing_profile = true;
    p = controls.panel_markup();
    EXPECT_TRUE(contains(p, "<div id=\"pbody\"><div id=\"prows\"><div class=\"chead\">"));
    EXPECT_TRUE(contains(p, "</div><div id=\"c-dev\""));

    // The last field chooses the kind of box. True gives Quit and Cancel, where Cancel has the
    // same modal-ok action as a plain OK, so both only close the box. Title and text are escaped.
    m.modal = {"Quit <x>?", "Text & more", "", true};
    EXPECT_EQ(
        m.modal_markup(),
        "<div id=\"mshade\"></div><div id=\"modal\" class=\"confirm\"><div class=\"mtitle\">Quit &lt;x&gt;?"
        "</div><div class=\"mtext\">Text &amp; more</div><div class=\"mbuttons\"><div id=\"modal-quit\" "
        "class=\"button danger focusable\" act=\"exit\">Quit</div><div id=\"modal-cancel\" class=\"button "
        "focusable\" act=\"modal-ok\">Cancel</div></div></div>");
    // The third field goes in as markup, unlike title and text: the &#160; has to survive as it
    // is, so whoever fills it must do the escaping.
    m.modal = {"T", "X", "disc&#160;1", false};
    EXPECT_EQ(
        m.modal_markup(),
        "<div id=\"mshade\"></div><div id=\"modal\"><div class=\"mtitle\">T</div><div class=\"mtext\">X</div>"
        "<div class=\"hash\">disc&#160;1</div><div class=\"mbuttons\"><div id=\"modal-ok\" class=\"button "
        "focusable\" act=\"modal-ok\">OK</div></div></div>");
}

}  // namespace
