// Text from outside (a file's bytes quoted in a message) made safe to print
// on one line.
#pragma once

#include <string>
#include <string_view>

namespace zarn::host::platform {

// Line feed, carriage return and tab as \n, \r and \t, other control
// characters and DEL as \xNN; every other byte as it is. The message stays
// one line and cannot steer the terminal.
std::string printable(std::string_view text);

}  // namespace zarn::host::platform
