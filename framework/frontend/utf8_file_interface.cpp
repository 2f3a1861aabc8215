/*
 * Carries the user-interface library's file calls over to C stdio, with the FILE pointer itself
 * serving as the handle; Close, Read, Seek and Tell accept the null handle that a failed Open
 * gives.
 */
#include "framework/frontend/utf8_file_interface.h"

#include <cstdio>

#include "engine/host/platform/utf8_path.h"

namespace kelvara::frontend {

namespace {

std::FILE* stream(Rml::FileHandle file) {
    return reinterpret_cast<std::FILE*>(file);
}

}  // namespace

Rml::FileHandle Utf8FileInterface::Open(const Rml::String& path) {
    return reinterpret_cast<Rml::FileHandle>(zarn::host::platform::open_for_reading(path));
}

void Utf8FileInterface::Close(Rml::FileHandle file) {
    if (file) std::fclose(stream(file));
}

size_t Utf8FileInterface::Read(void* buffer, size_t size, Rml::FileHandle file) {
    return file ? std::fread(buffer, 1, size, stream(file)) : 0;
}

bool Utf8FileInterface::Seek(Rml::FileHandle file, long offset, int origin) {
    return file && std::fseek(stream(file), offset, origin) == 0;
}

size_t Utf8FileInterface::Tell(Rml::FileHandle file) {
    // A null handle takes the same path as ftell's -1, and both come out as 0.
    const long at = file ? std::ftell(stream(file)) : -1;
    return at < 0 ? 0 : size_t(at);
}

}  // namespace kelvara::frontend
