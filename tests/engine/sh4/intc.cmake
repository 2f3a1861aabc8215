zarn_add_test(test_sh4_intc SOURCES intc_test.cpp LIBS zarn_engine)
