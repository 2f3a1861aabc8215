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

find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)
find_package(ZLIB REQUIRED)
find_package(GTest REQUIRED)
find_package(benchmark REQUIRED)
