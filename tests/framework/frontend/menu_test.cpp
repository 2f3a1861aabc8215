// The menu in a context of the software renderer with the real document and
// style sheet, driven by the scripts' words and by SDL events: its documents
// and their errors, screens and tabs, focus and the geometric navigation,
// every act, the slider, the toast, the description pane, pads.
#include <SDL3/SDL_error.h>
#include <SDL3/SDL_init.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "engine/render/vk/virtual_pad.h"
#include "framework/frontend/mods.h"
#include "framework/port_descriptor.h"
#include "menu_session.h"
#include "support/files.h"

namespace {

namespace fs = std::filesystem;
using namespace kelvara::frontend;
using kelvara::PortDescriptor;
using menu_test::MenuSession;
using zarn::test::TempDir;

using menu_test::game_port;

// Adds nothing to the fixture it extends; each test starts with a new settings store, temporary
// folder, context and call counters. A test opens a menu, drives it through act(), show_screen()
// or the key, pad and mouse helpers, then reads back the focus, screen, draft or store. The
// helpers run update() after every event. After a bare act() or show_screen() the test calls
// update() itself before it reads focus or elements, while fields such as tab and modal_open are
// read at once.
class MenuTest : public MenuSession {};

// A folder beside which frontend/ holds the given document (and style sheet).
struct Frontend {
    // Without a style sheet no port.rcss is written at all, which is a different case from an
    // empty one.
    Frontend(const std::string& rml, const char* rcss = nullptr) {
        fs::create_directories(dir / "frontend");
        zarn::test::write_file(dir / "frontend" / "launcher.rml",
                               std::vector<uint8_t>(rml.begin(), rml.end()));
        if (rcss) {
            const std::string text = rcss;
            zarn::test::write_file(dir / "frontend" / "port.rcss",
                                   std::vector<uint8_t>(text.begin(), text.end()));
        }
    }
    std::string exe_dir() const { return dir.path().string(); }
    std::string document() const { return (dir / "frontend" / "launcher.rml").string(); }
    TempDir dir{"kelvara-frontend"};
};

TEST_F(MenuTest, DocumentsLoadOrSayWhy) {
    struct Case {
        const char* name;
        std::string rml;
        const char* prefix;  // of the error; null: loads
    };
    // An empty file counts as unreadable, while text without markup is read and then fails to
    // load. A page with none of the menu's own elements still loads.
    const std::vector<Case> cases = {
        {"empty", "", "cannot read "},
        {"no document", "just text, no markup", "cannot load "},
        {"no page", "<rml><head></head><body><div id=\"x\">x</div></body></rml>", nullptr},
    };
    for (const Case& c : cases) {
        Frontend f(c.rml);
        MenuConfig config;
        config.settings = &store;
        config.exe_dir = f.exe_dir();
        MenuUi m(config, MenuMode::in_game, {});
        std::string error;
        const bool loaded = m.load_documents(context, error);
        if (!c.prefix) {
            EXPECT_TRUE(loaded) << c.name << ": " << error;
            m.update();  // nothing to show the page in: nothing shown
            EXPECT_EQ(m.focused_id(), "") << c.name;
            continue;
        }
        EXPECT_FALSE(loaded) << c.name;
        // The whole message is compared, path included, so the error has to name the exact file
        // under the test's own folder.
        EXPECT_EQ(error, c.prefix + f.document()) << c.name;
        EXPECT_EQ(m.document, nullptr);
    }
    // Here not even the frontend folder exists, and the message is the same "cannot read" as for
    // the empty file.
    TempDir missing{"kelvara-frontend"};
    MenuConfig config;
    config.settings = &store;
    config.exe_dir = missing.path().string();
    MenuUi m(config, MenuMode::launcher, {});
    std::string error;
    EXPECT_FALSE(m.load_documents(context, error));
    EXPECT_EQ(error, "cannot read " + (missing / "frontend" / "launcher.rml").string());

    // Larger than the library reads of any page: refused before it is read
    // (sparse, so it costs no disk).
    Frontend huge("<rml><head></head><body></body></rml>");
    // 5 << 30 is 5 * 1073741824 = 5368709120, the byte count expected in the message. The uint64_t
    // is needed because the value does not fit in 32 bits.
    fs::resize_file(huge.document(), uint64_t{5} << 30);
    config.exe_dir = huge.exe_dir();
    MenuUi too_large(config, MenuMode::launcher, {});
    EXPECT_FALSE(too_large.load_documents(context, error));
    EXPECT_EQ(error, huge.document() + " is 5368709120 bytes, larger than 64 MiB");
}

TEST_F(MenuTest, TheStyleSheetIsLinkedBeforeTheHeadEnds) {
    const std::string rml = "<rml><head></head><body><div id=\"page\"></div></body></rml>";
    Frontend with(rml, "#page { display: block; width: 123px; height: 7px; }");
    Frontend without(rml);
    // The page carries no link to a style sheet of its own, so the odd width of 123px can come
    // only from port.rcss having been linked in while loading.
    for (const Frontend* f : {&with, &without}) {
        MenuConfig config;
        config.settings = &store;
        config.exe_dir = f->exe_dir();
        MenuUi m(config, MenuMode::in_game, {});
        std::string error;
        ASSERT_TRUE(m.load_documents(context, error)) << error;
        m.update();
        const float width = m.element("page")->GetBox().GetSize(Rml::BoxArea::Content).x;
        // Compares addresses: f points at one of the two objects above, so this tells which of
        // them is being loaded.
        if (f == &with) {
            EXPECT_EQ(width, 123.0f);
        } else {
            EXPECT_NE(width, 123.0f);
        }
        // Mode and panel state are classes on the document element. In game the panel is open from
        // the start, without any show_screen().
        EXPECT_TRUE(m.document->IsClassSet("ingame"));
        EXPECT_TRUE(m.document->IsClassSet("panel-open"));
        // Both passes load into the one context, so the first page is hidden before the second is
        // shown, the same rule open() keeps.
        m.document->Hide();
    }
}

TEST_F(MenuTest, TheRealDocumentsLoadWithoutComplaint) {
    open(MenuMode::launcher);
    // The log has collected warnings and anything more severe since SetUp(), so this covers
    // loading the fonts as well as the page and its style sheet.
    EXPECT_EQ(system.log, "");
    EXPECT_FALSE(menu->document->IsClassSet("ingame"));
    EXPECT_EQ(focus(), "l-start");
    EXPECT_EQ(menu->screen(), "launcher");
}

TEST_F(MenuTest, ScreensAndTabs) {
    // game_port() turns mods off, which leaves four tabs of the five. screen_names() is static and
    // knows no port, so it goes on listing settings/mods.
    PortDescriptor no_mods = game_port();
    open(MenuMode::launcher, &no_mods);
    EXPECT_EQ(menu->tab_count(), 4);
    EXPECT_EQ(MenuUi::screen_names(),
              (std::vector<std::string>{"launcher", "settings/general", "settings/controls",
                                        "settings/graphics", "settings/sound", "settings/mods"}));
    struct Step {
        const char* show;
        const char* screen;
    };
    // The steps build on each other, so their order matters. After Sound is chosen, an empty name,
    // an unknown one and the tab this port lacks each leave the tab at Sound instead of falling
    // back to General.
    const std::vector<Step> steps = {
        {"settings", "settings/general"},
        {"settings/sound", "settings/sound"},
        {"settings/", "settings/sound"},
        {"settings/nope", "settings/sound"},
        {"settings/mods", "settings/sound"},
        {"launcher", "launcher"},
        {"settings/graphics", "settings/graphics"},
    };
    for (const Step& s : steps) {
        menu->show_screen(s.show);
        menu->update();
        EXPECT_EQ(menu->screen(), s.screen) << s.show;
    }
    // Right from Sound wraps to General; 'q' on General goes to the last tab.
    menu->show_screen("settings/sound");
    menu->update();
    // With four tabs the indexes run from 0 to 3: E takes 3 to 0, and Q takes 0 back to 3.
    key(SDLK_E);
    EXPECT_EQ(menu->screen(), "settings/general");
    key(SDLK_Q);
    EXPECT_EQ(menu->screen(), "settings/sound");
    // The act "tab" clamps.
    menu->act("tab:9", nullptr);
    // Naming a tab clamps where stepping wraps: 9 becomes 3, the last index, and -2 becomes 0.
    EXPECT_EQ(menu->tab, 3);
    menu->act("tab:-2", nullptr);
    EXPECT_EQ(menu->tab, 0);
    menu->update();
    EXPECT_EQ(focus(), "tab-general");
    // On the tab bar, stepping keeps the focus on the bar.
    key(SDLK_E);
    EXPECT_EQ(focus(), "tab-controls");
}

TEST_F(MenuTest, WithoutAPortEveryTabIsOfferedAndInGameTheLauncherScreenIsNot) {
    open(MenuMode::in_game);
    EXPECT_EQ(menu->tab_count(), 5);
    EXPECT_EQ(menu->screen(), "settings/general");
    // General is the first tab, so Q wraps to the last, which is Mods when no port is given.
    key(SDLK_Q);
    EXPECT_EQ(menu->screen(), "settings/mods");
    menu->act("ask-quit", nullptr);
    menu->update();
    ASSERT_TRUE(menu->modal_open);
    // The launcher screen is refused in game, yet the call still closes the dialog and leaves the
    // panel open.
    menu->show_screen("launcher");
    EXPECT_FALSE(menu->modal_open);
    EXPECT_TRUE(menu->panel_open);
    // The launcher's items are not merely hidden in game; the element is not in the document.
    EXPECT_EQ(menu->element("l-start"), nullptr);
    // Closing in game asks the host and keeps the panel for next time.
    key(SDLK_ESCAPE);
    EXPECT_EQ(calls.close, 1);
    EXPECT_TRUE(menu->panel_open);
}

TEST_F(MenuTest, LauncherFocusGoesDownTheMenuAndReturnsFromThePanel) {
    open(MenuMode::launcher);
    EXPECT_EQ(focus(), "l-start");
    key(SDLK_UP);
    EXPECT_EQ(focus(), "l-start");
    // Quit stands twice because Down on the last item stays there: the menu does not wrap, just as
    // Up on the first item did nothing above.
    const std::vector<std::string> order = {"l-controls", "l-settings", "l-mods", "l-quit", "l-quit"};
    for (const std::string& id : order) {
        key(SDLK_DOWN);
        EXPECT_EQ(focus(), id);
    }
    key(SDLK_LEFT);
    EXPECT_EQ(focus(), "l-quit");
    key(SDLK_UP);
    EXPECT_EQ(focus(), "l-mods");
    // Return clicks: the Settings item opens the panel at General; Escape
    // comes back to it.
    key(SDLK_UP);
    key(SDLK_RETURN);
    EXPECT_EQ(menu->screen(), "settings/general");
    key(SDLK_ESCAPE);
    EXPECT_EQ(menu->screen(), "launcher");
    // The panel gives the focus back to the item that opened it, not to the first one.
    EXPECT_EQ(focus(), "l-settings");
    // Escape on the launcher screen goes to Quit; Backspace too.
    key(SDLK_ESCAPE);
    EXPECT_EQ(focus(), "l-quit");
    // Moves off Quit first, so that Backspace has to bring the focus back for the next check to
    // hold.
    key(SDLK_UP);
    key(SDLK_BACKSPACE);
    EXPECT_EQ(focus(), "l-quit");
    // Escape and Backspace only moved the focus to Quit; neither of them quit.
    EXPECT_EQ(calls.quit, 0);
}

TEST_F(MenuTest, APanelOpenedBeforeAnythingHadFocusReturnsToStart) {
    MenuConfig c;
    c.settings = &store;
    c.exe_dir = menu_test::build_exe_dir();
    // Built by hand because open() ends in settle(), whose update() would already put the focus on
    // l-start. Here show_screen() comes before the first update(), so there is no earlier focus
    // for the panel to return to.
    menu = std::make_unique<MenuUi>(c, MenuMode::launcher, callbacks());
    menu->ticks = menu_test::test_ticks;
    std::string error;
    ASSERT_TRUE(menu->load_documents(context, error)) << error;
    menu->show_screen("settings/general");
    menu->update();
    EXPECT_EQ(menu->screen(), "settings/general");
    key(SDLK_ESCAPE);
    EXPECT_EQ(focus(), "l-start");
}

TEST_F(MenuTest, EscapeClosesOneLevelAndAltReturnIsLeftToTheHost) {
    open(MenuMode::launcher);
    menu->show_screen("settings/graphics");
    menu->update();
    // Holding Escape must not close level after level, so a repeat is reported as used but changes
    // nothing.
    EXPECT_TRUE(key(SDLK_ESCAPE, SDL_KMOD_NONE, true));  // a repeat: swallowed
    EXPECT_EQ(menu->screen(), "settings/graphics");
    // The false answer is what lets the host act on Alt+Return; a plain Return is used by the
    // menu.
    EXPECT_FALSE(key(SDLK_RETURN, SDL_KMOD_LALT));
    EXPECT_TRUE(key(SDLK_RETURN));
    key(SDLK_ESCAPE);
    EXPECT_EQ(menu->screen(), "launcher");
}

// Read me where nothing opens files or links: the menu says so, with SDL's
// reason and where the read-me is, on screen and on standard error.
TEST_F(MenuTest, AReadMeThatCannotBeOpenedSaysWhyAndWhereItIs) {
    // The opener is shared state outside the fixture, so it is saved here and put back at the end.
    const auto saved = open_url;
    // SDL_SetError() returns false and stores its text for SDL_GetError(), so one call stands for
    // both the failure and its reason.
    open_url = [](const char*) { return SDL_SetError("xdg-open reported an error: 4"); };
    for (MenuMode mode : {MenuMode::launcher, MenuMode::in_game}) {
        SCOPED_TRACE(mode == MenuMode::launcher ? "launcher" : "in game");
        open(mode);
        menu->show_screen("settings/general");
        // The capture wraps this one act, so the comparison below is with everything it printed.
        testing::internal::CaptureStderr();
        menu->act("readme", nullptr);
        const std::string said = testing::internal::GetCapturedStderr();
        const std::string readme = (fs::path(ZARN_BINARY_DIR) / "driver" / "README.md").string();
        // The line begins with "launcher: " in both modes.
        EXPECT_EQ(said, "launcher: cannot open the read-me " + readme + ": xdg-open reported an error: 4\n");
        ASSERT_TRUE(menu->modal_open);
        EXPECT_EQ(menu->modal.title, "Cannot open the read-me");
        EXPECT_EQ(menu->modal.text, "Nothing here opens " + readme +
                                        ": xdg-open reported an error: 4. Open it by hand to read it.");
        menu->update();
        EXPECT_NE(menu->element("modal-ok"), nullptr);
        EXPECT_EQ(menu->focused_id(), "modal-ok");
    }
    open_url = saved;
}

// In game, after Alt+Enter made the window full screen: the Window mode row
// says Fullscreen, and an Apply of another row keeps it; the player's own
// choice of the row still wins.
TEST_F(MenuTest, TheWindowModeRowShowsTheWindowAndApplyKeepsIt) {
    open(MenuMode::in_game, nullptr);
    // Reports what the window did, not what the player chose: the row follows it, but the draft
    // has nothing pending.
    menu->window_fullscreen(true);
    menu->show_screen("settings/graphics");
    menu->update();
    ASSERT_NE(menu->element("o-fullscreen-true"), nullptr);
    EXPECT_TRUE(menu->element("o-fullscreen-true")->IsClassSet("sel"));
    EXPECT_FALSE(menu->element("o-fullscreen-false")->IsClassSet("sel"));
    EXPECT_FALSE(menu->draft.has_pending()) << "nothing to apply yet";

    // Changes an unrelated row so that the apply has something to write.
    menu->act("set:volume=30", nullptr);
    testing::internal::CaptureStdout();
    menu->act("apply", nullptr);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(calls.apply, 1);
    // The window's mode reached the store although this row was never set in the draft.
    EXPECT_EQ(store.get("fullscreen", ""), "true");

    // Back to windowed by Alt+Enter, then the player picks Fullscreen.
    menu->window_fullscreen(false);
    menu->update();
    EXPECT_TRUE(menu->element("o-fullscreen-false")->IsClassSet("sel"));
    menu->act("set:fullscreen=true", nullptr);
    // Picking Fullscreen while the window is windowed counts as a change to apply, even though the
    // earlier apply stored the same value.
    EXPECT_TRUE(menu->draft.is_pending("fullscreen"));
    testing::internal::CaptureStdout();
    menu->act("apply", nullptr);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(store.get("fullscreen", ""), "true");
}

TEST_F(MenuTest, TheQuitConfirmationHoldsTheFocus) {
    open(MenuMode::launcher);
    menu->show_screen("settings/general");
    menu->update();
    click("p-quit");
    ASSERT_TRUE(menu->modal_open);
    EXPECT_EQ(menu->modal.title, "Quit kelvara?");
    EXPECT_EQ(menu->modal.text, "The launcher closes.");
    // The dialog opens on Cancel, and Quit is the button to its left.
    EXPECT_EQ(focus(), "modal-cancel");
    key(SDLK_LEFT);
    EXPECT_EQ(focus(), "modal-quit");
    // Up and Down find nothing inside the dialog, and they must not reach the panel's rows behind
    // it.
    key(SDLK_UP);
    key(SDLK_DOWN);
    EXPECT_EQ(focus(), "modal-quit");
    key(SDLK_RIGHT);
    EXPECT_EQ(focus(), "modal-cancel");
    // Panel buttons under the dialog do nothing.
    menu->act("close", nullptr);
    menu->act("tab:2", nullptr);
    EXPECT_TRUE(menu->panel_open);
    EXPECT_EQ(menu->tab, 0);
    // Escape takes away the dialog alone; the panel stays, with the focus back on the button that
    // asked.
    key(SDLK_ESCAPE);
    EXPECT_FALSE(menu->modal_open);
    EXPECT_EQ(focus(), "p-quit");
    click("p-quit");
    click("modal-quit");
    // Exactly one: the round that was cancelled must not have called back.
    EXPECT_EQ(calls.quit, 1);
}

TEST_F(MenuTest, RowsNavigateByGeometry) {
    // The port supplies the aspect and HUD settings that the rows below depend on; a menu opened
    // without it may lay the page out differently.
    PortDescriptor port = game_port();
    open(MenuMode::launcher, &port);
    menu->show_screen("settings/graphics");
    menu->update();
    // The first row's first choice; Down prefers the next row's selected
    // choice over the nearer one below.
    EXPECT_EQ(focus(), "o-scale-1");
    key(SDLK_DOWN);
    EXPECT_EQ(focus(), "o-aspect-expanded");
    key(SDLK_RIGHT);
    // Expanded is the last choice in its row, so Right has nowhere to go and does not wrap.
    EXPECT_EQ(focus(), "o-aspect-expanded");
    key(SDLK_LEFT);
    EXPECT_EQ(focus(), "o-aspect-original");
    key(SDLK_UP);
    EXPECT_EQ(focus(), "o-scale-2");  // the selected scale
    key(SDLK_UP);
    EXPECT_EQ(focus(), "tab-graphics");
    key(SDLK_DOWN);
    // Coming down from the tab bar lands on the row's first choice, whereas coming up from the row
    // below landed on the selected one, o-scale-2.
    EXPECT_EQ(focus(), "o-scale-1");
    keys({SDLK_DOWN, SDLK_DOWN, SDLK_DOWN, SDLK_DOWN});
    EXPECT_EQ(focus(), "o-hud_layout-edges");
    key(SDLK_DOWN);
    EXPECT_EQ(focus(), "btn-apply");
    // Up from the footer: the row's focusable least far across from it,
    // the first row's last choice here.
    key(SDLK_UP);
    EXPECT_EQ(focus(), "o-scale-8");

    // The focus survives a full rebuild.
    key(SDLK_UP);
    const std::string before = focus();
    // Forces update() to rebuild the page. The id is compared instead of an element pointer,
    // because a rebuild may replace the elements.
    menu->dirty = true;
    menu->update();
    EXPECT_EQ(focus(), before);
}

TEST_F(MenuTest, NearestFocusableOnAFixedLayout) {
    // Boxes at fixed places: a row of three, one below the middle, one far right.
    const std::string rml =
        "<rml><head><style>div { display: block; position: absolute; width: 100px; height: 40px; }"
        "#c { position: absolute; left: 0; top: 0; width: 1000px; height: 700px; }</style></head><body>"
        "<div id=\"c\"><div id=\"a\" class=\"focusable\" style=\"left: 0; top: 0;\"></div>"
        "<div id=\"b\" class=\"focusable\" style=\"left: 150px; top: 0;\"></div>"
        "<div id=\"d\" class=\"focusable\" style=\"left: 300px; top: 10px;\"></div>"
        "<div id=\"e\" class=\"focusable\" style=\"left: 160px; top: 100px;\"></div>"
        "<div id=\"f\" class=\"focusable\" style=\"left: 600px; top: 300px;\"></div>"
        "<div id=\"g\" class=\"focusable\" style=\"left: 99px; top: 200px;\"></div>"
        "<div id=\"x\" style=\"left: 220px; top: 0;\"></div></div></body></rml>";
    // The page goes straight into the context without a MenuUi, so only the search itself is under
    // test. The box x has no focusable class and must not be an answer.
    Rml::ElementDocument* doc = context->LoadDocumentFromMemory(rml, "[test]");
    ASSERT_NE(doc, nullptr);
    doc->Show();
    // Positions and sizes exist only after this layout pass; the search reads them.
    context->Update();
    Rml::Element* c = doc->GetElementById("c");
    auto from = [&](const char* id, int key) {
        // A null result becomes "none", so a search without a match compares as text like the
        // others.
        Rml::Element* found = nearest_focusable(c, doc->GetElementById(id), key);
        return found ? found->GetId() : std::string("none");
    };
    using namespace Rml::Input;
    EXPECT_EQ(from("a", KI_RIGHT), "b");
    EXPECT_EQ(from("b", KI_RIGHT), "d");  // overlaps on y: cross 0, gap 50
    EXPECT_EQ(from("b", KI_LEFT), "a");
    EXPECT_EQ(from("a", KI_LEFT), "none");
    // b spans 150 to 250 across and ends at 40 down. Both e (from 160) and g (99 to 199) overlap
    // that span; e starts at 100 and g at 200, so the gaps are 60 and 160 and e wins.
    EXPECT_EQ(from("b", KI_DOWN), "e");
    // d is nearer going up, with a gap of 50 against b's 60, but it lies 40 to the side of e.
    // Overlap counts for more than the shorter gap.
    EXPECT_EQ(from("e", KI_UP), "b");  // b and d: b overlaps on x
    // g's left edge lies one pixel inside a: still below it, not beside.
    EXPECT_EQ(from("a", KI_DOWN), "g");
    EXPECT_EQ(from("d", KI_DOWN), "e");
    // Nothing above f overlaps it across. d is 200 to the side, e 340, b 350 and g 401, so d wins
    // although e and g are nearer vertically.
    EXPECT_EQ(from("f", KI_UP), "d");
    EXPECT_EQ(nearest_focusable(nullptr, doc->GetElementById("a"), KI_DOWN), nullptr);
    doc->Hide();
}

TEST_F(MenuTest, SliderClicksSnapToTens) {
    open(MenuMode::launcher);
    menu->show_screen("settings/sound");
    menu->update();
    Rml::Element* track = menu->element("volume-slider");
    ASSERT_NE(track, nullptr);
    // GetClientLeft() steps over the border, so the fractions below are shares of the inner width,
    // the same width that is read next.
    const float left = track->GetAbsoluteLeft() + track->GetClientLeft();
    const float width = track->GetClientWidth();
    // The clicks go at the middle of the whole row, not at a height taken from the track.
    const float y = centre("r-volume").second;
    struct Case {
        float x;
        const char* want;
    };
    // Clicks round to the nearest ten: 42% gives 40 and 46% gives 50. Just past either end the
    // value clamps to 100 or 0. The order matters for the last case: 25 pixels left of the track
    // is too far to count, so the 70 set before it has to remain.
    const std::vector<Case> cases = {
        {left + 0.42f * width, "40"}, {left + 0.46f * width, "50"},
        {left + width + 20, "100"},   {left - 15, "0"},
        {left + 0.7f * width, "70"},  {left - 25, "70"},
    };
    for (const Case& c : cases) {
        click_at(c.x, y);
        EXPECT_EQ(menu->draft.get("volume", "?"), c.want) << c.x - left;
    }
    // Without a position: tens up, and from 100 to 0.
    menu->draft.set("volume", "90");
    menu->act("slider:volume", nullptr);
    EXPECT_EQ(menu->draft.get("volume", ""), "100");
    menu->act("slider:volume", nullptr);
    EXPECT_EQ(menu->draft.get("volume", ""), "0");
    // Left and Right on a focused slider step it.
    menu->update();
    EXPECT_EQ(focus(), "r-volume");
    key(SDLK_RIGHT);
    EXPECT_EQ(menu->draft.get("volume", ""), "10");
    key(SDLK_LEFT);
    // The second Left starts from 0 and stays there; keys stop at the end, where the act without a
    // position wraps from 100 to 0.
    key(SDLK_LEFT);
    EXPECT_EQ(menu->draft.get("volume", ""), "0");
    EXPECT_EQ(focus(), "r-volume");
}

TEST_F(MenuTest, ActsDoWhatTheyName) {
    fs::create_directories(home / "mods" / "m1");
    open(MenuMode::launcher);
    menu->show_screen("settings/general");
    menu->update();

    menu->act("set:fps=120", nullptr);
    EXPECT_EQ(menu->draft.get("fps", ""), "120");
    menu->update();
    EXPECT_EQ(focus(), "o-fps-120");
    // Without an "=" there is no value to set, so the act is ignored.
    menu->act("set:novalue", nullptr);
    EXPECT_FALSE(menu->draft.is_pending("novalue"));
    // Both cycle and next step forward through the choices, from 120 round to 60 and from 60 to
    // auto; prev undoes the last step.
    menu->act("cycle:fps", nullptr);
    EXPECT_EQ(menu->draft.get("fps", ""), "60");
    menu->act("next:fps", nullptr);
    EXPECT_EQ(menu->draft.get("fps", ""), "auto");
    menu->act("prev:fps", nullptr);
    EXPECT_EQ(menu->draft.get("fps", ""), "60");
    menu->act("toggle:sharp_2d", nullptr);
    EXPECT_EQ(menu->draft.get("sharp_2d", ""), "true");
    menu->act("mod:m1", nullptr);
    EXPECT_EQ(menu->draft.get("mods", ""), "m1");
    // With a single mod in the list there is nothing to change places with, so both moves leave it
    // as it is.
    menu->act("moddown:m1", nullptr);
    menu->act("modup:m1", nullptr);
    EXPECT_EQ(menu->draft.get("mods", ""), "m1");
    menu->act("unknown:verb", nullptr);
    menu->act("Apply", nullptr);  // verbs are case-sensitive
    EXPECT_TRUE(menu->draft.has_pending());

    // Folders are created and handed over, never opened here.
    static std::vector<std::string> opened;
    // The vector is static so that the lambda can reach it without a capture. It therefore
    // outlives the test body and has to be emptied in case the test runs again in the same
    // process.
    opened.clear();
    auto saved = open_url;
    open_url = [](const char* url) {
        opened.push_back(url);
        return true;
    };
    menu->act("open-textures", nullptr);
    menu->act("open-mods", nullptr);
    menu->act("readme", nullptr);
    // The real opener goes back before the ASSERT, which would leave the function early on
    // failure.
    open_url = saved;
    ASSERT_EQ(opened.size(), 3u);
    EXPECT_EQ(opened[0], file_url(home / "textures"));
    EXPECT_TRUE(fs::is_directory(home / "textures"));
    EXPECT_EQ(opened[1], file_url(home / "mods"));
    // The read-me is looked up beside the executables, while textures and mods lie in the folder
    // of the settings file.
    EXPECT_EQ(opened[2], file_url(fs::path(ZARN_BINARY_DIR) / "driver" / "README.md"));

    menu->act("apply", nullptr);
    EXPECT_FALSE(menu->draft.has_pending());
    // Of all the fps steps above, only the draft's last value reaches the store.
    EXPECT_EQ(store.get("fps", ""), "60");
    EXPECT_EQ(calls.apply, 1);
    menu->act("rebind", nullptr);
    EXPECT_EQ(calls.rebind, 1);
    menu->act("panel:sound", nullptr);
    EXPECT_EQ(menu->screen(), "settings/sound");
    menu->act("close", nullptr);
    EXPECT_EQ(menu->screen(), "launcher");
    menu->update();
    // The callback only counts and never reports a chosen disc, so the menu goes on waiting and
    // the second request is dropped.
    menu->act("load", nullptr);
    menu->act("load", nullptr);  // the dialog is open already
    EXPECT_EQ(calls.pick, 1);
    EXPECT_TRUE(menu->picking_disc);
    menu->act("start", nullptr);  // no disc: nothing
    EXPECT_EQ(calls.start, 0);
    // Unlike ask-quit, this act calls the host at once, with no dialog between.
    menu->act("exit", nullptr);
    EXPECT_EQ(calls.quit, 1);
    menu->update();
    menu->act("modal-ok", nullptr);  // without a dialog: the cancel action
    menu->update();
    EXPECT_EQ(focus(), "l-quit");
}

TEST_F(MenuTest, TheToastLastsTwoAndAHalfSeconds) {
    open(MenuMode::launcher);
    menu->show_screen("settings/sound");
    menu->update();
    menu->draft.set("volume", "20");
    menu_test::clock_ms = 50000;
    testing::internal::CaptureStdout();
    menu->act("apply", nullptr);
    testing::internal::GetCapturedStdout();
    menu->update();
    EXPECT_EQ(inner("pending"), "Applied");
    // The toast was raised at 50000 and lasts 2500 ms: it still shows at 52499 and is gone at
    // exactly 52500.
    menu_test::clock_ms = 52499;
    menu->update();
    EXPECT_EQ(inner("pending"), "Applied");
    menu_test::clock_ms = 52500;
    menu->update();
    EXPECT_EQ(inner("pending"), "");
}

TEST_F(MenuTest, TheDescriptionPaneNotesWhatWaitsForTheNextStart) {
    for (MenuMode mode : {MenuMode::in_game, MenuMode::launcher}) {
        open(mode);
        menu->show_screen("settings/general");
        menu->update();
        EXPECT_EQ(focus(), "r-rumble");
        EXPECT_EQ(inner("pdesc-title"), "Rumble strength");
        EXPECT_EQ(inner("pdesc-note"), "");
        key(SDLK_DOWN);
        // rfind() from position 0 is a starts-with test. Which frame rate choice takes the focus
        // depends on the selected one, so only the row is checked.
        EXPECT_EQ(focus().rfind("o-fps-", 0), 0u);
        EXPECT_EQ(inner("pdesc-title"), "Frame rate");
        // The note appears only in game, where a game is already running with the old value; from
        // the launcher the next start picks it up anyway.
        EXPECT_EQ(inner("pdesc-note"),
                  mode == MenuMode::in_game ? "Takes effect the next time the game starts." : "")
            << (mode == MenuMode::in_game ? "in game" : "launcher");
        // Hovering describes too.
        mouse_to(0, 0);
        // The pointer was first sent to the corner, so moving here is a real move on the second
        // pass too, where the pass before left it on this row.
        const auto [x, y] = centre("r-about");
        mouse_to(x, y);
        EXPECT_EQ(inner("pdesc-title"), "About");
    }
}

TEST_F(MenuTest, TheFirstArrowOnlyBringsTheFocusBack) {
    open(MenuMode::launcher);
    key(SDLK_DOWN);
    ASSERT_EQ(focus(), "l-controls");
    // A click on the backdrop leaves nothing focused.
    click_at(1200, 700);
    ASSERT_EQ(focus(), "");
    // The menu remembers the item that last had the focus, so this Down returns to l-controls
    // instead of stepping on to l-settings.
    key(SDLK_DOWN);
    EXPECT_EQ(focus(), "l-controls");
}

TEST_F(MenuTest, PadsNavigateAndRepeat) {
    open(MenuMode::launcher);
    // The stick: pressed at 0.7, held at 0.5, released at 0.2.
    EXPECT_TRUE(axis(SDL_GAMEPAD_AXIS_LEFTY, int(0.7f * 32767)));
    EXPECT_EQ(focus(), "l-controls");
    // Half deflection is not let go: a held stick is released at a lower value than the one that
    // pressed it, so the repeat goes on.
    axis(SDL_GAMEPAD_AXIS_LEFTY, int(0.5f * 32767));
    // The first repeat comes 380 ms after the press and the next one 95 ms later. The clock moves
    // only by hand, so each update() gives exactly one step.
    menu_test::clock_ms += 380;
    menu->update();
    EXPECT_EQ(focus(), "l-settings");
    menu_test::clock_ms += 95;
    menu->update();
    EXPECT_EQ(focus(), "l-mods");
    axis(SDL_GAMEPAD_AXIS_LEFTY, int(0.2f * 32767));
    // A full second would bring more steps if the stick still counted as held.
    menu_test::clock_ms += 1000;
    menu->update();
    EXPECT_EQ(focus(), "l-mods");
    // Other axes are ignored; the d-pad repeats until a button is released.
    EXPECT_TRUE(axis(SDL_GAMEPAD_AXIS_RIGHTY, 32767));
    EXPECT_EQ(focus(), "l-mods");
    // pad() sends the press and the release. The press moves the focus at once and the release
    // ends the repeat, so the second that passes below moves nothing.
    EXPECT_TRUE(pad(SDL_GAMEPAD_BUTTON_DPAD_UP));
    EXPECT_EQ(focus(), "l-settings");
    menu_test::clock_ms += 1000;
    menu->update();
    EXPECT_EQ(focus(), "l-settings");
    // South clicks, east goes back, the shoulders step tabs.
    pad(SDL_GAMEPAD_BUTTON_SOUTH);
    EXPECT_EQ(menu->screen(), "settings/general");
    pad(SDL_GAMEPAD_BUTTON_RIGHT_SHOULDER);
    EXPECT_EQ(menu->screen(), "settings/controls");
    pad(SDL_GAMEPAD_BUTTON_LEFT_SHOULDER);
    // From Controls, two steps left go to General and then wrap to Mods, which is there because no
    // port was given.
    pad(SDL_GAMEPAD_BUTTON_LEFT_SHOULDER);
    EXPECT_EQ(menu->screen(), "settings/mods");
    pad(SDL_GAMEPAD_BUTTON_BACK);  // the launcher ignores Back
    EXPECT_EQ(menu->screen(), "settings/mods");
    pad(SDL_GAMEPAD_BUTTON_EAST);
    EXPECT_EQ(menu->screen(), "launcher");
    pad(SDL_GAMEPAD_BUTTON_START);  // no disc: nothing
    EXPECT_EQ(calls.start, 0);
}

TEST_F(MenuTest, APluggedPadSwitchesTheHints) {
    // The fixture does not start SDL's gamepad part, and the virtual pads below need it.
    ASSERT_TRUE(SDL_InitSubSystem(SDL_INIT_GAMEPAD)) << SDL_GetError();
    open(MenuMode::in_game);
    // One glyph tells the two sets of hints apart: this one is in the keyboard's, the other one
    // checked below is in the pad's.
    EXPECT_NE(inner("phints").find("\u242E"), std::string::npos);
    {
        // The inner block ends the pads' lives before the refresh below looks for them again.
        zarn::test::VirtualPad named("Test Pad");
        zarn::test::VirtualPad unnamed("");
        SDL_Event e{};
        e.type = SDL_EVENT_GAMEPAD_ADDED;
        EXPECT_FALSE(send(e));  // the host opens the pad too
        // One event carrying no device id brings in both pads, so the list comes from asking SDL,
        // not from the event. A pad without a name is listed as "Controller".
        EXPECT_EQ(menu->gamepads, (std::vector<std::string>{"Test Pad", "Controller"}));
        EXPECT_NE(inner("phints").find("\u21A7"), std::string::npos);
    }
    // No removal event is sent here, so the list is refreshed by a direct call.
    menu->refresh_gamepads();
    menu->update();
    EXPECT_TRUE(menu->gamepads.empty());
    EXPECT_NE(inner("phints").find("\u242E"), std::string::npos);
    SDL_QuitSubSystem(SDL_INIT_GAMEPAD);
}

}  // namespace
