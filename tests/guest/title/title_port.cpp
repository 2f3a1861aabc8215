// The test title as a port of the framework, for the framework's whole runs:
// it can widen its picture (its scene has no projection to patch) and its
// HUD of sprites is corrected as the game's would be.
#include "framework/port_descriptor.h"

namespace {

void set_aspect(zarn::System&, float) {}

const kelvara::PortDescriptor TITLE_PORT{
    "krellmark-test-title", "Krellmark test title",           1,       true,   false, set_aspect, true,
    32.0f / 9.0f,           {1, 2, 1000.0f, 600.0f, 0, 0.6f}, nullptr, nullptr};

struct Registration {
    Registration() {
        kelvara::set_port(TITLE_PORT);
        kelvara::set_port_version("test");
    }
};
const Registration registration;

}  // namespace
