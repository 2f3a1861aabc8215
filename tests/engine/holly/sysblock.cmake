# Holly's system block with its channel-2 DMA, and G2 DMA, over the memory map.
zarn_add_test(test_holly_sysblock
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/sys_block_test.cpp ${CMAKE_CURRENT_LIST_DIR}/g2_dma_test.cpp
  LIBS zarn_engine)
