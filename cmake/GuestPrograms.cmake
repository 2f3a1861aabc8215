# Guest programs are built with the cross toolchains by custom commands, so the
# host build stays an ordinary host build.

find_program(SH4_GCC sh4-linux-gnu-gcc)
find_program(SH4_OBJCOPY sh4-linux-gnu-objcopy)
find_program(SH4_OBJDUMP sh4-linux-gnu-objdump)
find_program(SH4_NM sh4-linux-gnu-nm)
find_program(ARM_GCC arm-none-eabi-gcc)
find_program(ARM_OBJCOPY arm-none-eabi-objcopy)
find_program(ARM_OBJDUMP arm-none-eabi-objdump)
find_program(QEMU_SH4 qemu-sh4)
find_program(QEMU_ARM qemu-arm)
foreach(tool SH4_GCC SH4_OBJCOPY SH4_OBJDUMP SH4_NM ARM_GCC ARM_OBJCOPY ARM_OBJDUMP QEMU_SH4 QEMU_ARM)
  if(NOT ${tool})
    message(FATAL_ERROR "${tool} not found: run scripts/setup.sh first")
  endif()
endforeach()

set(ZARN_GUEST_DIR ${PROJECT_SOURCE_DIR}/tests/guest)

# zarn_guest_build(<outputs variable> CC <compiler> OBJCOPY <objcopy> ELF <file> [BIN <file>]
#                  FLAGS <flags...> SOURCES <files...> DEPENDS <files...> COMMENT <text>)
# One build of a guest program by custom commands: the ELF, and its raw image
# when BIN is given. Appends the files made to the outputs variable.
function(zarn_guest_build outputs_var)
  cmake_parse_arguments(B "" "CC;OBJCOPY;ELF;BIN;COMMENT" "FLAGS;SOURCES;DEPENDS" ${ARGN})
  # Local names of their own: the caller's list is often called "outputs".
  set(build_commands COMMAND ${B_CC} ${B_FLAGS} -o ${B_ELF} ${B_SOURCES} -lgcc)
  set(build_files ${B_ELF})
  if(B_BIN)
    list(APPEND build_commands COMMAND ${B_OBJCOPY} -O binary ${B_ELF} ${B_BIN})
    list(APPEND build_files ${B_BIN})
  endif()
  add_custom_command(OUTPUT ${build_files} ${build_commands}
    DEPENDS ${B_SOURCES} ${B_DEPENDS}
    COMMENT "${B_COMMENT}"
    VERBATIM)
  set(${outputs_var} ${${outputs_var}} ${build_files} PARENT_SCOPE)
endfunction()

# The sources of a guest program as absolute paths.
function(zarn_guest_sources out_var)
  set(srcs)
  foreach(s ${ARGN})
    get_filename_component(abs ${s} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
    list(APPEND srcs ${abs})
  endforeach()
  set(${out_var} ${srcs} PARENT_SCOPE)
endfunction()

# zarn_sh4_program(NAME <name> SOURCES <files...> [BARE] [LINUX]
#                  [ADDRESS <link address of the bare build, default 0x0C010000>]
#                  [ENTRY <symbol, default _start>] [CFLAGS <flags...>] [LDFLAGS <flags...>])
#
# Builds one source set twice where asked: a bare build linked at ADDRESS
# (<name>-bare.elf and the raw <name>-bare.bin) for our own CPU, and a
# freestanding Linux-user build (<name>-linux.elf) for qemu-sh4. The sources
# see ZARN_GUEST_BARE or ZARN_GUEST_LINUX. Target: guest_<name>.
function(zarn_sh4_program)
  cmake_parse_arguments(G "BARE;LINUX" "NAME;ADDRESS;ENTRY" "SOURCES;CFLAGS;LDFLAGS;DEPENDS" ${ARGN})
  if(NOT G_ADDRESS)
    set(G_ADDRESS 0x0C010000)
  endif()
  if(NOT G_ENTRY)
    set(G_ENTRY _start)
  endif()
  zarn_guest_sources(srcs ${G_SOURCES})
  set(common -ml -m4 -O2 -nostdlib -ffreestanding -fno-builtin -fno-pic -static
      -I${ZARN_GUEST_DIR} -Wl,-e,${G_ENTRY} -Wl,--build-id=none -Wl,-z,noexecstack ${G_CFLAGS})
  set(outputs)
  if(G_BARE)
    zarn_guest_build(outputs CC ${SH4_GCC} OBJCOPY ${SH4_OBJCOPY}
      ELF ${CMAKE_CURRENT_BINARY_DIR}/${G_NAME}-bare.elf BIN ${CMAKE_CURRENT_BINARY_DIR}/${G_NAME}-bare.bin
      FLAGS ${common} -DZARN_GUEST_BARE=1 -Wl,-Ttext=${G_ADDRESS} ${G_LDFLAGS}
      SOURCES ${srcs} DEPENDS ${G_DEPENDS} COMMENT "Building SH-4 guest program ${G_NAME} (bare)")
  endif()
  if(G_LINUX)
    zarn_guest_build(outputs CC ${SH4_GCC}
      ELF ${CMAKE_CURRENT_BINARY_DIR}/${G_NAME}-linux.elf
      FLAGS ${common} -DZARN_GUEST_LINUX=1 ${G_LDFLAGS}
      SOURCES ${srcs} DEPENDS ${G_DEPENDS} COMMENT "Building SH-4 guest program ${G_NAME} (Linux user)")
  endif()
  add_custom_target(guest_${G_NAME} ALL DEPENDS ${outputs})
endfunction()

# zarn_arm_program(NAME <name> SOURCES <files...> [BARE] [LINUX] [ADDRESS <default 0>]
#                  [CFLAGS <flags...>] [DEPENDS <files...>])
#
# An ARM7 program (ARM architecture version 4, ARM state). Without BARE or
# LINUX: one program for sound memory, <name>.elf and the raw <name>.bin.
# BARE: <name>-bare.elf and <name>-bare.bin, for our own core; LINUX:
# <name>-linux.elf for qemu-arm. Both builds of one source are linked at
# ADDRESS, so that they see the same addresses; the sources see
# ZARN_GUEST_BARE or ZARN_GUEST_LINUX. Target: guest_<name>.
function(zarn_arm_program)
  cmake_parse_arguments(G "BARE;LINUX" "NAME;ADDRESS" "SOURCES;CFLAGS;DEPENDS" ${ARGN})
  if(NOT G_ADDRESS)
    set(G_ADDRESS 0x0)
  endif()
  zarn_guest_sources(srcs ${G_SOURCES})
  set(common -march=armv4 -marm -O2 -nostdlib -ffreestanding -fno-builtin -static -I${ZARN_GUEST_DIR}
      -Wl,-Ttext=${G_ADDRESS} -Wl,-e,_start -Wl,--build-id=none ${G_CFLAGS})
  set(dir ${CMAKE_CURRENT_BINARY_DIR})
  set(outputs)
  if(NOT G_BARE AND NOT G_LINUX)
    zarn_guest_build(outputs CC ${ARM_GCC} OBJCOPY ${ARM_OBJCOPY} ELF ${dir}/${G_NAME}.elf BIN ${dir}/${G_NAME}.bin
      FLAGS ${common} SOURCES ${srcs} DEPENDS ${G_DEPENDS} COMMENT "Building ARM7 guest program ${G_NAME}")
  endif()
  if(G_BARE)
    zarn_guest_build(outputs CC ${ARM_GCC} OBJCOPY ${ARM_OBJCOPY}
      ELF ${dir}/${G_NAME}-bare.elf BIN ${dir}/${G_NAME}-bare.bin
      FLAGS ${common} -DZARN_GUEST_BARE=1
      SOURCES ${srcs} DEPENDS ${G_DEPENDS} COMMENT "Building ARM7 guest program ${G_NAME} (bare)")
  endif()
  if(G_LINUX)
    zarn_guest_build(outputs CC ${ARM_GCC} ELF ${dir}/${G_NAME}-linux.elf
      FLAGS ${common} -DZARN_GUEST_LINUX=1
      SOURCES ${srcs} DEPENDS ${G_DEPENDS} COMMENT "Building ARM7 guest program ${G_NAME} (Linux user)")
  endif()
  add_custom_target(guest_${G_NAME} ALL DEPENDS ${outputs})
endfunction()
