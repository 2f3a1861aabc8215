include(GoogleTest)

# Runs a command in an X server of its own (tests that open windows).
set(ZARN_WITH_XVFB ${PROJECT_SOURCE_DIR}/tests/support/with_xvfb.sh)

# zarn_add_test(NAME LABEL <label> SOURCES <files...> LIBS <targets...> [ENVIRONMENT <VAR=value>]
#               [LAUNCHER <command...>])
# One GoogleTest executable per area, discovered by CTest with the area's label.
# ENVIRONMENT sets one variable for every test of the executable under CTest.
# LAUNCHER runs the executable inside another command (ZARN_WITH_XVFB for a display),
# for the discovery and for every test.
function(zarn_add_test name)
  cmake_parse_arguments(T "" "LABEL;ENVIRONMENT" "SOURCES;LIBS;LAUNCHER" ${ARGN})
  set(environment)
  if(T_ENVIRONMENT)
    set(environment ENVIRONMENT "${T_ENVIRONMENT}")
  endif()
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gtest_main Threads::Threads)
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR} ${PROJECT_SOURCE_DIR}/tests)
  if(T_LAUNCHER)
    set_target_properties(${name} PROPERTIES CROSSCOMPILING_EMULATOR "${T_LAUNCHER}")
  endif()
  target_compile_definitions(${name} PRIVATE
    ZARN_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
    ZARN_BINARY_DIR="${PROJECT_BINARY_DIR}")
  gtest_discover_tests(${name}
    PROPERTIES LABELS "${T_LABEL}" ${environment}
    DISCOVERY_TIMEOUT 60
    WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
endfunction()
