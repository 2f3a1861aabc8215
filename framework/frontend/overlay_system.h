// The overlay's system interface for the user-interface library: SDL's clock,
// and the library's warnings and errors on standard error.
#pragma once

#include "rml/interfaces.h"

namespace kelvara::frontend {

class OverlaySystem : public Rml::SystemInterface {
public:
    double GetElapsedTime() override;
    // Always, error, assert and warning messages are printed; info and debug
    // are dropped.
    bool LogMessage(Rml::Log::Type type, const Rml::String& message) override;
};

}  // namespace kelvara::frontend
