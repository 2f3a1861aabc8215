# The SH-4 interpreter: guest programs run both by the interpreter (bare build)
# and by qemu-sh4 (Linux-user build) with identical output, plus the cases the
# reference cannot check.
set(interp_guest ${ZARN_GUEST_DIR}/interp)
# -O0: when optimising, the SH cross compiler has been seen to reuse a stale T
# bit for a later condition (at -O1 too), which would silence the checks.
set(interp_cflags -O0)
set(interp_programs alu memory branch fpu)
foreach(p ${interp_programs})
  zarn_sh4_program(NAME interp_${p} SOURCES ${interp_guest}/start.S ${interp_guest}/${p}.c BARE LINUX
    CFLAGS ${interp_cflags} DEPENDS ${interp_guest}/guest_io.h)
endforeach()

# Random-instruction programs, generated at build time from fixed seeds.
find_package(Python3 REQUIRED COMPONENTS Interpreter)
set(interp_random_seeds 1 2 3)
foreach(seed ${interp_random_seeds})
  set(src ${CMAKE_CURRENT_BINARY_DIR}/interp_random_${seed}.S)
  add_custom_command(OUTPUT ${src}
    COMMAND ${Python3_EXECUTABLE} ${interp_guest}/gen_random.py ${seed} 3000 ${src}
    DEPENDS ${interp_guest}/gen_random.py
    COMMENT "Generating random SH-4 program (seed ${seed})"
    VERBATIM)
  zarn_sh4_program(NAME interp_random_${seed}
    SOURCES ${interp_guest}/start.S ${interp_guest}/random.c ${src} BARE LINUX
    CFLAGS ${interp_cflags} DEPENDS ${interp_guest}/guest_io.h)
  list(APPEND interp_programs random_${seed})
endforeach()

# The compute-bound program of bench_interpreter.
zarn_sh4_program(NAME interp_bench SOURCES ${interp_guest}/start.S ${interp_guest}/bench.c BARE LINUX
  DEPENDS ${interp_guest}/guest_io.h ${ZARN_GUEST_DIR}/compute_round.h)

zarn_add_test(test_sh4_interpreter
  SOURCES interpreter_diff_test.cpp interpreter_test.cpp interpreter_fpu_test.cpp interpreter_trace_test.cpp
  LIBS zarn_engine)
foreach(p ${interp_programs})
  add_dependencies(test_sh4_interpreter guest_interp_${p})
endforeach()
add_dependencies(test_sh4_interpreter guest_interp_bench)
target_compile_definitions(test_sh4_interpreter PRIVATE
  QEMU_SH4="${QEMU_SH4}"
  SH4_NM="${SH4_NM}"
  INTERP_GUEST_DIR="${CMAKE_CURRENT_BINARY_DIR}")
