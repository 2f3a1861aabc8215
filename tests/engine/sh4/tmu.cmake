# The SH-4 timer unit against its scheduler events and interrupt sources.
zarn_add_test(test_sh4_tmu SOURCES tmu_test.cpp LIBS zarn_engine)
