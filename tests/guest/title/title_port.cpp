// The test title as a port of the framework, for the framework's whole runs:
// it widens its picture by the projection float that its scene keeps, with
// the same patch as the game's port, and its HUD of sprites is corrected as
// the game's would be.
#include "engine/system.h"
#include "framework/port_descriptor.h"
#include "framework/projection.h"
// Last: the title's C macros are not to meet the engine's names.
#include "guest/title/scene.h"

namespace {

// Recognised as the game's float is: the title stores the first value.
constexpr kelvara::ProjectionFloat PROJECTION_FLOAT{PROJECTION_ADDRESS, {PROJECTION_4_3, 240.0f}};

void set_aspect(zarn::System& system, float aspect) {
    static kelvara::ProjectionMemo memo;
    kelvara::patch_projection(system.memory, PROJECTION_FLOAT, memo, aspect);
}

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
