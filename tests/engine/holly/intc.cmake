zarn_add_test(test_holly_intc SOURCES intc_test.cpp LIBS zarn_engine)
