# The code written for Windows only (the DXGI presenter, the composition
# timing, and the _WIN32 branches of the window, the UTF-8 paths and the
# menus' markup), compiled for Windows by the mingw-w64 cross compiler, syntax
# only, so that it keeps compiling where it is never built. Each file is a
# build step of its own that runs again when the file or a header it includes
# changes. The POSIX thread model's compiler: the other one's C++ library has
# no std::mutex.
find_program(ZARN_MINGW_CXX x86_64-w64-mingw32-g++-posix)
if(NOT ZARN_MINGW_CXX)
  message(FATAL_ERROR "the mingw-w64 cross compiler is missing: run scripts/setup.sh (g++-mingw-w64-x86-64)")
endif()
set(windows_sources
  engine/render/vk/dxgi_presenter.cpp
  engine/render/vk/dxgi_policy.cpp
  engine/render/vk/composition_timing.cpp
  engine/render/vk/window.cpp
  engine/host/platform/utf8_path.cpp
  framework/frontend/markup.cpp)

# The Vulkan and SDL3 headers come from folders that hold only copies of
# them: the rest of the system's include folder (glibc's headers) breaks
# Windows' own. Copies keep their files' times, so copying again at the next
# configure makes nothing stale.
set(check_dir ${PROJECT_BINARY_DIR}/windows-check)
find_path(ZARN_SDL3_INCLUDE_DIR SDL3/SDL.h)
if(NOT ZARN_SDL3_INCLUDE_DIR)
  zarn_missing_dependency("SDL3's headers")
endif()
file(COPY ${Vulkan_INCLUDE_DIR}/vulkan ${Vulkan_INCLUDE_DIR}/vk_video DESTINATION ${check_dir}/vulkan-headers)
file(COPY ${ZARN_SDL3_INCLUDE_DIR}/SDL3 DESTINATION ${check_dir}/sdl3-headers)

set(windows_checks)
foreach(source ${windows_sources})
  string(MAKE_C_IDENTIFIER ${source} name)
  set(stamp ${check_dir}/${name}.checked)
  add_custom_command(OUTPUT ${stamp}
    COMMAND ${ZARN_MINGW_CXX} -std=c++20 -fsyntax-only -Wall -Wextra -Werror
            -I${PROJECT_SOURCE_DIR} -I${check_dir}/vulkan-headers -I${check_dir}/sdl3-headers
            -MMD -MF ${stamp}.d -MT ${stamp} ${PROJECT_SOURCE_DIR}/${source}
    COMMAND ${CMAKE_COMMAND} -E touch ${stamp}
    DEPENDS ${PROJECT_SOURCE_DIR}/${source}
    DEPFILE ${stamp}.d
    COMMENT "Compiling ${source} for Windows (syntax only)"
    VERBATIM)
  list(APPEND windows_checks ${stamp})
endforeach()
add_custom_target(windows_check ALL DEPENDS ${windows_checks})
