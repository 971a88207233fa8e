# cmake -P kernel_decision_test.cmake: which kernels cmake/kernels.cmake
# builds, for each processor name CMake may report and each cap. Fails with
# the first wrong decision.
cmake_minimum_required(VERSION 3.25)
include(${CMAKE_CURRENT_LIST_DIR}/../../cmake/kernels.cmake)

set(failures 0)
macro(expect what actual expected)
  if(NOT "${actual}" STREQUAL "${expected}")
    message(SEND_ERROR "${what}: ${actual}, expected ${expected}")
    math(EXPR failures "${failures} + 1")
  endif()
endmacro()

# processor, pointer size, whether it is x86-64
set(kinds
    "x86_64 8 TRUE" "amd64 8 TRUE" "AMD64 8 TRUE" "X86_64 8 TRUE"
    "x86_64 4 FALSE" "i686 4 FALSE" "aarch64 8 FALSE" "arm64 8 FALSE" "riscv64 8 FALSE"
    "ppc64le 8 FALSE" "amd64x 8 FALSE")
foreach(kind IN LISTS kinds)
  separate_arguments(kind UNIX_COMMAND "${kind}")
  list(GET kind 0 processor)
  list(GET kind 1 pointer)
  list(GET kind 2 expected)
  quv_processor_is_x86_64(${processor} ${pointer} is)
  expect("${processor} with ${pointer}-byte pointers is x86-64" ${is} ${expected})
endforeach()

# x86-64, cap, then which of scalar bmi2 avx2 avx512bw avx512vbmi avx512vbmi2
# are built
set(isas scalar bmi2 avx2 avx512bw avx512vbmi avx512vbmi2)
set(decisions
    "TRUE avx512 1 1 1 1 1 1" "TRUE avx2 1 1 1 0 0 0" "TRUE bmi2 1 1 0 0 0 0"
    "TRUE scalar 1 0 0 0 0 0" "FALSE avx512 1 0 0 0 0 0" "FALSE scalar 1 0 0 0 0 0")
foreach(decision IN LISTS decisions)
  separate_arguments(decision UNIX_COMMAND "${decision}")
  list(POP_FRONT decision x86_64 cap)
  foreach(isa expected IN ZIP_LISTS isas decision)
    quv_isa_allowed(${isa} ${x86_64} ${cap} allowed)
    if(allowed)
      set(allowed 1)
    else()
      set(allowed 0)
    endif()
    expect("${isa} built on x86-64 ${x86_64} up to ${cap}" ${allowed} ${expected})
  endforeach()
endforeach()

if(failures GREATER 0)
  message(FATAL_ERROR "${failures} wrong kernel decisions")
endif()
message(STATUS "every processor kind and cap decided as expected")
