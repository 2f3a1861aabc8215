// The driver test program's translated program: its entry, handed to the
// interpreter.
#include "guest/interpreted_entry.h"

namespace {

// Registered before main runs, as a translated program's tables are.
[[maybe_unused]] const bool registered = zarn::test::register_interpreted_entry<0x8C010000>();

}  // namespace
