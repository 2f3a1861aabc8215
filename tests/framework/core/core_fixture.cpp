/*
 * Stands in for the launcher, the overlay and a game port, so that a core can run without a
 * window. The launcher and overlay functions are defined here under the frontend's own names and
 * answer from one shared FakeFrontend; the two port descriptors point at hooks that write to one
 * shared PortCalls. CoreTest puts both records back to their defaults before each test, so counts
 * start from zero.
 */
#include "core_fixture.h"

#include <fstream>

namespace kelvara::frontend {

int run_launcher(const LauncherOptions& options, std::string* error) {
    test::FakeFrontend& fake = test::fake_frontend();
    ++fake.launcher_runs;
    fake.launcher_options = options;
    if (error) *error = fake.launcher_error;
    return fake.launcher_answer;
}

std::unique_ptr<Overlay> create_overlay(const OverlayHooks& hooks) {
    test::FakeFrontend& fake = test::fake_frontend();
    if (!fake.overlay_available) return nullptr;
    ++fake.overlays_made;
    fake.overlay_hooks = hooks;
    auto overlay = std::make_unique<test::FakeOverlay>();
    // The caller gets ownership and the fake keeps a bare pointer, which is good until the core
    // drops its overlay.
    fake.overlay = overlay.get();
    return overlay;
}

}  // namespace kelvara::frontend

namespace kelvara::test {

namespace {

void record_aspect(zarn::System&, float aspect) {
    port_calls().aspects.push_back(aspect);
}
void record_frame(zarn::System&, const Settings&) {
    ++port_calls().frames;
}
void record_start(zarn::System&, const Settings&) {
    ++port_calls().starts;
}

}  // namespace

FakeFrontend& fake_frontend() {
    static FakeFrontend fake;
    return fake;
}

PortCalls& port_calls() {
    static PortCalls calls;
    return calls;
}

const PortDescriptor TEST_PORT{"kelvara-test-port",
                               "Test port",
                               1,
                               false,
                               false,
                               record_aspect,
                               true,
                               32.0f / 9.0f,
                               {1, 2, 1000.0f, 600.0f, 0, 0.6f},
                               record_frame,
                               record_start};
const PortDescriptor NARROW_PORT{"kelvara-test-port",
                                 "Narrow port",
                                 1,
                                 false,
                                 false,
                                 nullptr,
                                 false,
                                 FOUR_THIRDS,
                                 {1, 2, 1000.0f, 600.0f, 0, 0.6f},
                                 record_frame,
                                 record_start};

void CoreTest::SetUp() {
    settings().load(path("absent.ini"));
    clear_port();
    forced_aspect = 0;
    applied_aspect = FOUR_THIRDS;
    store_fit(0, 0);
    zarn::host::frontend_hooks() = {};
    fake_frontend() = {};
    port_calls() = {};
}

// The hooks may hold lambdas over the test's own members, so they go before the fixture is
// destroyed.
void CoreTest::TearDown() {
    clear_port();
    zarn::host::frontend_hooks() = {};
    forced_aspect = 0;
    applied_aspect = FOUR_THIRDS;
}

void CoreTest::write(const std::string& name, const std::string& text) const {
    // Binary mode keeps line ends as given, and the unnamed stream closes at the end of the
    // statement, so the text is written out before a test loads it.
    std::ofstream(dir / name, std::ios::binary) << text;
}

}  // namespace kelvara::test
