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
  set(srcs)
  foreach(s ${G_SOURCES})
    get_filename_component(abs ${s} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
    list(APPEND srcs ${abs})
  endforeach()
  set(common -ml -m4 -O2 -nostdlib -ffreestanding -fno-builtin -fno-pic -static
      -I${ZARN_GUEST_DIR} -Wl,-e,${G_ENTRY} -Wl,--build-id=none -Wl,-z,noexecstack ${G_CFLAGS})
  set(outputs)
  if(G_BARE)
    set(elf ${CMAKE_CURRENT_BINARY_DIR}/${G_NAME}-bare.elf)
    set(bin ${CMAKE_CURRENT_BINARY_DIR}/${G_NAME}-bare.bin)
    add_custom_command(OUTPUT ${elf} ${bin}
      COMMAND ${SH4_GCC} ${common} -DZARN_GUEST_BARE=1 -Wl,-Ttext=${G_ADDRESS} ${G_LDFLAGS} -o ${elf} ${srcs} -lgcc
      COMMAND ${SH4_OBJCOPY} -O binary ${elf} ${bin}
      DEPENDS ${srcs} ${G_DEPENDS}
      COMMENT "Building SH-4 guest program ${G_NAME} (bare)"
      VERBATIM)
    list(APPEND outputs ${elf} ${bin})
  endif()
  if(G_LINUX)
    set(elf ${CMAKE_CURRENT_BINARY_DIR}/${G_NAME}-linux.elf)
    add_custom_command(OUTPUT ${elf}
      COMMAND ${SH4_GCC} ${common} -DZARN_GUEST_LINUX=1 ${G_LDFLAGS} -o ${elf} ${srcs} -lgcc
      DEPENDS ${srcs} ${G_DEPENDS}
      COMMENT "Building SH-4 guest program ${G_NAME} (Linux user)"
      VERBATIM)
    list(APPEND outputs ${elf})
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
  set(srcs)
  foreach(s ${G_SOURCES})
    get_filename_component(abs ${s} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
    list(APPEND srcs ${abs})
  endforeach()
  set(common -march=armv4 -marm -O2 -nostdlib -ffreestanding -fno-builtin -static -I${ZARN_GUEST_DIR}
      -Wl,-Ttext=${G_ADDRESS} -Wl,-e,_start -Wl,--build-id=none ${G_CFLAGS})
  set(outputs)
  if(NOT G_BARE AND NOT G_LINUX)
    set(elf ${CMAKE_CURRENT_BINARY_DIR}/${G_NAME}.elf)
    set(bin ${CMAKE_CURRENT_BINARY_DIR}/${G_NAME}.bin)
    add_custom_command(OUTPUT ${elf} ${bin}
      COMMAND ${ARM_GCC} ${common} -o ${elf} ${srcs} -lgcc
      COMMAND ${ARM_OBJCOPY} -O binary ${elf} ${bin}
      DEPENDS ${srcs} ${G_DEPENDS}
      COMMENT "Building ARM7 guest program ${G_NAME}"
      VERBATIM)
    list(APPEND outputs ${elf} ${bin})
  endif()
  if(G_BARE)
    set(elf ${CMAKE_CURRENT_BINARY_DIR}/${G_NAME}-bare.elf)
    set(bin ${CMAKE_CURRENT_BINARY_DIR}/${G_NAME}-bare.bin)
    add_custom_command(OUTPUT ${elf} ${bin}
      COMMAND ${ARM_GCC} ${common} -DZARN_GUEST_BARE=1 -o ${elf} ${srcs} -lgcc
      COMMAND ${ARM_OBJCOPY} -O binary ${elf} ${bin}
      DEPENDS ${srcs} ${G_DEPENDS}
      COMMENT "Building ARM7 guest program ${G_NAME} (bare)"
      VERBATIM)
    list(APPEND outputs ${elf} ${bin})
  endif()
  if(G_LINUX)
    set(elf ${CMAKE_CURRENT_BINARY_DIR}/${G_NAME}-linux.elf)
    add_custom_command(OUTPUT ${elf}
      COMMAND ${ARM_GCC} ${common} -DZARN_GUEST_LINUX=1 -o ${elf} ${srcs} -lgcc
      DEPENDS ${srcs} ${G_DEPENDS}
      COMMENT "Building ARM7 guest program ${G_NAME} (Linux user)"
      VERBATIM)
    list(APPEND outputs ${elf})
  endif()
  add_custom_target(guest_${G_NAME} ALL DEPENDS ${outputs})
endfunction()
