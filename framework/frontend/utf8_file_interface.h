// The user interface's file access: UTF-8 paths, opened as the host names
// files, for documents, style sheets, images and fonts alike.
#pragma once

#include "rml/interfaces.h"

namespace kelvara::frontend {

class Utf8FileInterface : public Rml::FileInterface {
public:
    // A null handle when the file cannot be opened.
    Rml::FileHandle Open(const Rml::String& path) override;
    void Close(Rml::FileHandle file) override;
    size_t Read(void* buffer, size_t size, Rml::FileHandle file) override;
    bool Seek(Rml::FileHandle file, long offset, int origin) override;
    size_t Tell(Rml::FileHandle file) override;
};

}  // namespace kelvara::frontend
