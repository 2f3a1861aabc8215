# Finds the project's libraries. SDL3 and libchdr come from the system where the
# release ships them, otherwise from the prefix that scripts/setup.sh builds them
# into (outside the checkout, so every clone on the machine shares it).
if(DEFINED ENV{ZARN_DEPS_PREFIX})
  set(ZARN_DEPS_PREFIX "$ENV{ZARN_DEPS_PREFIX}" CACHE PATH "Prefix of the libraries built from source")
elseif(DEFINED ENV{XDG_CACHE_HOME} AND NOT "$ENV{XDG_CACHE_HOME}" STREQUAL "")
  set(ZARN_DEPS_PREFIX "$ENV{XDG_CACHE_HOME}/krellmark-deps" CACHE PATH "Prefix of the libraries built from source")
else()
  set(ZARN_DEPS_PREFIX "$ENV{HOME}/.cache/krellmark-deps" CACHE PATH "Prefix of the libraries built from source")
endif()
list(APPEND CMAKE_PREFIX_PATH "${ZARN_DEPS_PREFIX}")

# Executables find shared libraries from the prefix through their RPATH: in the
# build tree CMake records the directories of the libraries it links by full
# path; installed executables keep the same directories.
set(CMAKE_INSTALL_RPATH_USE_LINK_PATH ON)

find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)
find_package(ZLIB REQUIRED)
find_package(GTest REQUIRED)
find_package(benchmark REQUIRED)

function(zarn_missing_dependency what)
  message(FATAL_ERROR "${what} not found (looked in ${ZARN_DEPS_PREFIX} and the system). "
                      "Run scripts/setup.sh to install or build it.")
endfunction()

# SDL3, release series 3.2 or later.
find_package(SDL3 3.2 CONFIG QUIET)
if(SDL3_FOUND AND TARGET SDL3::SDL3)
  add_library(zarn_sdl3 INTERFACE)
  target_link_libraries(zarn_sdl3 INTERFACE SDL3::SDL3)
  set(zarn_sdl3_version "${SDL3_VERSION}")
else()
  pkg_check_modules(ZARN_SDL3 QUIET IMPORTED_TARGET sdl3>=3.2.0)
  if(NOT ZARN_SDL3_FOUND)
    zarn_missing_dependency("SDL3 (3.2 or later)")
  endif()
  add_library(zarn_sdl3 INTERFACE)
  target_link_libraries(zarn_sdl3 INTERFACE PkgConfig::ZARN_SDL3)
  set(zarn_sdl3_version "${ZARN_SDL3_VERSION}")
endif()

# libchdr. Its headers live in include/libchdr/; both <chd.h> and
# <libchdr/chd.h> resolve.
pkg_check_modules(ZARN_CHDR QUIET IMPORTED_TARGET libchdr)
add_library(zarn_chdr INTERFACE)
if(ZARN_CHDR_FOUND)
  target_link_libraries(zarn_chdr INTERFACE PkgConfig::ZARN_CHDR)
  foreach(dir ${ZARN_CHDR_INCLUDE_DIRS})
    get_filename_component(parent "${dir}" DIRECTORY)
    target_include_directories(zarn_chdr SYSTEM INTERFACE "${parent}")
  endforeach()
  set(zarn_chdr_version "${ZARN_CHDR_VERSION}")
  # The library and the folder above its headers, for the CHD fuzzer.
  set(ZARN_CHDR_LIBRARY "${ZARN_CHDR_LINK_LIBRARIES}")
  list(GET ZARN_CHDR_INCLUDE_DIRS 0 ZARN_CHDR_INCLUDE_DIR)
  get_filename_component(ZARN_CHDR_INCLUDE_DIR "${ZARN_CHDR_INCLUDE_DIR}" DIRECTORY)
else()
  find_path(ZARN_CHDR_INCLUDE_DIR libchdr/chd.h)
  find_library(ZARN_CHDR_LIBRARY chdr)
  if(NOT ZARN_CHDR_INCLUDE_DIR OR NOT ZARN_CHDR_LIBRARY)
    zarn_missing_dependency("libchdr")
  endif()
  target_include_directories(zarn_chdr SYSTEM INTERFACE "${ZARN_CHDR_INCLUDE_DIR}"
                                                        "${ZARN_CHDR_INCLUDE_DIR}/libchdr")
  target_link_libraries(zarn_chdr INTERFACE "${ZARN_CHDR_LIBRARY}")
  set(zarn_chdr_version "unknown version")
endif()

# Vulkan 1.1 loader and headers.
find_package(Vulkan QUIET)
if(NOT Vulkan_FOUND)
  zarn_missing_dependency("Vulkan (loader and headers)")
endif()
add_library(zarn_vulkan INTERFACE)
target_link_libraries(zarn_vulkan INTERFACE Vulkan::Vulkan)

pkg_check_modules(ZARN_TOMLPLUSPLUS QUIET IMPORTED_TARGET tomlplusplus)
if(NOT ZARN_TOMLPLUSPLUS_FOUND)
  zarn_missing_dependency("toml++ (pkg-config tomlplusplus)")
endif()
add_library(zarn_tomlplusplus INTERFACE)
target_link_libraries(zarn_tomlplusplus INTERFACE PkgConfig::ZARN_TOMLPLUSPLUS)

pkg_check_modules(ZARN_XXHASH QUIET IMPORTED_TARGET libxxhash)
if(NOT ZARN_XXHASH_FOUND)
  zarn_missing_dependency("xxHash (pkg-config libxxhash)")
endif()
add_library(zarn_xxhash INTERFACE)
target_link_libraries(zarn_xxhash INTERFACE PkgConfig::ZARN_XXHASH)

find_package(Freetype QUIET)
if(NOT Freetype_FOUND)
  zarn_missing_dependency("FreeType")
endif()
add_library(zarn_freetype INTERFACE)
target_link_libraries(zarn_freetype INTERFACE Freetype::Freetype)

message(STATUS "SDL3 ${zarn_sdl3_version}, libchdr ${zarn_chdr_version} (prefix ${ZARN_DEPS_PREFIX})")
