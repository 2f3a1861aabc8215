# The guest-code runtime against hand-written translated functions.
zarn_add_test(test_sh4_runtime LABEL sh4
  SOURCES runtime_test.cpp translated_fixtures.cpp
  LIBS zarn_engine)
# The diagnostic traces read their switches once per process, so they get one of their own.
zarn_add_test(test_sh4_runtime_trace LABEL sh4
  SOURCES runtime_trace_test.cpp translated_fixtures.cpp
  LIBS zarn_engine)
