/*
 * Builds the table on first use, with every slot empty.
 */
#include "engine/host/frontend_hooks.h"

namespace zarn::host {

FrontendHooks& frontend_hooks() {
    static FrontendHooks hooks;
    return hooks;
}

}  // namespace zarn::host
