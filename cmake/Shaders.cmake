# GLSL shaders compiled to SPIR-V at build time with glslc and embedded in the
# program; no SPIR-V is kept in the repository.
find_program(ZARN_GLSLC glslc)
if(NOT ZARN_GLSLC)
  message(FATAL_ERROR "glslc not found: run scripts/setup.sh")
endif()

# zarn_add_shaders(<target> NAMESPACE <c++ namespace> SOURCES <files...>)
# Each source (its stage from the extension: .vert, .frag, .comp, ...) becomes
# `inline constexpr uint32_t <name>_<stage>[]` with entry point "main", in the
# header <source folder relative to the project>/<name>_<stage>.h under the
# build's generated folder, which <target> gets as an include directory.
function(zarn_add_shaders target)
  cmake_parse_arguments(S "" "NAMESPACE" "SOURCES" ${ARGN})
  set(generated ${PROJECT_BINARY_DIR}/generated)
  set(outputs)
  foreach(src ${S_SOURCES})
    get_filename_component(path ${src} ABSOLUTE)
    get_filename_component(dir ${path} DIRECTORY)
    get_filename_component(name ${path} NAME_WE)
    get_filename_component(ext ${path} LAST_EXT)
    string(SUBSTRING ${ext} 1 -1 stage)
    file(RELATIVE_PATH rel_dir ${PROJECT_SOURCE_DIR} ${dir})
    set(out_dir ${generated}/${rel_dir})
    set(words ${out_dir}/${name}_${stage}.spv.inc)
    set(header ${out_dir}/${name}_${stage}.h)
    add_custom_command(
      OUTPUT ${words}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${out_dir}
      COMMAND ${ZARN_GLSLC} --target-env=vulkan1.1 -fentry-point=main -Werror -mfmt=c
              -MD -MF ${words}.d -o ${words} ${path}
      DEPENDS ${path}
      DEPFILE ${words}.d
      COMMENT "Compiling shader ${rel_dir}/${name}${ext}"
      VERBATIM)
    file(GENERATE OUTPUT ${header} CONTENT
"// Made by the build from ${rel_dir}/${name}${ext}: SPIR-V words, entry point \"main\".
#pragma once

#include <cstdint>

namespace ${S_NAMESPACE} {

inline constexpr uint32_t ${name}_${stage}[] =
#include \"${name}_${stage}.spv.inc\"
    ;

}  // namespace ${S_NAMESPACE}
")
    list(APPEND outputs ${words} ${header})
  endforeach()
  add_custom_target(${target}_shaders DEPENDS ${outputs})
  add_dependencies(${target} ${target}_shaders)
  target_include_directories(${target} PUBLIC ${generated})
endfunction()
