// SHA-1 digest (FIPS 180-1) as text, to identify a boot file.
#pragma once

#include <cstddef>
#include <string>

namespace zarn::host::platform {

// 40 lower-case hexadecimal digits: the five result words in order.
std::string sha1_hex(const void* data, std::size_t size);

}  // namespace zarn::host::platform
