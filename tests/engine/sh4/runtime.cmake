# The guest-code runtime against hand-written translated functions.
zarn_add_test(test_sh4_runtime
  SOURCES runtime_test.cpp translated_fixtures.cpp
  LIBS zarn_engine)
# The returns trace opens its file at the first return of the process, so the
# trace tests get a process of their own.
zarn_add_test(test_sh4_runtime_trace
  SOURCES runtime_trace_test.cpp translated_fixtures.cpp
  LIBS zarn_engine)
