include(GoogleTest)

# Runs a command in an X server of its own (tests that open windows).
set(ZARN_WITH_XVFB ${PROJECT_SOURCE_DIR}/tests/support/with_xvfb.sh)

# Every test is labelled with the folder it is defined in, as a path under
# tests/ ("engine/sh4", "driver/live", "title"), so that `ctest -L engine/sh4`
# runs one area and `ctest -L engine` every area below engine/.
# zarn_area_label(<variable>) sets variable to the current folder's label.
function(zarn_area_label variable)
  file(RELATIVE_PATH area ${PROJECT_SOURCE_DIR}/tests ${CMAKE_CURRENT_SOURCE_DIR})
  if(area STREQUAL "" OR area MATCHES "^\\.\\.")
    message(FATAL_ERROR "tests are defined in a folder under tests/, not in ${CMAKE_CURRENT_SOURCE_DIR}")
  endif()
  set(${variable} ${area} PARENT_SCOPE)
endfunction()

# zarn_add_test(NAME SOURCES <files...> LIBS <targets...> [LABELS <labels...>]
#               [ENVIRONMENT <VAR=value>] [LAUNCHER <command...>])
# One GoogleTest executable, its tests discovered by CTest with the folder's
# label and LABELS beside it (window: it opens windows; vk: it draws with
# Vulkan offscreen). ENVIRONMENT sets one variable for every test of the
# executable under CTest. LAUNCHER runs the executable inside another command
# (ZARN_WITH_XVFB for a display), for the discovery and for every test.
function(zarn_add_test name)
  cmake_parse_arguments(T "" "ENVIRONMENT" "SOURCES;LIBS;LABELS;LAUNCHER" ${ARGN})
  if(T_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "zarn_add_test(${name}): unknown arguments ${T_UNPARSED_ARGUMENTS}")
  endif()
  zarn_area_label(area)
  set(environment)
  if(T_ENVIRONMENT)
    set(environment ENVIRONMENT "${T_ENVIRONMENT}")
  endif()
  add_executable(${name} ${T_SOURCES})
  foreach(source ${T_SOURCES})
    get_filename_component(source ${source} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
    set_property(GLOBAL APPEND PROPERTY ZARN_TEST_SOURCES ${source})
  endforeach()
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gtest_main Threads::Threads)
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR} ${PROJECT_SOURCE_DIR}/tests)
  if(T_LAUNCHER)
    set_target_properties(${name} PROPERTIES CROSSCOMPILING_EMULATOR "${T_LAUNCHER}")
  endif()
  target_compile_definitions(${name} PRIVATE
    ZARN_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
    ZARN_BINARY_DIR="${PROJECT_BINARY_DIR}")
  gtest_discover_tests(${name}
    PROPERTIES LABELS ${area} ${environment}
    DISCOVERY_TIMEOUT 60
    WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
  # The discovery's properties take one value each, so the labels beside the
  # folder's are set by a script that CTest runs after the discovered list.
  if(T_LABELS)
    set(labels_script ${CMAKE_CURRENT_BINARY_DIR}/${name}_labels.cmake)
    file(WRITE ${labels_script}
      "foreach(test IN LISTS ${name}_TESTS)\n"
      "  set_tests_properties(\"\${test}\" PROPERTIES LABELS \"${area};${T_LABELS}\")\n"
      "endforeach()\n")
    set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${labels_script})
  endif()
endfunction()

# zarn_add_command_test(NAME COMMAND <command...> [TIMEOUT <seconds>])
# One command run as one test, with the folder's label.
function(zarn_add_command_test name)
  cmake_parse_arguments(T "" "TIMEOUT" "COMMAND" ${ARGN})
  if(T_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "zarn_add_command_test(${name}): unknown arguments ${T_UNPARSED_ARGUMENTS}")
  endif()
  zarn_area_label(area)
  add_test(NAME ${name} COMMAND ${T_COMMAND})
  set_tests_properties(${name} PROPERTIES LABELS "${area}")
  if(T_TIMEOUT)
    set_tests_properties(${name} PROPERTIES TIMEOUT ${T_TIMEOUT})
  endif()
endfunction()
