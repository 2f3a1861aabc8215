zarn_add_test(test_sh4_intc LABEL sh4 SOURCES intc_test.cpp LIBS zarn_engine)
