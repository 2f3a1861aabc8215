# `cmake --install <build> --prefix DIR` lays out a copy that runs for any user
# from wherever DIR is moved:
#   DIR/bin/                  the port and the test title (headless and with
#                             the framework), the read-me the menu opens, and
#                             the title's configuration for its framework build
#   DIR/bin/frontend/         their run-time folder (the user interface's fonts
#                             and pages)
#   DIR/lib/krellmark/        the libraries built from source into the deps
#                             prefix (SDL3, libchdr), which the executables find
#                             through a RUNPATH relative to themselves
#   DIR/share/krellmark/test-title/   the test title's configuration and discs
# Libraries that come from the system are left to the system.
set(ZARN_INSTALL_LIBDIR lib/krellmark)
set(zarn_installed_programs krellmark krellmark-test-title krellmark-test-title-kelvara)
foreach(program ${zarn_installed_programs})
  set_target_properties(${program} PROPERTIES
    INSTALL_RPATH "$ORIGIN/../${ZARN_INSTALL_LIBDIR}"
    INSTALL_RPATH_USE_LINK_PATH OFF)
endforeach()
install(TARGETS ${zarn_installed_programs} RUNTIME DESTINATION bin)
# The executables look for these beside themselves.
install(DIRECTORY ${ZARN_FRONTEND_DIR}/ DESTINATION bin/frontend)
install(FILES ${PROJECT_SOURCE_DIR}/README.md DESTINATION bin)

set(title_files)
foreach(file test-title.toml test-title.gdi test-title-1.iso test-title-2.raw test-title-3.iso
             test-title.cue test-title.chd)
  list(APPEND title_files ${ZARN_TEST_TITLE_DIR}/${file})
endforeach()
install(FILES ${title_files} DESTINATION share/krellmark/test-title)
# The framework build started bare reads its configuration beside itself;
# this one names the installed disc relative to itself, so it moves along.
install(CODE "set(zarn_title_config \"${ZARN_TEST_TITLE_DIR}/test-title.toml\")
set(zarn_title_staged \"${CMAKE_CURRENT_BINARY_DIR}/install/krellmark-test-title.toml\")")
install(CODE [[
file(READ "${zarn_title_config}" text)
string(REGEX REPLACE "\nimage = [^\n]*" "\nimage = \"../share/krellmark/test-title/test-title.gdi\"" text
       "${text}")
file(WRITE "${zarn_title_staged}" "${text}")
file(INSTALL "${zarn_title_staged}" DESTINATION "${CMAKE_INSTALL_PREFIX}/bin")
]])

# The private libraries: whatever the executables load from the deps prefix,
# with their symbolic-link chain (libSDL3.so.0 -> libSDL3.so.0.2.10).
install(CODE "set(zarn_deps_prefix \"${ZARN_DEPS_PREFIX}\")
set(zarn_private_libdir \"${ZARN_INSTALL_LIBDIR}\")")
install(CODE [[
file(GET_RUNTIME_DEPENDENCIES
  EXECUTABLES $<TARGET_FILE:krellmark> $<TARGET_FILE:krellmark-test-title>
              $<TARGET_FILE:krellmark-test-title-kelvara>
  RESOLVED_DEPENDENCIES_VAR zarn_resolved
  UNRESOLVED_DEPENDENCIES_VAR zarn_unresolved)
if(zarn_unresolved)
  message(FATAL_ERROR "libraries the executables need cannot be found: ${zarn_unresolved}")
endif()
file(REAL_PATH "${zarn_deps_prefix}" zarn_deps_real)
foreach(library ${zarn_resolved})
  file(REAL_PATH "${library}" library_real)
  cmake_path(IS_PREFIX zarn_deps_real "${library_real}" NORMALIZE from_prefix)
  if(from_prefix)
    file(INSTALL "${library}" DESTINATION "${CMAKE_INSTALL_PREFIX}/${zarn_private_libdir}"
         FOLLOW_SYMLINK_CHAIN)
  endif()
endforeach()
]])
