# The helpers of translated code, and against qemu-sh4 running the same
# operations over the same operands.
zarn_sh4_program(NAME sh4_helpers SOURCES ${ZARN_GUEST_DIR}/helpers/helpers.c LINUX)
zarn_add_test(test_sh4_helpers SOURCES helpers_test.cpp LIBS zarn_engine)
add_dependencies(test_sh4_helpers guest_sh4_helpers)
target_compile_definitions(test_sh4_helpers PRIVATE
  QEMU_SH4="${QEMU_SH4}"
  HELPERS_GUEST="${CMAKE_CURRENT_BINARY_DIR}/sh4_helpers-linux.elf")
