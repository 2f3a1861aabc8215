#include "engine/render/vk/bindings_path.h"

#include <SDL3/SDL_filesystem.h>
#include <SDL3/SDL_stdinc.h>

namespace zarn::render::vk {

std::string bindings_path() {
    char* folder = SDL_GetPrefPath("morvane", "morvane");
    if (!folder) return {};
    std::string path = std::string(folder) + "bindings.txt";
    SDL_free(folder);
    return path;
}

}  // namespace zarn::render::vk
