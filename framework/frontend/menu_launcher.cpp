// The launcher's screen (title, items, the disc's state) and the disc checks
// behind it: the saved disc checked on a worker thread at start, a picked
// one at once, and the settled state for screenshots.
#include <cstdio>

#include "framework/frontend/markup.h"
#include "framework/frontend/menu.h"
#include "framework/port_descriptor.h"
#include "framework/settings.h"

namespace kelvara::frontend {

namespace {

// Both kinds of slash separate folders, so "C:\discs\a.cue" and "/discs/a.cue" both give "a.cue".
// A path without a slash is returned whole.
std::string file_name(const std::string& path) {
    const size_t slash = path.find_last_of("\\/");
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

// A good result alone is not enough: while a new check runs, disc_check may still hold the result
// for the disc before.
bool MenuUi::can_start() const {
    return !check_running && disc_check.ok() && config_loaded;
}

std::string MenuUi::expected_digest() const {
    return config_loaded ? game_config.sha1_1st_read : std::string();
}

// Builds the page as markup from the present state, escaping the text that comes from the
// configuration or the disc's path. Keyboard navigation in move_focus and back() finds the items
// by the ids given here, so an id has to change in both places.
std::string MenuUi::launcher_screen() const {
    std::string bands;
    for (int i = 0; i < 8; ++i) bands += div({{"class", "band b" + std::to_string(i)}});
    std::string out = div({{"id", "backdrop"}}, bands);
    std::error_code error;
    // With an error code the test does not throw; when it fails, the picture is left out and the
    // page still appears.
    if (std::filesystem::exists(fs_path(config.exe_dir) / "frontend" / "art.png", error)) {
        out += "<img id=\"art\" src=\"art.png\"/>";
    }

    std::string subtitle;
    if (config_loaded) {
        subtitle = game_config.product;
        if (!game_config.region.empty()) {
            if (!subtitle.empty()) subtitle += "  \u00B7  ";
            subtitle += game_config.region;
        }
    }

    // Start and Load share one id and differ in their act, so a focus request for "l-start" works
    // in either state.
    const bool start = can_start();
    std::string items =
        start ? div({{"id", "l-start"}, {"class", "litem focusable"}, {"act", "start"}}, "Start Game")
              : div({{"id", "l-start"}, {"class", "litem focusable"}, {"act", "load"}}, "Load Game");
    items += div({{"id", "l-controls"}, {"class", "litem focusable"}, {"act", "panel:controls"}}, "Controls");
    items += div({{"id", "l-settings"}, {"class", "litem focusable"}, {"act", "panel:general"}}, "Settings");
    // Without a port descriptor the item is shown; only a descriptor that turns mods off hides it.
    if (!config.port || config.port->mods) {
        items += div({{"id", "l-mods"}, {"class", "litem focusable"}, {"act", "panel:mods"}}, "Mods");
    }
    items += div({{"id", "l-quit"}, {"class", "litem focusable"}, {"act", "exit"}}, "Quit");

    // The disc last checked is named first. The saved setting fills in when no check has left a
    // path, as during the first one.
    const std::string disc_path =
        !disc_check.path.empty() ? disc_check.path : config.settings->get(keys::disc.name, "");
    const std::string name = file_name(disc_path);
    std::string line_class;
    std::string line;
    // The first state that applies is shown. A configuration that failed to load outranks
    // everything, as no disc could then start, and a running check hides the older result.
    if (!config_loaded) {
        line_class = "bad";
        line = "\u2717  This build cannot start: " + config_error;
    } else if (check_running) {
        line = "Checking disc\u2026";
    } else if (picking_disc) {
        line = "Choose your disc image\u2026";
    } else if (disc_check.ok()) {
        line_class = "ok";
        line = "\u2713  " + name + "  \u2014  verified";
    } else if (disc_check.status != DiscCheck::unchecked) {
        line_class = "bad";
        line = "\u2717  " + name + "  \u2014  " +
               (disc_check.status == DiscCheck::mismatch ? "wrong release or revision" : "cannot be read");
    } else {
        line = "Load Game: choose an image of your own disc (.cue, .gdi or .chd)";
    }

    out += div({{"id", "launcher"}},
               div({{"id", "l-title"}}, Rml::escape_rml(title())) +
                   div({{"id", "l-sub"}}, Rml::escape_rml(subtitle)) + div({{"id", "lmenu"}}, items) +
                   div({{"id", "l-disc"}, {"class", line_class}}, Rml::escape_rml(line)));
    // Offered only once Start has taken the place of Load Game, which otherwise chooses the disc
    // itself.
    if (start) out += div({{"id", "l-change"}, {"class", "focusable"}, {"act", "load"}}, "Change disc\u2026");
    out += div({{"id", "version"}}, Rml::escape_rml(config.title_line));
    out += div({{"id", "l-hints"}}, glyph_span(gamepads.empty() ? "\u242E" : "\u21A7") + hint_span("Select"));
    return out;
}

// Checks the disc named in the settings, either at once on the calling thread or on a worker.
// Without a saved disc the result returns to its initial state and nothing runs.
void MenuUi::start_verify(bool sync) {
    const std::string disc = config.settings->get(keys::disc.name, "");
    if (disc.empty()) {
        disc_check = DiscCheck{};
        check_running = false;
        return;
    }
    const std::string expected = expected_digest();
    const std::wstring path = utf8_to_wide(disc);
    if (sync) {
        disc_check = verify_disc(path, expected);
        check_running = false;
        return;
    }
    // can_start() refuses as long as this is set, so an old result cannot start the game in the
    // meantime.
    check_running = true;
    // The task holds its own copies; replacing the previous future waits
    // for that task and drops its result.
    check_result = std::async(std::launch::async, [path, expected] { return verify_disc(path, expected); });
}

void MenuUi::verify_now() {
    // Waits for the worker first, so the same image is not read by two checks at once. The
    // worker's result is not used, as the check that follows stores its own.
    if (check_running && check_result.valid()) check_result.wait();
    check_running = false;
    start_verify(true);
    dirty = true;
}

void MenuUi::disc_dialog_failed(const std::string& reason) {
    // Lets "load" open a dialog again.
    picking_disc = false;
    dirty = true;
    const std::string why = reason.empty() ? "no reason given" : reason;
    const std::string settings_file = config.settings->path();
    std::fprintf(stderr,
                 "launcher: the file dialog cannot be shown: %s; --disc PATH on the command line or the disc "
                 "setting in %s also chooses the disc image\n",
                 why.c_str(), settings_file.c_str());
    modal_open = true;
    modal.confirm = false;
    modal.title = "No file dialog";
    modal.text = "The file dialog cannot be shown: " + why +
                 ". Choose the disc image with --disc PATH on the command line, or with disc = PATH in " +
                 settings_file + ".";
    modal.hash.clear();
    focus_request = "modal-ok";
}

void MenuUi::disc_chosen(const std::string& path) {
    picking_disc = false;
    dirty = true;
    // An empty path means nothing was picked: the disc in use stays as it is and no message
    // appears.
    if (path.empty()) return;
    // Runs on the calling thread, so the menu stands still until the image has been checked.
    const DiscCheck check = verify_disc(utf8_to_wide(path), expected_digest());
    const std::string name = file_name(path);
    if (check.ok()) {
        // A path the store refuses (it holds a line break) cannot be saved,
        // so the game would start another disc than the one shown: refused
        // too, with the store's own message.
        if (!config.settings->set(keys::disc.name, path)) return;
        // The pick decides: a check of the saved disc still pending would
        // otherwise land over it. Releasing the future waits for that task.
        if (check_running) {
            check_running = false;
            check_result = std::future<DiscCheck>();
        }
        disc_check = check;
        // A failed write does not undo the pick: the disc stays usable in this session, and only
        // the log tells of the failure.
        if (!config.settings->save()) {
            std::fprintf(stderr, "launcher: could not write %s\n", config.settings->path().c_str());
        }
        std::printf("launcher: disc loaded: %s\n", path.c_str());
        std::fflush(stdout);
        focus_request = "l-start";
        return;
    }
    // A refused image changes neither the setting nor disc_check, so a disc verified earlier can
    // still be started once the dialog is closed.
    modal_open = true;
    modal.confirm = false;
    if (check.status == DiscCheck::mismatch) {
        modal.title = "Wrong release or revision";
        modal.text = name + " is a different release or revision of " + title() +
                     ". This port is built for one exact version and cannot run another.";
        // This field holds markup, so only the two digests are escaped and the spaces and line
        // break around them are not.
        modal.hash = "disc&#160;&#160;" + Rml::escape_rml(check.digest) + "<br/>expected&#160;&#160;" +
                     Rml::escape_rml(check.expected);
    } else {
        modal.title = "Cannot read this image";
        modal.text = name + ": " + check.message + ". Choose a .cue, .gdi or .chd dump of your own disc.";
        modal.hash.clear();
    }
    focus_request = "modal-ok";
    std::printf("launcher: disc refused: %s\n", modal.title.c_str());
    std::fflush(stdout);
}

}  // namespace kelvara::frontend
