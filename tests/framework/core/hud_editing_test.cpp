// The HUD editing back end, called directly as the editor's tasks call it,
// with boxes made by hand or taken from the snapshots of real renders: the
// cycle of anchors, add, reset, anchor choices, the span refusal, the status
// texts; two edits from one old snapshot; saving, and refusing to save over
// a file that did not load to its end.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "core_fixture.h"
#include "support/files.h"
#include "support/list_builder.h"

namespace kelvara::test {
namespace {

namespace fs = std::filesystem;
using hud::Anchor;
using hud::Box;
using hud::Edit;
using hud::Override;
using zarn::test::ListBuilder;
using zarn::test::PCW_SPRITE;
using zarn::test::PCW_TEXTURED_BIT;
using zarn::test::rectangle;

// The saved-file test compares the whole file with this text plus its rule lines, so a change to
// the header that the save writes must be made here too, down to the line breaks.
const std::string FILE_HEADER =
    "# kelvara HUD overrides (docs/HUD.md): rect in the console's 640x480 coordinates\n"
    "# before correction, anchor left|center|right|stretch|auto, tcw = texture words of\n"
    "# the element's pieces (none: any). Later lines win. Edited with F1 in game.\n";

// Two HUD pieces far apart at one depth, each its own element: one centred
// at x 100, one at the right.
ListBuilder two_pieces() {
    // The pieces differ in texture word as well as in place, so a test can tell from an override's
    // tcw which one it was made from.
    ListBuilder b;
    // The half-pixel edges are there for the rounding checks: they show which way an outline is
    // rounded when an override is made from it.
    b.add(4, PCW_SPRITE | PCW_TEXTURED_BIT, rectangle(84.5f, 16, 115.5f, 48, 8), 0, 0x1234);
    b.add(4, PCW_SPRITE | PCW_TEXTURED_BIT, rectangle(560, 16, 592, 48, 8), 0, 0x5678);
    return b;
}

// Makes a box without a render. Both outlines get the same rectangle and the texture word is that
// of the left piece. An override_index of -1 stands for an element no override made; otherwise it
// is a position in combined_overrides, where the port's entries come before the player's.
Box box_over(float x0, float y0, float x1, float y1, int32_t override_index, Anchor anchor = Anchor::left,
             bool in_hud = true) {
    return {{x0, y0, x1, y1}, {x0, y0, x1, y1}, anchor, in_hud, override_index, {0x1234}};
}

// Tests either take a box from a real render or make one with box_over. Those that fill
// player_overrides by hand must fill combined_overrides to match, because a box's override_index
// counts in the combined list.
class HudEditing : public CoreTest {
protected:
    void SetUp() override {
        CoreTest::SetUp();
        set_port(TEST_PORT);
        applied_aspect = 2.0f;
        core.editor_active = true;
        core.player_overrides_path = path("hud_overrides.ini");
    }
    // The snapshot of one render of two_pieces().
    hud::Snapshot render() {
        ListBuilder b = two_pieces();
        // GoogleTest allows one capture of stdout at a time, so render() must not be called while
        // another is open. In edit(element_at(render(), x), e) the argument is finished before
        // edit starts its own capture.
        testing::internal::CaptureStdout();
        core.on_render(b.list);
        testing::internal::GetCapturedStdout();
        hud::Snapshot s;
        // An ASSERT cannot be used in a function that returns a value, so a failed snapshot is
        // recorded here and the test goes on with whatever s holds.
        EXPECT_TRUE(core.snapshot(s));
        return s;
    }
    // The element of a snapshot whose console outline starts at x0.
    static Box element_at(const hud::Snapshot& s, float x0) {
        for (const Box& b : s.elements) {
            // An exact comparison of floats works here because the starts looked for, 84.5 and
            // 560, have exact binary forms and reach the snapshot unchanged.
            if (b.console.x0 == x0) return b;
        }
        // The failure does not stop the test: the caller gets an empty Box, so later failures in
        // the same test may just follow from this one.
        ADD_FAILURE() << "no element at " << x0;
        return {};
    }
    // Runs an edit with its printed line kept.
    std::string edit(const Box& box, Edit e) {
        // The result is an empty string when the edit prints nothing, which some tests check for.
        testing::internal::CaptureStdout();
        core.apply_edit(box, e);
        return testing::internal::GetCapturedStdout();
    }
    std::string anchor(const Box& box, const std::string& choice) {
        testing::internal::CaptureStdout();
        core.set_anchor(box, choice);
        return testing::internal::GetCapturedStdout();
    }

    Core core;
};

TEST_F(HudEditing, CyclingAnElementWalksItsAnchors) {
    std::vector<Anchor> anchors;
    std::vector<std::string> statuses;
    for (int i = 0; i < 4; ++i) {
        // Each pass renders again, so its box carries the anchor and the index that the cycle
        // before it produced. Reusing the first box would keep its index of -1 and describe an
        // element without an override.
        const Box box = element_at(render(), 84.5f);
        edit(box, Edit::cycle);
        // Later cycles must change the entry the first one made; a size of 2 would mean that a
        // cycle had appended another.
        ASSERT_EQ(core.player_overrides.size(), 1u) << "one override, made by the first cycle";
        anchors.push_back(core.player_overrides[0].anchor);
        statuses.push_back(core.status);
    }
    // The order is left, center, right, stretch and round again: the first step gives center and
    // the fourth comes back to left.
    EXPECT_EQ(anchors, (std::vector<Anchor>{Anchor::center, Anchor::right, Anchor::stretch, Anchor::left}));
    EXPECT_EQ(statuses, (std::vector<std::string>{"element set to center", "element set to right",
                                                  "element set to stretch", "element set to left"}));
    const Override& o = core.player_overrides[0];
    // Worked through: 84.5 goes down to 84 and then to 82, 115.5 goes up to 116 and then to 118,
    // while 16 and 48 are whole already and become 14 and 50.
    EXPECT_EQ(std::vector<float>({o.x0, o.y0, o.x1, o.y1}), std::vector<float>({82, 14, 118, 50}))
        << "the outline taken outward to whole pixels, 2 more on every side";
    EXPECT_EQ(o.tcw, std::vector<uint32_t>{0x1234});
    EXPECT_FALSE(o.full);
    EXPECT_TRUE(core.unsaved);
    EXPECT_EQ(core.combined_overrides.size(), 1u);
    const hud::Snapshot after = render();
    EXPECT_EQ(after.player_count, 1u);
    EXPECT_EQ(after.status, "element set to left") << "the status reaches the editor in the next snapshot";
}

TEST_F(HudEditing, TheSpanRefusalSparesThePlayersOwnOverrides) {
    // A piece outside the HUD, with no override behind it, 620 wide in a screen of 640. Add and an
    // anchor choice both refuse it with the same printed line but with status texts of their own.
    const Box grey = box_over(10, 100, 630, 120, -1, Anchor::stretch, false);
    EXPECT_EQ(edit(grey, Edit::add), "hud editor: refused an override over 10,100-630,120 (too large)\n");
    EXPECT_EQ(core.status,
              "this outline spans most of the screen: it is several elements the grouping chained together. "
              "Right click resets an override that made it; edit the pieces once they show separately.");
    EXPECT_FALSE(core.unsaved);
    EXPECT_TRUE(core.player_overrides.empty());
    EXPECT_EQ(anchor(grey, "left"), "hud editor: refused an override over 10,100-630,120 (too large)\n");
    EXPECT_EQ(core.status, "this outline spans the screen: it is several elements chained together");

    // The same span is now covered by an override of the player's. Its empty texture list matches
    // any texture, and its last field, full, is true.
    core.player_overrides = {{0, 90, 640, 130, {}, Anchor::left, true}};
    core.combined_overrides = core.player_overrides;
    // The outline is the one refused above; what differs is the index, 0 instead of -1, which
    // names the player's entry. Without this exception a player could not edit a wide override
    // already in the list.
    const Box players = box_over(10, 100, 630, 120, 0, Anchor::left);
    EXPECT_EQ(edit(players, Edit::add), "");
    EXPECT_EQ(core.status, "piece added to the HUD (automatic anchor)");
    // Still one entry, its anchor gone from left to automatic: the add took effect on the override
    // the box names and did not put a second one over it.
    ASSERT_EQ(core.player_overrides.size(), 1u);
    EXPECT_EQ(core.player_overrides[0].anchor, Anchor::automatic);
    EXPECT_TRUE(core.unsaved);
}

TEST_F(HudEditing, ResetMasksAPortOverrideRemovesAPlayersAndLeavesAnAutomaticElement) {
    core.port_overrides = {{80, 10, 120, 60, {}, Anchor::left, false}};
    core.player_overrides = {{500, 10, 600, 60, {}, Anchor::right, false}};
    // The port's entry comes first, so index 0 is the port's and index 1 is the player's. The
    // three resets below use -1, 0 and 1 to reach the three outcomes.
    core.combined_overrides = core.port_overrides;
    core.combined_overrides.push_back(core.player_overrides[0]);

    edit(box_over(560, 16, 592, 48, -1), Edit::reset);
    EXPECT_EQ(core.status, "nothing to reset: this element is automatic");
    EXPECT_FALSE(core.unsaved);

    // The mask takes its rectangle from the box, not from the port override's 80,10,120,60: the
    // top edge of 16.25 goes down to 16 and then to 14. The mask is appended to the player's list,
    // after the entry already there.
    edit(box_over(84.5f, 16.25f, 115.5f, 48, 0), Edit::reset);
    EXPECT_EQ(core.status, "port override masked: automatic anchor");
    ASSERT_EQ(core.player_overrides.size(), 2u);
    const Override& mask = core.player_overrides[1];
    EXPECT_EQ(std::vector<float>({mask.x0, mask.y0, mask.x1, mask.y1}),
              std::vector<float>({82, 14, 118, 50}));
    EXPECT_EQ(mask.anchor, Anchor::automatic);
    EXPECT_EQ(core.port_overrides.size(), 1u) << "the port's list is never changed";
    EXPECT_EQ(core.combined_overrides.size(), 3u);
    EXPECT_EQ(core.combined_overrides[2].anchor, Anchor::automatic) << "later in the list, so it wins";

    // Index 1 less the one port entry is position 0 in the player's list, the override anchored
    // right. Removing it leaves the mask as the sole entry, which the anchor check below confirms.
    edit(box_over(560, 16, 592, 48, 1), Edit::reset);
    EXPECT_EQ(core.status, "override removed");
    ASSERT_EQ(core.player_overrides.size(), 1u);
    EXPECT_EQ(core.player_overrides[0].anchor, Anchor::automatic);
    EXPECT_TRUE(core.unsaved);
}

TEST_F(HudEditing, AnchorChoices) {
    struct Case {
        const char* name;
        Box box;
        std::string choice;
        std::string status;  // after it; "before" when it stays
        std::string line;
        size_t overrides;
    };
    // Whole-number edges, so that the printed line shows the same figures as the box:
    // 84,16-116,48.
    const Box automatic = box_over(84, 16, 116, 48, -1);
    const Box grey = box_over(300, 200, 332, 232, -1, Anchor::stretch, false);
    const std::vector<Case> cases = {
        {"none", automatic, "none", "before", "", 0},
        {"an unknown word", automatic, "middle", "before", "", 0},
        {"Left is not left", automatic, "Left", "before", "", 0},
        {"auto on an automatic element", automatic, "auto", "already automatic", "", 0},
        {"auto on a grey piece", grey, "auto", "piece added: auto",
         "hud editor: set auto at 300,200-332,232\n", 1},
        {"right on an element", automatic, "right", "element set to right",
         "hud editor: set right at 84,16-116,48\n", 1},
        {"stretch on a grey piece", grey, "stretch", "piece added: stretch",
         "hud editor: set stretch at 300,200-332,232\n", 1},
    };
    for (const Case& c : cases) {
        // Each case starts from empty lists and a known status, so a choice that is ignored shows
        // as "before" and no override leaks into the next case.
        core.player_overrides.clear();
        core.combined_overrides.clear();
        core.unsaved = false;
        core.status = "before";
        EXPECT_EQ(anchor(c.box, c.choice), c.line) << c.name;
        EXPECT_EQ(core.status, c.status) << c.name;
        EXPECT_EQ(core.player_overrides.size(), c.overrides) << c.name;
        // The unsaved flag must follow the list: it is set in the cases that make an override and
        // stays clear in those that change nothing.
        EXPECT_EQ(core.unsaved, c.overrides != 0) << c.name;
    }
    // The lists are cleared at the start of a case and not at its end, so this reads the override
    // left by the last one, stretch on the grey piece.
    EXPECT_EQ(core.player_overrides[0].anchor, Anchor::stretch);

    // auto on an element an override made resets it.
    core.player_overrides = {{80, 10, 120, 60, {}, Anchor::left, false}};
    core.combined_overrides = core.player_overrides;
    // The same outline and the same choice gave "already automatic" with an index of -1; the index
    // of 0 is what turns the choice into a reset.
    anchor(box_over(84, 16, 116, 48, 0), "auto");
    EXPECT_EQ(core.status, "override removed");
    EXPECT_TRUE(core.player_overrides.empty());
}

TEST_F(HudEditing, EditsFromAnOldSnapshotThatNoLongerFitAreDropped) {
    // Two player overrides, one for each piece, in one snapshot.
    core.player_overrides = {{80, 10, 120, 60, {}, Anchor::left, false},
                             {550, 10, 600, 60, {}, Anchor::right, false}};
    core.combined_overrides = core.player_overrides;
    const hud::Snapshot old = render();
    const Box first = element_at(old, 84.5f);
    const Box second = element_at(old, 560);
    ASSERT_EQ(first.override_index, 0);
    ASSERT_EQ(second.override_index, 1);

    edit(first, Edit::reset);
    EXPECT_EQ(core.status, "override removed");
    ASSERT_EQ(core.player_overrides.size(), 1u);

    // The second override moved down to index 0: neither old box names it now.
    for (const Box& stale : {second, first}) {
        // The two boxes go stale in different ways. The second still says index 1, past the end of
        // a list of one. The first says index 0, which exists but now covers x 550 to 600, while
        // the box lies at 84.5 to 115.5. Acting on it would remove the wrong override.
        core.unsaved = false;
        // rfind with a start of 0 can match at the front alone, so this checks how the line begins
        // and leaves the outline printed after it unchecked.
        EXPECT_EQ(edit(stale, Edit::reset).rfind("hud editor: dropped an edit over ", 0), 0u);
        EXPECT_EQ(core.status, "this outline changed since it was shown: nothing was done; try again");
        EXPECT_EQ(anchor(stale, "center").rfind("hud editor: dropped an anchor change over ", 0), 0u);
        ASSERT_EQ(core.player_overrides.size(), 1u);
        EXPECT_EQ(core.player_overrides[0].anchor, Anchor::right) << "the remaining override is untouched";
        EXPECT_FALSE(core.unsaved);
    }

    // The next snapshot's box is current again.
    const Box fresh = element_at(render(), 560);
    // The remaining override is at index 0 now, where the old snapshot had it at 1, so the same
    // reset goes through.
    EXPECT_EQ(fresh.override_index, 0);
    edit(fresh, Edit::reset);
    EXPECT_EQ(core.status, "override removed");
    EXPECT_TRUE(core.player_overrides.empty());
}

TEST_F(HudEditing, AnOverrideThatNoLongerHoldsTheBoxsTexturesIsStale) {
    core.player_overrides = {{80, 10, 120, 60, {0x1234}, Anchor::left, false}};
    core.combined_overrides = core.player_overrides;
    // The box lies inside the override's 80,10,120,60 and its index is right, so the texture word
    // set next is the one thing that can make it stale.
    Box box = box_over(84, 16, 116, 48, 0);
    box.tcw = {0x9999};
    edit(box, Edit::cycle);
    EXPECT_EQ(core.status, "this outline changed since it was shown: nothing was done; try again");
    // With a texture word that the override lists, the same edit is accepted and moves the anchor
    // from left to center.
    box.tcw = {0x1234};
    edit(box, Edit::cycle);
    EXPECT_EQ(core.status, "element set to center");
}

TEST_F(HudEditing, AnEditSavedWritesThePlayersFile) {
    edit(element_at(render(), 84.5f), Edit::cycle);
    testing::internal::CaptureStdout();
    core.save_overrides();
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "kelvara: HUD overrides saved to " + path("hud_overrides.ini") + "\n");
    // One cycle from the automatic state gives center, the rectangle is the outline widened as in
    // the cycling test, and the texture word is written with eight hex digits.
    EXPECT_EQ(zarn::test::read_text(dir / "hud_overrides.ini"),
              FILE_HEADER + "rect=82,14,118,50 anchor=center tcw=0x00001234\n");
    EXPECT_EQ(core.status, "saved 1 override(s); tools/hud_promote.py moves them into the port");
    EXPECT_FALSE(core.unsaved);
}

TEST_F(HudEditing, AFailedSaveKeepsTheEditsUnsaved) {
    // A plain file takes the place of the parent folder, so opening anything below it fails
    // whatever rights the user running the test has.
    core.player_overrides_path = path("no-such-folder-file/hud_overrides.ini");
    write("no-such-folder-file", "a file where the folder would be");
    edit(box_over(84, 16, 116, 48, -1), Edit::cycle);
    testing::internal::CaptureStderr();
    core.save_overrides();
    // The error names the .tmp path because the save writes a temporary file beside the target
    // first.
    const std::string tmp = path("no-such-folder-file/hud_overrides.ini.tmp");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "kelvara: cannot write " + tmp + "\n");
    EXPECT_EQ(core.status, "save failed: cannot write " + tmp);
    // The flag must outlive a failed save, or the edit would count as stored although no file
    // holds it.
    EXPECT_TRUE(core.unsaved);
}

TEST_F(HudEditing, APlayersFileThatDidNotLoadInFullIsNeverRewritten) {
    // The second line has three numbers where a rectangle needs four, and loading ends there. The
    // third line is well formed, so its absence from the list shows that nothing after the bad
    // line was taken.
    const std::string text =
        "rect=80,10,120,60 anchor=left\n"
        "rect=1,2,3 anchor=left\n"
        "rect=550,10,600,60 anchor=right tcw=0x5678\n";
    write("hud_overrides.ini", text);
    std::vector<std::string> arguments = {"/opt/game/p", "--settings", path("settings.ini")};
    testing::internal::CaptureStderr();
    // The player's file is loaded in this call; the capture around it keeps what it prints to
    // stderr out of the test's output.
    core.prepare_arguments(arguments);
    testing::internal::GetCapturedStderr();
    ASSERT_TRUE(core.player_overrides_partial);
    ASSERT_EQ(core.player_overrides.size(), 1u);

    edit(element_at(render(), 560), Edit::cycle);
    // The rule for the piece at 560 was on the line that did not load, so the cycle makes a new
    // override and the list grows from 1 to 2. There is now an edit that a save would write.
    ASSERT_EQ(core.player_overrides.size(), 2u);
    testing::internal::CaptureStderr();
    core.save_overrides();
    const std::string message =
        "not saved: " + path("hud_overrides.ini") +
        " could not be read to its end, and saving would lose its later lines; mend it by hand";
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "kelvara: " + message + "\n");
    EXPECT_EQ(core.status, "save failed: " + message);
    EXPECT_TRUE(core.unsaved);
    EXPECT_EQ(zarn::test::read_text(dir / "hud_overrides.ini"), text) << "the file as it was, byte for byte";
}

}  // namespace
}  // namespace kelvara::test
