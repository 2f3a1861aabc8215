# The SH-4 DMA controller over the console's memory map.
zarn_add_test(test_sh4_dmac SOURCES dmac_test.cpp LIBS zarn_engine)
