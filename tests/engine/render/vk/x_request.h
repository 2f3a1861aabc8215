// A request the X server refuses, kept apart from the tests so that Xlib's
// macros (None, Bool, Status ...) meet no other header.
#pragma once

namespace zarn::test {

// Asks the server, on `display` (an Xlib Display*), where a window that does
// not exist lies, and waits for its answer: a BadWindow error.
void ask_where_no_window_is(void* display);

}  // namespace zarn::test
