// The test title's translated program: its entry at 0x8C010000 and its
// interrupt handler at VBR + 0x600 = 0x8C010A00 (tests/guest/sh4_start.S
// puts VBR at 0x8C010400), each handed to the interpreter.
#include "guest/interpreted_entry.h"

namespace {

// Registered before main runs, as a translated program's tables are.
[[maybe_unused]] const bool registered = zarn::test::register_interpreted_entry<0x8C010000>() &&
                                         zarn::test::register_interpreted_entry<0x8C010A00>();

}  // namespace
