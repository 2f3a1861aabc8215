// Number reading as the C library's strtoul, strtoull, strtol, atoi and atof do it, at
// fixed widths: "unsigned long" is 32 bits here whatever the host's long is.
#pragma once

#include <cstdint>

namespace zarn::host::platform {

// Leading white space and one sign, then 0x/0X hexadecimal, 0 octal or decimal
// digits; the first character that can't continue the number ends it. A minus
// negates modulo 2^32; a magnitude beyond 32 bits gives 0xFFFFFFFF. When no
// digit is read the result is 0 and *end is text. Malformed text is no error.
uint32_t parse_ulong(const char* text, const char** end = nullptr);
// The same at 64 bits.
uint64_t parse_ulonglong(const char* text, const char** end = nullptr);
// Signed decimal as strtol with base 10 reads it: leading white space, one
// sign, then digits; whatever follows the digits is ignored. False (value left
// alone) when no digit is read or the number lies outside the 32-bit range,
// whatever the host's long is.
bool parse_int32(const char* text, int32_t& value);
// Signed decimal as atoi reads it (no digits give 0), saturating at the int range.
int parse_int(const char* text);
// A decimal fraction as atof reads it; nothing readable gives 0.0.
double parse_double(const char* text);

}  // namespace zarn::host::platform
