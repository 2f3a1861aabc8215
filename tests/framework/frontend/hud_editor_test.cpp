// The HUD editor on its own: the library with the software renderer and the
// real fonts, stub hooks, synthetic snapshots, and the pages laid out and
// drawn (the pictures are kept in artefacts/).
#include "framework/frontend/hud_editor.h"

#include <SDL3/SDL_events.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <limits>
#include <string>
#include <vector>

#include "engine/png/png.h"
#include "framework/frontend/fonts.h"
#include "framework/frontend/overlay_system.h"
#include "framework/frontend/soft_renderer.h"
#include "framework/frontend/utf8_file_interface.h"

namespace kelvara::frontend {
namespace {

const std::string artefacts = ARTEFACT_DIR;
// NaN and INF give boxes an undefined corner. The editor draws no outline and makes no list row
// for such a box.
constexpr float NaN = std::numeric_limits<float>::quiet_NaN();
constexpr float INF = std::numeric_limits<float>::infinity();

// Both rectangles get the same value, so a test can work out places from the one it passes. An
// override index of -1 means that no override applies. An index of 0 or more marks the box as
// overridden, which the list shows with a star.
hud::Box box(hud::Rect r, hud::Anchor anchor, bool in_hud, int32_t override_index = -1) {
    return hud::Box{r, r, anchor, in_hud, override_index, {0x88001000u, 0x88002000u}};
}

class HudEditorTest : public testing::Test {
protected:
    // RmlUi needs its interfaces in place before Initialise, and the fonts can only be loaded
    // after it. A failed ASSERT here makes gtest skip the test body, but TearDown still runs.
    void SetUp() override {
        Rml::SetFileInterface(&files);
        Rml::SetSystemInterface(&system);
        Rml::SetRenderInterface(&renderer);
        ASSERT_TRUE(Rml::Initialise());
        const std::string dir = ZARN_FRONTEND_DIR "/..";
        std::string error;
        ASSERT_TRUE(load_fonts(std::wstring(dir.begin(), dir.end()), error)) << error;
        context = Rml::CreateContext("hud", {1280, 720});
        ASSERT_NE(context, nullptr);
        // Each call is counted, even when nothing has been published and the hook returns false.
        // That lets the tests tell a refresh that pulled from one that held back.
        hooks.snapshot = [this](hud::Snapshot& out) {
            ++pulls;
            if (!published) return false;
            out = shown;
            return true;
        };
        hooks.set_paused = [this](bool on) { pause_calls.push_back(on); };
        hooks.set_editor_active = [this](bool on) { active = on; };
        // The log names a box by its left edge cut to a whole number and an edit by its enum
        // value, so "edit 0 at 250" is edit 0 on the box whose x0 is 250. Boxes that tests tell
        // apart this way need different left edges.
        hooks.edit = [this](const hud::Box& b, hud::Edit e) {
            calls.push_back("edit " + std::to_string(int(e)) + " at " + std::to_string(int(b.console.x0)));
        };
        hooks.set_anchor = [this](const hud::Box& b, const std::string& choice) {
            calls.push_back("anchor " + choice + " at " + std::to_string(int(b.console.x0)));
        };
        hooks.save_overrides = [this] { calls.push_back("save"); };
        make_editor();
    }
    // The editor goes first because its document lives in the context, which Shutdown destroys.
    // The interfaces are fixture members and so outlive Shutdown.
    void TearDown() override {
        editor.reset();
        Rml::Shutdown();
    }

    // A test that changes the hooks calls this again afterwards to get an editor that uses them.
    // The reset comes first because a plain assignment would build the new editor while the old
    // one still had its document in the same context.
    void make_editor() {
        editor.reset();
        editor = std::make_unique<HudEditor>(
            hooks, [this](std::function<void()> task) { tasks.push_back(std::move(task)); },
            [this] { ++closes; });
        std::string error;
        ASSERT_TRUE(editor->init(context, error)) << error;
    }

    // The posted tasks, run as the game thread runs them.
    void run_tasks() {
        // The due tasks are swapped out before they run. A task that posts another then appends to
        // the emptied member, not to the vector being walked, and the new one waits for the next
        // call.
        std::vector<std::function<void()>> due;
        due.swap(tasks);
        for (auto& task : due) task();
    }

    // Zeroing last_pull_ms gets past the 150 ms limit between pulls, so refresh takes this
    // snapshot at once. While the editor stays open the snapshot also needs a new serial, or
    // refresh treats it as shown already.
    void publish(hud::Snapshot s) {
        shown = std::move(s);
        published = true;
        editor->last_pull_ms = 0;
        editor->refresh();
    }

    // Gives null when the page has no such element, which tests use to check that an outline was
    // left out.
    Rml::Element* element(const std::string& id) { return editor->document->GetElementById(id); }
    // A missing element gives "(missing)", so it can't be mistaken for an element whose style
    // attribute is empty.
    std::string style_of(const std::string& id) {
        Rml::Element* e = element(id);
        return e ? e->GetAttribute<Rml::String>("style", "") : "(missing)";
    }
    std::string text_of(const std::string& id) {
        Rml::Element* e = element(id);
        return e ? e->GetInnerRML() : "(missing)";
    }

    // Lays out and draws the context over a dark frame and keeps the picture.
    void draw(const std::string& name) {
        // Update does the layout that Render draws, and the renderer has to match the context's
        // size before Render fills its pixels.
        context->Update();
        const Rml::Vector2i size = context->GetDimensions();
        renderer.resize(uint32_t(size.x), uint32_t(size.y));
        context->Render();
        // Pixels hold red in the lowest byte, so 0xFF302820 is the opaque colour #202830. The page
        // is blended over it to stand in for a game picture.
        std::vector<uint32_t> frame(size_t(size.x) * size_t(size.y), 0xFF302820u);
        blend_over(frame.data(), uint32_t(size.x), uint32_t(size.y), renderer.pixels.data(), renderer.width,
                   renderer.height, 0, 0);
        std::filesystem::create_directories(artefacts);
        EXPECT_TRUE(
            zarn::png::write_file(artefacts + "/" + name, frame.data(), uint32_t(size.x), uint32_t(size.y)));
    }

    // These three are handed to RmlUi by pointer and must stay alive until Shutdown has run in
    // TearDown.
    Utf8FileInterface files;
    OverlaySystem system;
    SoftRenderer renderer;
    Rml::Context* context = nullptr;
    OverlayHooks hooks;
    std::unique_ptr<HudEditor> editor;
    // Work the editor has posted waits here until run_tasks, so a test can check that nothing has
    // happened before then.
    std::vector<std::function<void()>> tasks;
    std::vector<std::string> calls;
    // Pausing is recorded straight from the hook, without run_tasks. The order of the values shows
    // that repeated requests were dropped.
    std::vector<bool> pause_calls;
    bool active = false;
    // The close callback only counts and doesn't close the editor, so a test can go on sending
    // events after Escape or the Close button.
    int closes = 0;
    int pulls = 0;
    bool published = false;
    hud::Snapshot shown;
};

// Five elements, of which the first is not in the HUD and so becomes a grey piece in the outlines.
// The pieces feed the list, together with the elements outside the HUD. The fifth element has no
// piece of its own, so this snapshot gives five rows: four pieces and the strip at 0,380.
hud::Snapshot title_like_snapshot() {
    hud::Snapshot s;
    s.elements = {box({0, 380, 640, 480}, hud::Anchor::stretch, false),
                  box({24, 20, 200, 64}, hud::Anchor::left, true),
                  box({520, 20, 616, 44}, hud::Anchor::right, true, 0),
                  box({300, 440, 340, 470}, hud::Anchor::center, true),
                  box({250, 200, 390, 280}, hud::Anchor::stretch, true, 1)};
    s.pieces = {box({24, 20, 110, 64}, hud::Anchor::left, true),
                box({112, 22, 200, 64}, hud::Anchor::left, true),
                box({520, 20, 616, 44}, hud::Anchor::right, true, 0),
                box({300, 440, 340, 470}, hud::Anchor::center, true)};
    s.aspect = 16.0f / 9.0f;
    s.edges = true;
    // Tests that open the editor again raise this to 8, so the second refresh meets a new serial.
    s.serial = 7;
    s.port_count = 1;
    s.player_count = 1;
    s.unsaved = true;
    s.status = "anchored the element at 520,20 to the right";
    return s;
}

TEST(HudEditorText, EscapeAndOptions) {
    // Only the angle brackets and the ampersand are replaced. Quotes pass through, so the result
    // suits text between tags rather than attribute values.
    EXPECT_EQ(hud_escape("a<b>&\"c'"), "a&lt;b&gt;&amp;\"c'");
    EXPECT_EQ(hud_escape(""), "");
    EXPECT_EQ(option_markup("left", "left", "Left"), "<option value=\"left\" selected>Left</option>");
    EXPECT_EQ(option_markup("left", "center", "Centre"), "<option value=\"center\">Centre</option>");
    // The current value is compared with case, so "Left" doesn't select "left". The label goes in
    // as markup, and a caller with plain text has to escape it first.
    EXPECT_EQ(option_markup("Left", "left", "<b>L</b>"), "<option value=\"left\"><b>L</b></option>");
}

TEST_F(HudEditorTest, PicturesOutlineAt1280x720) {
    // The argument picks the page: false shows outlines over the picture, true shows the list and
    // also pauses the game.
    editor->open(false);
    editor->set_size(1280, 720);
    hud::Snapshot s;
    // The five boxes cover a full-screen element, a tiny one, two with an undefined corner, and
    // one outside the HUD. Only the first, second and fifth can be drawn.
    s.elements = {
        box({0, 0, 640, 480}, hud::Anchor::left, true), box({10, 10, 11, 11}, hud::Anchor::right, true),
        box({0, NaN, 5, 5}, hud::Anchor::left, true), box({0, 0, INF, 5}, hud::Anchor::stretch, false),
        box({100, 100, 200, 150}, hud::Anchor::stretch, false)};
    publish(s);
    // 4:3 in a 16:9 page: 960x720 at 160, 0.
    EXPECT_EQ(style_of("hud-0"), "left: 160px; top: 0px; width: 960px; height: 720px;");
    // The scale is 720 / 480 = 1.5, so x is 160 + 10 * 1.5 = 175 and y is 15. The width would be
    // 1.5 pixels and is raised to 4, which leaves something to see and press.
    EXPECT_EQ(style_of("hud-1"), "left: 175px; top: 15px; width: 4px; height: 4px;") << "a 1x1 element";
    EXPECT_EQ(element("hud-2"), nullptr) << "an undefined corner gets no outline";
    // 160 + 100 * 1.5 = 310 across and 100 * 1.5 = 150 down, with 100 x 50 growing to 150 x 75.
    EXPECT_EQ(style_of("piece-0"), "left: 310px; top: 150px; width: 150px; height: 75px;");
    EXPECT_EQ(element("piece-1"), nullptr);
    // Boxes with an undefined corner are left out of the counts too: three HUD elements were given
    // and two are counted.
    EXPECT_EQ(text_of("counts"), "2 elements, 1 other 2D pieces; overrides: 0 from the port, 0 yours");
    EXPECT_EQ(element("hud-0")->GetAttribute<int>("data-box", -1), 0);
    EXPECT_EQ(element("hud-1")->GetAttribute<int>("data-box", -1), 1);
    // data-box is the index in the snapshot's elements, skipped boxes included. The only grey
    // piece drawn is therefore piece-0 by id but box 4 by index, and a press must look up its box
    // by the latter.
    EXPECT_EQ(element("piece-0")->GetAttribute<int>("data-box", -1), 4);
    // Grey pieces first, then the larger HUD outline under the smaller.
    Rml::Element* boxes = element("boxes");
    // One piece, two HUD outlines and the highlight box. Later children lie on top, so a small
    // outline inside a larger one can still be pressed.
    ASSERT_EQ(boxes->GetNumChildren(), 4);
    EXPECT_EQ(boxes->GetChild(0)->GetId(), "piece-0");
    EXPECT_EQ(boxes->GetChild(1)->GetId(), "hud-0");
    EXPECT_EQ(boxes->GetChild(3)->GetId(), "hlbox");
    EXPECT_EQ(element("hud-1")->GetInnerRML(), "<span class=\"tag\">R</span>");
    context->Update();
    EXPECT_EQ(element("hud-0")->GetAbsoluteOffset(Rml::BoxArea::Border).x, 160.0f);
    // The highlight box is part of the page from the start and stays hidden while no row is
    // hovered.
    EXPECT_FALSE(element("hlbox")->IsVisible());
}

TEST_F(HudEditorTest, EmptySnapshotAndListMode) {
    editor->open(true);
    editor->set_size(1280, 720);
    // No snapshot has arrived yet. An empty one is a different state: below, it replaces this text
    // with counts of zero.
    EXPECT_EQ(text_of("counts"), "waiting for a frame...");
    hud::Snapshot empty;
    empty.serial = 1;
    publish(empty);
    // Even with nothing to outline the highlight box is kept, since hovering a row needs it.
    EXPECT_EQ(text_of("boxes"), "<div class=\"box hlbox\" id=\"hlbox\"></div>");
    EXPECT_EQ(text_of("list"), "<p>No 2D elements in this frame.</p>");
    EXPECT_EQ(text_of("counts"), "0 elements, 0 other 2D pieces; overrides: 0 from the port, 0 yours");
}

TEST_F(HudEditorTest, LegendSentenceFollowsAspectAndLayout) {
    // At 4:3 the sentence is the same whatever the layout, as there is no room at the sides to
    // move anything into. Only in a wider picture does the edges flag decide.
    const struct {
        float aspect;
        bool edges;
        const char* ending;
    } cases[] = {
        {1.3333334f, true,
         "The picture is 4:3: nothing is moved; these anchors apply with the Expanded aspect ratio."},
        {1.3333334f, false,
         "The picture is 4:3: nothing is moved; these anchors apply with the Expanded aspect ratio."},
        {1.7777778f, true, "HUD layout: Expanded (edges)."},
        {1.7777778f, false, "HUD layout: Original (centred 4:3): anchors apply with layout Expanded."},
    };
    editor->open(false);
    uint64_t serial = 0;
    for (const auto& c : cases) {
        hud::Snapshot s;
        s.aspect = c.aspect;
        s.edges = c.edges;
        // The editor stays open throughout, so each case needs a serial of its own to be redrawn.
        s.serial = ++serial;
        publish(s);
        const std::string legend = text_of("legend");
        // Without this check a shorter legend would make the subtraction below wrap round, and
        // substr would throw instead of failing the test.
        ASSERT_GE(legend.size(), std::strlen(c.ending));
        EXPECT_EQ(legend.substr(legend.size() - std::strlen(c.ending)), c.ending) << legend;
    }
}

TEST_F(HudEditorTest, ListRowsTheirOrderChoicesAndLabels) {
    editor->open(true);
    editor->set_size(1280, 720);
    hud::Snapshot s;
    // Tops 3 apart: one row, by left; 5 apart: by top.
    s.pieces = {box({300, 23, 320, 40}, hud::Anchor::left, true),
                box({100, 20, 120, 40}, hud::Anchor::right, true, 2),
                box({50, 28, 60, 40}, hud::Anchor::center, true),
                box({0, 0, NaN, 4}, hud::Anchor::left, true)};
    s.elements = {box({10, 400, 630, 470}, hud::Anchor::stretch, false),
                  box({5, 100, 6, 101}, hud::Anchor::left, true)};
    s.serial = 3;
    publish(s);
    ASSERT_EQ(editor->rows.size(), 4u) << "the undefined piece and the HUD element are no rows";
    EXPECT_EQ(editor->rows[0].console.x0, 100);
    EXPECT_EQ(editor->rows[1].console.x0, 300);
    EXPECT_EQ(editor->rows[2].console.x0, 50);
    EXPECT_EQ(editor->rows[3].console.x0, 10);
    // A row's choice comes from its override, not from its anchor alone. The overridden box shows
    // "right", the two HUD boxes without an override show "auto", and the box outside the HUD
    // shows "none".
    EXPECT_EQ(editor->choices, (std::vector<std::string>{"right", "auto", "auto", "none"}));
    // The label holds the row number, the top left corner and the size: 120 - 100 by 40 - 20 gives
    // 20 x 20. The star marks the override, and "2D" replaces "HUD" for a box outside the HUD.
    EXPECT_EQ(element("row-0")->GetChild(1)->GetInnerRML(), "HUD #0  100,20  20 x 20  *");
    EXPECT_EQ(element("row-3")->GetChild(1)->GetInnerRML(), "2D #3  10,400  620 x 70");
    // Returns "(none)" when the select is missing or nothing is selected, which differs from the
    // real option value "none".
    auto selected = [&](const std::string& id) {
        Rml::Element* select = element(id);
        for (int i = 0; select && i < select->GetNumChildren(); ++i) {
            if (select->GetChild(i)->HasAttribute("selected"))
                return select->GetChild(i)->GetAttribute<Rml::String>("value", "");
        }
        return std::string("(none)");
    };
    EXPECT_EQ(selected("sel-0"), "right");
    EXPECT_EQ(selected("sel-1"), "auto");
    EXPECT_EQ(selected("sel-3"), "none");
    EXPECT_EQ(element("sel-0")->GetNumChildren(), 5);
    // A row outside the HUD has one option more than a HUD row, because it can also stay out of
    // the HUD.
    EXPECT_EQ(element("sel-3")->GetNumChildren(), 6);
    // The letter in brackets is the anchor the box has without an override, here left.
    EXPECT_EQ(element("sel-1")->GetChild(0)->GetInnerRML(), "Automatic (L)");
    EXPECT_EQ(element("sel-3")->GetChild(1)->GetInnerRML(), "Add: automatic");

    // A snapshot that moves nothing leaves the list alone.
    Rml::Element* first_row = element("row-0");
    s.serial = 4;
    s.status = "new status";
    publish(s);
    // The same pointer shows that the row's element was kept. The serial is new and the status did
    // change, so the snapshot was taken and only the rows were left alone.
    EXPECT_EQ(element("row-0"), first_row);
    EXPECT_EQ(text_of("status"), "new status");
}

TEST_F(HudEditorTest, CentreAllPostsOnlyWhatChanges) {
    editor->open(true);
    editor->set_size(1280, 720);
    hud::Snapshot s;
    // One piece is already overridden to the centre, one is on automatic, and the third row is not
    // in the HUD. Only the second should lead to a call.
    s.pieces = {box({0, 0, 10, 10}, hud::Anchor::center, true, 0),
                box({20, 0, 30, 10}, hud::Anchor::left, true)};
    s.elements = {box({40, 0, 50, 10}, hud::Anchor::stretch, false)};
    s.serial = 1;
    publish(s);
    editor->center_all();
    // The choices change at once, before the posted task has run. The row outside the HUD keeps
    // "none", so centring everything doesn't add boxes to the HUD.
    EXPECT_EQ(editor->choices, (std::vector<std::string>{"center", "center", "none"}));
    EXPECT_TRUE(calls.empty()) << "nothing runs before the game thread takes the task";
    run_tasks();
    EXPECT_EQ(calls, (std::vector<std::string>{"anchor center at 20"}));
    calls.clear();
    testing::internal::CaptureStdout();
    // No new snapshot has come in between. The count is zero because the editor compares with its
    // own choices, which already say "center".
    editor->center_all();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "hud editor: centre all: 0 pieces\n");
    EXPECT_TRUE(tasks.empty());
}

TEST_F(HudEditorTest, StatusIsTextNotMarkup) {
    editor->open(false);
    hud::Snapshot s;
    s.status = "a <b>bold</b> & more";
    s.serial = 1;
    publish(s);
    Rml::Element* status = element("status");
    // One text child means the status was escaped. As markup, the bold part would have become an
    // element of its own.
    ASSERT_EQ(status->GetNumChildren(), 1);
    EXPECT_EQ(status->GetChild(0)->GetText(), "a <b>bold</b> & more");
}

TEST_F(HudEditorTest, PausingOpeningAndClosing) {
    testing::internal::CaptureStdout();
    editor->open(false);
    EXPECT_TRUE(active);
    EXPECT_TRUE(pause_calls.empty()) << "the outlines open without pausing";
    // The game isn't paused, so this request changes nothing and the hook isn't called.
    editor->set_paused(false);
    EXPECT_TRUE(pause_calls.empty());
    editor->close();
    EXPECT_FALSE(active);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");

    testing::internal::CaptureStdout();
    editor->open(true);
    EXPECT_EQ(text_of("pausebadge"), "GAME PAUSED: edit the HUD on screen (Space resumes)");
    EXPECT_EQ(text_of("pause"), "Resume");
    // Opening the list has already paused the game. The second request adds neither a hook call
    // nor a line of output, and close then resumes once.
    editor->set_paused(true);
    editor->close();
    EXPECT_EQ(text_of("pausebadge"), "");
    EXPECT_EQ(text_of("pause"), "Pause");
    // The list reports zero rows because no snapshot was published before it opened.
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "hud editor: game paused\nhud editor: list of 0 rows\nhud editor: game resumed\n");
    EXPECT_EQ(pause_calls, (std::vector<bool>{true, false}));
}

TEST_F(HudEditorTest, RefreshPullsAtOnceAfterOpeningThenOnlyNewSerials) {
    // Set directly, not through publish, which would zero last_pull_ms and refresh by itself. This
    // way the first pull shows what open alone arranges.
    published = true;
    shown.serial = 5;
    editor->open(false);
    editor->refresh();
    EXPECT_EQ(pulls, 1);
    EXPECT_TRUE(editor->have_snapshot);
    // Cleared by hand so that the next refresh reveals whether it asked for a redraw. Zeroing
    // last_pull_ms below leaves the serial as the only reason not to.
    editor->dirty = false;
    editor->last_pull_ms = 0;
    editor->refresh();
    EXPECT_EQ(pulls, 2);
    EXPECT_FALSE(editor->dirty) << "the serial shown already: no redraw";
    editor->refresh();
    EXPECT_EQ(pulls, 2) << "at most one pull every 150 ms";
    // Reopening takes the snapshot whatever its serial.
    editor->close();
    editor->open(false);
    // Cleared after open, so the redraw seen below comes from the refresh, although the serial is
    // still 5.
    editor->dirty = false;
    editor->refresh();
    EXPECT_EQ(pulls, 3);
    EXPECT_TRUE(editor->dirty);
    // Without the hook nothing is pulled and the counts keep waiting.
    hooks.snapshot = nullptr;
    make_editor();
    editor->open(false);
    editor->refresh();
    EXPECT_EQ(text_of("counts"), "waiting for a frame...");
}

TEST_F(HudEditorTest, KeysAndThePanelsCorners) {
    // Returns what handle returns: true when the editor has taken the key, false when it is left
    // to others. Keys need no pointer mapping, so the second argument is empty.
    auto press = [&](SDL_Keycode code, bool repeat = false) {
        SDL_Event event{};
        event.type = SDL_EVENT_KEY_DOWN;
        event.key.key = code;
        event.key.down = true;
        event.key.repeat = repeat;
        return editor->handle(event, {});
    };
    EXPECT_FALSE(press(SDLK_SPACE)) << "closed: nothing";
    editor->open(false);
    editor->set_size(1280, 720);
    // Bottom left, 12dp from the corner, at one pixel per dp.
    context->Update();
    Rml::Element* panel = element("panel");
    // The panel's size comes from its contents, so it is measured after the layout and the
    // expected corners are worked out from it.
    const float panel_height = panel->GetBox().GetSize(Rml::BoxArea::Border).y;
    EXPECT_EQ(panel->GetAbsoluteOffset(Rml::BoxArea::Border).x, 12.0f);
    EXPECT_EQ(panel->GetAbsoluteOffset(Rml::BoxArea::Border).y, 720.0f - 12.0f - panel_height);
    const float panel_width = panel->GetBox().GetSize(Rml::BoxArea::Border).x;
    // The places after each of four presses of P, starting from bottom left: bottom right, top
    // left, top right, and bottom left again, which is corner 2.
    const Rml::Vector2f corners[] = {{1280 - 12 - panel_width, 720 - 12 - panel_height},
                                     {12, 12},
                                     {1280 - 12 - panel_width, 12},
                                     {12, 720 - 12 - panel_height}};
    for (const Rml::Vector2f& at : corners) {
        EXPECT_TRUE(press(SDLK_P));
        context->Update();
        EXPECT_EQ(panel->GetAbsoluteOffset(Rml::BoxArea::Border).x, at.x) << editor->corner;
        EXPECT_EQ(panel->GetAbsoluteOffset(Rml::BoxArea::Border).y, at.y) << editor->corner;
    }
    EXPECT_EQ(editor->corner, 2);

    EXPECT_TRUE(press(SDLK_SPACE));
    EXPECT_TRUE(press(SDLK_SPACE, true)) << "a held key's repeats are the editor's";
    EXPECT_TRUE(editor->paused) << "and do nothing";
    EXPECT_TRUE(press(SDLK_SPACE));
    EXPECT_EQ(pause_calls, (std::vector<bool>{true, false}));

    EXPECT_TRUE(press(SDLK_S));
    run_tasks();
    EXPECT_EQ(calls, (std::vector<std::string>{"save"}));
    // The test's close callback leaves the editor open, so each of the three keys reaches it and
    // the count rises to 3.
    for (SDL_Keycode code : {SDLK_ESCAPE, SDLK_F1, SDLK_F2}) EXPECT_TRUE(press(code));
    EXPECT_EQ(closes, 3);
    // A key without a function is still taken while the editor is open, and nothing else happens.
    EXPECT_TRUE(press(SDLK_X));
    EXPECT_EQ(closes, 3);
    SDL_Event up{};
    up.type = SDL_EVENT_KEY_UP;
    up.key.key = SDLK_S;
    // Key releases and gamepad buttons are not taken, even for a key whose press does something.
    EXPECT_FALSE(editor->handle(up, {}));
    SDL_Event pad{};
    pad.type = SDL_EVENT_GAMEPAD_BUTTON_DOWN;
    EXPECT_FALSE(editor->handle(pad, {}));

    // Without a save callback S posts nothing, but the next refresh pulls.
    hooks.save_overrides = nullptr;
    make_editor();
    editor->open(false);
    // Any value but 0 would do: the check below is that S puts it back to 0, which makes the next
    // refresh pull without waiting.
    editor->last_pull_ms = 99;
    EXPECT_TRUE(press(SDLK_S));
    EXPECT_TRUE(tasks.empty());
    EXPECT_EQ(editor->last_pull_ms, 0u);
}

// Mouse events as the overlay hands them over, at document pixels.
SDL_Event mouse(SDL_EventType type, float x = 0, float y = 0, uint8_t button = SDL_BUTTON_LEFT) {
    SDL_Event event{};
    event.type = type;
    if (type == SDL_EVENT_MOUSE_MOTION) {
        event.motion.x = x;
        event.motion.y = y;
    } else if (type == SDL_EVENT_MOUSE_WHEEL) {
        event.wheel.y = y;
    } else {
        // A button event is given no position. The editor acts at the place of the last motion
        // event, so tests send a motion before each press.
        event.button.button = button;
        event.button.down = type == SDL_EVENT_MOUSE_BUTTON_DOWN;
    }
    return event;
}

// Stands in for the mapping from window to document positions. Returning true says that the point
// lies on the document.
bool identity(float x, float y, float& out_x, float& out_y) {
    out_x = x;
    out_y = y;
    return true;
}

// Reads the laid-out box, so the context must have been updated since the page last changed.
Rml::Vector2f centre(Rml::Element* e) {
    return e->GetAbsoluteOffset(Rml::BoxArea::Border) + e->GetBox().GetSize(Rml::BoxArea::Border) * 0.5f;
}

TEST_F(HudEditorTest, PressesOnOutlinesPostEdits) {
    editor->open(false);
    editor->set_size(1280, 720);
    publish(title_like_snapshot());
    context->Update();
    // HUD outlines are numbered from the largest to the smallest. hud-0 is the 140 x 80 box at x
    // 250, and hud-3 is the 40 x 30 box at x 300. On a HUD outline, left and middle post edit 0
    // and right posts edit 1; on a grey piece, left posts edit 2 and right posts nothing.
    const struct {
        const char* outline;
        uint8_t button;
        const char* posted;  // null: nothing
    } cases[] = {
        {"hud-0", SDL_BUTTON_LEFT, "edit 0 at 250"},   {"hud-3", SDL_BUTTON_LEFT, "edit 0 at 300"},
        {"hud-3", SDL_BUTTON_MIDDLE, "edit 0 at 300"}, {"hud-3", SDL_BUTTON_RIGHT, "edit 1 at 300"},
        {"piece-0", SDL_BUTTON_RIGHT, nullptr},        {"piece-0", SDL_BUTTON_LEFT, "edit 2 at 0"},
    };
    for (const auto& c : cases) {
        Rml::Element* outline = element(c.outline);
        ASSERT_NE(outline, nullptr) << c.outline;
        // Away from the panel, which lies over the outlines' lower left.
        Rml::Vector2f at = centre(outline);
        // The piece spans x from 160 to 1120 on the page, so 1000 is still on it, and at its
        // middle height of 645 no HUD outline lies over it there.
        if (std::string(c.outline) == "piece-0") at.x = 1000;
        calls.clear();
        EXPECT_TRUE(editor->handle(mouse(SDL_EVENT_MOUSE_MOTION, at.x, at.y), identity));
        EXPECT_TRUE(editor->handle(mouse(SDL_EVENT_MOUSE_BUTTON_DOWN, 0, 0, c.button), identity));
        // The release leaves no button held when the next case begins.
        EXPECT_TRUE(editor->handle(mouse(SDL_EVENT_MOUSE_BUTTON_UP, 0, 0, c.button), identity));
        run_tasks();
        if (c.posted) {
            EXPECT_EQ(calls, (std::vector<std::string>{c.posted}))
                << c.outline << " button " << int(c.button);
        } else {
            EXPECT_TRUE(calls.empty()) << c.outline << " button " << int(c.button);
        }
    }
    // Off the document: the pointer is not moved, the page only redrawn.
    editor->dirty = false;
    const float before = editor->mouse_x;
    EXPECT_TRUE(editor->handle(mouse(SDL_EVENT_MOUSE_MOTION, 5, 5),
                               [](float, float, float&, float&) { return false; }));
    EXPECT_TRUE(editor->dirty);
    EXPECT_EQ(editor->mouse_x, before);
    SDL_Event text{};
    text.type = SDL_EVENT_TEXT_INPUT;
    EXPECT_FALSE(editor->handle(text, identity));
}

TEST_F(HudEditorTest, ThePanelIsDraggedButItsControlsAreNot) {
    editor->open(false);
    editor->set_size(1280, 720);
    publish(title_like_snapshot());
    context->Update();
    Rml::Element* panel = element("panel");
    const Rml::Vector2f corner = panel->GetAbsoluteOffset(Rml::BoxArea::Border);
    // On the heading: a drag.
    const Rml::Vector2f grip = centre(panel->GetChild(0)->GetTagName() == "h1" ? panel->GetChild(0) : panel);
    editor->handle(mouse(SDL_EVENT_MOUSE_MOTION, grip.x, grip.y), identity);
    editor->handle(mouse(SDL_EVENT_MOUSE_BUTTON_DOWN), identity);
    EXPECT_TRUE(editor->dragging);
    // The fraction is deliberate: it shows below that the panel lands on whole pixels even when
    // the pointer moves by a part of one.
    editor->handle(mouse(SDL_EVENT_MOUSE_MOTION, grip.x + 100.4f, grip.y - 50), identity);
    editor->handle(mouse(SDL_EVENT_MOUSE_BUTTON_UP, 0, 0, SDL_BUTTON_RIGHT), identity);
    EXPECT_TRUE(editor->dragging) << "a right release does not end the drag";
    editor->handle(mouse(SDL_EVENT_MOUSE_BUTTON_UP), identity);
    EXPECT_FALSE(editor->dragging);
    EXPECT_TRUE(editor->custom_position);
    // The dragged position doesn't go through the style attribute, which stays empty. The test
    // therefore reads the laid-out offset after an Update.
    EXPECT_EQ(style_of("panel"), "");
    context->Update();
    const Rml::Vector2f moved = panel->GetAbsoluteOffset(Rml::BoxArea::Border);
    EXPECT_EQ(moved.x, std::round(corner.x + 100.4f));
    EXPECT_EQ(moved.y, std::round(corner.y - 50)) << "whole pixels";
    // The panel stays where it was dragged when the editor opens again.
    editor->close();
    editor->open(false);
    context->Update();
    EXPECT_EQ(panel->GetAbsoluteOffset(Rml::BoxArea::Border).x, moved.x);

    // On a button: no drag; the click reaches the page and works the button.
    Rml::Element* pause = element("pause");
    const Rml::Vector2f at = centre(pause);
    testing::internal::CaptureStdout();
    editor->handle(mouse(SDL_EVENT_MOUSE_MOTION, at.x, at.y), identity);
    editor->handle(mouse(SDL_EVENT_MOUSE_BUTTON_DOWN), identity);
    EXPECT_FALSE(editor->dragging);
    editor->handle(mouse(SDL_EVENT_MOUSE_BUTTON_UP), identity);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "hud editor: game paused\n");
    EXPECT_TRUE(editor->paused);
    EXPECT_EQ(text_of("pause"), "Resume");
    // Save and Close.
    for (const char* id : {"save", "close"}) {
        // Pausing changed the button's text and the badge, so the buttons may have moved and are
        // laid out again before their centres are taken.
        context->Update();
        const Rml::Vector2f p = centre(element(id));
        editor->handle(mouse(SDL_EVENT_MOUSE_MOTION, p.x, p.y), identity);
        editor->handle(mouse(SDL_EVENT_MOUSE_BUTTON_DOWN), identity);
        editor->handle(mouse(SDL_EVENT_MOUSE_BUTTON_UP), identity);
    }
    run_tasks();
    EXPECT_EQ(calls, (std::vector<std::string>{"save"}));
    EXPECT_EQ(closes, 1);
}

// The panel's box after the overlay's layout pass: laid out, brought inside
// the page when it left it, and laid out again.
Rml::Rectanglef laid_out_panel(Rml::Context* context, HudEditor& editor) {
    context->Update();
    // keep_panel_inside returns true when it has moved the panel. The offsets are then out of date
    // until a second Update.
    if (editor.keep_panel_inside()) context->Update();
    Rml::Element* panel = editor.document->GetElementById("panel");
    return Rml::Rectanglef::FromPositionSize(panel->GetAbsoluteOffset(Rml::BoxArea::Border),
                                             panel->GetBox().GetSize(Rml::BoxArea::Border));
}

// The rows of the picture in which the panel's 1px border (#3a4560) runs
// across most of the panel's width: its top and bottom edges where they are
// in the picture.
std::vector<int> panel_edge_rows(const std::vector<uint32_t>& frame, int width, int height, int least_run) {
    std::vector<int> rows;
    for (int y = 0; y < height; ++y) {
        int run = 0, best = 0;
        for (int x = 0; x < width; ++x) {
            // The mask drops alpha. Red is in the lowest byte, so #3a4560 reads as 0x60453a. A
            // pixel of another colour sets the run back to 0, and the side borders, one pixel
            // wide, never come near the required length.
            run = (frame[size_t(y) * size_t(width) + size_t(x)] & 0xFFFFFFu) == 0x60453au ? run + 1 : 0;
            best = std::max(best, run);
        }
        if (best >= least_run) rows.push_back(y);
    }
    return rows;
}

// Dragged, opened as the taller list, and in a smaller window, the panel is
// wholly inside the page, with its Close button.
TEST_F(HudEditorTest, ThePanelStaysInsideThePage) {
    editor->open(false);
    editor->set_size(1280, 720);
    publish(title_like_snapshot());
    Rml::Rectanglef panel = laid_out_panel(context, *editor);
    // A drag that takes the panel near its top left corner, on its heading.
    const auto drag_by = [&](float dx, float dy) {
        // The grip is worked out from the captured panel rectangle. After each drag that rectangle
        // must be measured again, or the next press could miss the panel.
        const Rml::Vector2f grip{panel.p0.x + 30, panel.p0.y + 10};
        editor->handle(mouse(SDL_EVENT_MOUSE_MOTION, grip.x, grip.y), identity);
        editor->handle(mouse(SDL_EVENT_MOUSE_BUTTON_DOWN), identity);
        ASSERT_TRUE(editor->dragging);
        editor->handle(mouse(SDL_EVENT_MOUSE_MOTION, grip.x + dx, grip.y + dy), identity);
        editor->handle(mouse(SDL_EVENT_MOUSE_BUTTON_UP), identity);
    };
    const auto expect_inside = [&](const Rml::Rectanglef& r, float width, float height, const char* when) {
        EXPECT_GE(r.p0.x, 0.0f) << when;
        EXPECT_GE(r.p0.y, 0.0f) << when;
        EXPECT_LE(r.p1.x, width) << when;
        EXPECT_LE(r.p1.y, height) << when;
        Rml::Element* close = element("close");
        const Rml::Vector2f at = close->GetAbsoluteOffset(Rml::BoxArea::Border);
        // The Close button is checked by itself because it could lie below the page even when the
        // panel's own box fits.
        EXPECT_LE(at.y + close->GetBox().GetSize(Rml::BoxArea::Border).y, height) << when;
    };

    // Far past the bottom right corner: it stops at the page's edges.
    drag_by(5000, 5000);
    panel = laid_out_panel(context, *editor);
    expect_inside(panel, 1280, 720, "dragged");
    // The offset may be rounded to whole pixels, so the far edges are allowed to be one pixel out.
    // The top left corner can be compared exactly with 0.
    EXPECT_NEAR(panel.p1.x, 1280, 1);
    EXPECT_NEAR(panel.p1.y, 720, 1);
    // Past the top left corner.
    drag_by(-5000, -5000);
    panel = laid_out_panel(context, *editor);
    EXPECT_EQ(panel.p0.x, 0.0f);
    EXPECT_EQ(panel.p0.y, 0.0f);

    // At the bottom, the list opens taller.
    drag_by(0, 5000);
    panel = laid_out_panel(context, *editor);
    const float outline_height = panel.Height();
    editor->close();
    editor->open(true);
    editor->set_size(1280, 720);
    editor->last_pull_ms = 0;
    shown.serial = 8;
    editor->refresh();
    panel = laid_out_panel(context, *editor);
    // The list must really be taller, by more than 50 pixels, or the checks that follow would pass
    // without the panel having been moved up.
    EXPECT_GT(panel.Height(), outline_height + 50);
    expect_inside(panel, 1280, 720, "list opened");
    EXPECT_NEAR(panel.p1.y, 720, 1);
    draw("hud_editor_list_at_the_bottom_1280x720.png");

    // The window shrinks to 853x480.
    context->SetDimensions({853, 480});
    // The page is scaled by 480 / 720, two thirds, so sizes in dp shrink with the window. The
    // context and the editor are each told the new size.
    context->SetDensityIndependentPixelRatio(480.0f / 720.0f);
    editor->set_size(853, 480);
    panel = laid_out_panel(context, *editor);
    expect_inside(panel, 853, 480, "smaller window");
    draw("hud_editor_list_at_the_bottom_853x480.png");
    // draw keeps its frame to itself, so the same picture is put together again here from the
    // pixels the renderer still holds.
    std::vector<uint32_t> frame(size_t(853) * 480, 0xFF302820u);
    blend_over(frame.data(), 853, 480, renderer.pixels.data(), renderer.width, renderer.height, 0, 0);
    // Both of the panel's edges are in the picture.
    const std::vector<int> edges = panel_edge_rows(frame, 853, 480, int(panel.Width()) - 4);
    ASSERT_GE(edges.size(), 2u);
    EXPECT_NEAR(edges.front(), panel.p0.y, 1);
    // p1.y is the first row below the panel, so the bottom border is on the row before it.
    EXPECT_NEAR(edges.back(), panel.p1.y - 1, 1);
}

TEST_F(HudEditorTest, ListRowsAreHoveredChosenAndScrolled) {
    editor->open(true);
    editor->set_size(1280, 720);
    hud::Snapshot s = title_like_snapshot();
    // Enough pieces for the list to scroll.
    for (int i = 0; i < 20; ++i)
        s.pieces.push_back(box({float(10 * i), 100, float(10 * i + 8), 108}, hud::Anchor::left, true));
    publish(s);
    context->Update();
    ASSERT_GE(editor->rows.size(), 20u);

    Rml::Element* row = element("row-1");
    const Rml::Vector2f over = row->GetAbsoluteOffset(Rml::BoxArea::Border) + Rml::Vector2f{5, 5};
    editor->handle(mouse(SDL_EVENT_MOUSE_MOTION, over.x, over.y), identity);
    EXPECT_EQ(editor->hovered_row, 1);
    context->Update();
    EXPECT_TRUE(element("hlbox")->IsVisible());

    // A script's choice posts the anchor for the row's box; the same choice again posts nothing.
    const hud::Box chosen = editor->rows[1];
    editor->select_value("sel-1", "center");
    run_tasks();
    EXPECT_EQ(calls,
              (std::vector<std::string>{"anchor center at " + std::to_string(int(chosen.console.x0))}));
    EXPECT_EQ(editor->choices[1], "center");
    // None of these three may post: the choice is already made, the id doesn't exist, or the id
    // names an element that isn't a select. The log still holds the one call from before.
    editor->select_value("sel-1", "center");
    editor->select_value("no-such-select", "left");
    editor->select_value("row-1", "left");
    run_tasks();
    EXPECT_EQ(calls.size(), 1u);

    Rml::Element* list = element("list");
    EXPECT_EQ(list->GetScrollTop(), 0.0f);
    const Rml::Vector2f in_list = row->GetAbsoluteOffset(Rml::BoxArea::Border) + Rml::Vector2f{5, 5};
    editor->handle(mouse(SDL_EVENT_MOUSE_MOTION, in_list.x, in_list.y), identity);
    // A negative wheel value scrolls down. The wheel event has no position, so the motion before
    // it is what puts the pointer over the list.
    EXPECT_TRUE(editor->handle(mouse(SDL_EVENT_MOUSE_WHEEL, 0, -2), identity));
    EXPECT_GT(list->GetScrollTop(), 0.0f);
}

TEST_F(HudEditorTest, DrawsTheOutlinesAndTheListAt16By9) {
    editor->open(false);
    editor->set_size(1280, 720);
    publish(title_like_snapshot());
    draw("hud_editor_outlines_1280x720.png");
    editor->close();
    editor->open(true);
    // Set by hand instead of with the mouse, so the picture also shows the highlight box for row
    // 1.
    editor->hovered_row = 1;
    editor->set_size(1280, 720);
    editor->last_pull_ms = 0;
    shown.serial = 8;
    editor->refresh();
    draw("hud_editor_list_1280x720.png");
    // Checked after draw, whose Update brings the element's visibility up to date.
    EXPECT_TRUE(element("hlbox")->IsVisible());
}

}  // namespace
}  // namespace kelvara::frontend
