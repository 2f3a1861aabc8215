# The SH-4 decoder and disassembler; the disassembler is compared with the cross objdump.
zarn_add_test(test_sh4_decoder
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/decoder_test.cpp ${CMAKE_CURRENT_LIST_DIR}/disassembler_test.cpp
  LIBS zarn_engine)
target_compile_definitions(test_sh4_decoder PRIVATE SH4_OBJDUMP="${SH4_OBJDUMP}")
