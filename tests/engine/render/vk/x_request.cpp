#include "x_request.h"

#include <X11/Xlib.h>

namespace zarn::test {

void ask_where_no_window_is(void* display) {
    auto* d = static_cast<Display*>(display);
    int x = 0, y = 0;
    Window child = 0;
    // Resource 1 lies below every client's id range: no window has it.
    XTranslateCoordinates(d, 1, DefaultRootWindow(d), 0, 0, &x, &y, &child);
    XSync(d, False);
}

}  // namespace zarn::test
