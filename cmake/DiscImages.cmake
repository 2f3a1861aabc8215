# Disc images of test programs, packed at build time from source: nothing
# binary is committed.
include_guard(GLOBAL)
find_package(Python3 REQUIRED COMPONENTS Interpreter)
# Cached: the guard includes this file once, and other folders call the function.
set(ZARN_DISC_PYTHON ${Python3_EXECUTABLE} CACHE INTERNAL "Python for pack_disc.py")
set(ZARN_PACK_DISC ${CMAKE_CURRENT_LIST_DIR}/pack_disc.py CACHE INTERNAL "The disc packer")

# zarn_disc_images(NAME <name> BOOT <boot binary> OUTPUT_DIR <folder> CONFIG <template.toml.in>
#                  [TREE <folder> [TREE_FILES <files...>]] [VOLUME <id>] [TITLE <text>] [PRODUCT <id>])
#
# Packs the boot binary as 1ST_READ.BIN, with the files of TREE beside it,
# into <folder>/<name>.gdi (three tracks, the data track at LBA 45,000 with
# boot sectors that name the boot file), <name>.cue (the same tracks) and
# <name>.chd (chdman's image of the .gdi), and writes <name>.toml from the
# template with @SHA1@ (the boot file's SHA-1) and @IMAGE@ filled in.
# TREE_FILES are the tree's files, which the images depend on.
# Target: <name>_disc.
function(zarn_disc_images)
  cmake_parse_arguments(D "" "NAME;BOOT;OUTPUT_DIR;CONFIG;TREE;VOLUME;TITLE;PRODUCT" "TREE_FILES" ${ARGN})
  set(outputs)
  foreach(ext gdi cue chd toml)
    list(APPEND outputs ${D_OUTPUT_DIR}/${D_NAME}.${ext})
  endforeach()
  set(options --name ${D_NAME} --boot ${D_BOOT} --out ${D_OUTPUT_DIR} --config ${D_CONFIG})
  if(D_TREE)
    list(APPEND options --tree ${D_TREE})
  endif()
  foreach(opt VOLUME TITLE PRODUCT)
    if(D_${opt})
      string(TOLOWER ${opt} flag)
      list(APPEND options --${flag} ${D_${opt}})
    endif()
  endforeach()
  add_custom_command(OUTPUT ${outputs}
    COMMAND ${ZARN_DISC_PYTHON} ${ZARN_PACK_DISC} ${options}
    DEPENDS ${ZARN_PACK_DISC} ${D_BOOT} ${D_CONFIG} ${D_TREE_FILES}
    COMMENT "Packing the disc images of ${D_NAME}"
    VERBATIM)
  add_custom_target(${D_NAME}_disc ALL DEPENDS ${outputs})
endfunction()
