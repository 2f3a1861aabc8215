// Sets an engine switch for the length of a scope, in this process only; the
// override in force before (if any) comes back at the end of the scope.
#pragma once

#include <optional>
#include <string>

#include "engine/switches.h"

namespace zarn::test {

class ScopedSwitch {
public:
    // value null: the switch reads as unset, whatever the environment holds.
    ScopedSwitch(const char* name, const char* value) : name_(name), before_(switches::override_of(name)) {
        switches::override_switch(name, value);
    }
    ~ScopedSwitch() {
        if (!before_) {
            switches::clear_override(name_);
        } else {
            switches::override_switch(name_, *before_ ? (*before_)->c_str() : nullptr);
        }
    }
    ScopedSwitch(const ScopedSwitch&) = delete;
    ScopedSwitch& operator=(const ScopedSwitch&) = delete;

private:
    const char* name_;
    std::optional<std::optional<std::string>> before_;
};

}  // namespace zarn::test
