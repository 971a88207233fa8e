# Which kernels the build holds, decided in this file only.
#
# A kernel is one file compiled with its instruction sets' flags and no
# other file is. quv_add_kernel(<target> <file> <isa>) adds it to <target>
# when the processor kind and the cap QUV_MAX_ISA allow it, and then defines
# QUV_HAS_<LEVEL> on <target> (QUV_HAS_BMI2, QUV_HAS_AVX2, QUV_HAS_AVX512)
# for the code that lists the kernels in its table. <isa> is one of
#   scalar        no flags, always built
#   bmi2          -mbmi2
#   avx2          -mavx2
#   avx512bw      AVX-512 F and BW
#   avx512vbmi    and VBMI
#   avx512vbmi2   and VBMI2, with POPCNT
# The last three are the cap level avx512: a cap names a level, a kernel
# names exactly the sets it may use, as the code's run-time test does.

# The levels in order; a cap holds its own and every level before it.
set(QUV_ISA_LEVELS scalar bmi2 avx2 avx512)
set(QUV_MAX_ISA avx512 CACHE STRING
    "The highest instruction sets the kernels may use: scalar, bmi2, avx2 or avx512")
set_property(CACHE QUV_MAX_ISA PROPERTY STRINGS ${QUV_ISA_LEVELS})
if(NOT QUV_MAX_ISA IN_LIST QUV_ISA_LEVELS)
  list(JOIN QUV_ISA_LEVELS ", " levels)
  message(FATAL_ERROR "QUV_MAX_ISA is '${QUV_MAX_ISA}'; it must be one of: ${levels}")
endif()

# quv_processor_is_x86_64(<processor> <pointer size> <result>): whether a
# processor name as CMake reports it (uname -m on Linux and the BSDs, the
# environment's PROCESSOR_ARCHITECTURE on Windows) is x86-64, in 64-bit mode.
function(quv_processor_is_x86_64 processor pointer_size result)
  string(TOLOWER "${processor}" processor)
  if(processor MATCHES "^(x86_64|amd64)$" AND pointer_size EQUAL 8)
    set(${result} TRUE PARENT_SCOPE)
  else()
    set(${result} FALSE PARENT_SCOPE)
  endif()
endfunction()

# quv_isa_level(<isa> <result>): the cap level an isa belongs to, or
# NOTFOUND for a name that is none.
function(quv_isa_level isa result)
  if(isa MATCHES "^(scalar|bmi2|avx2)$")
    set(${result} ${isa} PARENT_SCOPE)
  elseif(isa MATCHES "^avx512(bw|vbmi|vbmi2)$")
    set(${result} avx512 PARENT_SCOPE)
  else()
    set(${result} NOTFOUND PARENT_SCOPE)
  endif()
endfunction()

# quv_isa_allowed(<isa> <x86-64> <cap> <result>): whether a kernel of that
# isa is built for that processor kind under that cap.
function(quv_isa_allowed isa x86_64 cap result)
  quv_isa_level(${isa} level)
  if(NOT level)
    message(FATAL_ERROR "unknown instruction set '${isa}' for a kernel; "
                        "one of: scalar bmi2 avx2 avx512bw avx512vbmi avx512vbmi2")
  endif()
  list(FIND QUV_ISA_LEVELS ${level} rank)
  list(FIND QUV_ISA_LEVELS ${cap} cap_rank)
  if(level STREQUAL "scalar" OR (x86_64 AND rank LESS_EQUAL cap_rank))
    set(${result} TRUE PARENT_SCOPE)
  else()
    set(${result} FALSE PARENT_SCOPE)
  endif()
endfunction()

# The compiler flags of each isa.
set(quv_isa_flags_scalar "")
set(quv_isa_flags_bmi2 -mbmi2)
set(quv_isa_flags_avx2 -mavx2)
set(quv_isa_flags_avx512bw -mavx512f -mavx512bw)
set(quv_isa_flags_avx512vbmi ${quv_isa_flags_avx512bw} -mavx512vbmi)
set(quv_isa_flags_avx512vbmi2 ${quv_isa_flags_avx512vbmi} -mavx512vbmi2 -mpopcnt)

quv_processor_is_x86_64("${CMAKE_SYSTEM_PROCESSOR}" "${CMAKE_SIZEOF_VOID_P}" QUV_X86_64)
# The cap this build holds: nothing but scalar kernels off x86-64.
if(QUV_X86_64)
  set(QUV_ISA_CAP ${QUV_MAX_ISA})
else()
  set(QUV_ISA_CAP scalar)
endif()

# quv_add_kernel(<target> <file> <isa>): see above.
function(quv_add_kernel target file isa)
  quv_isa_allowed(${isa} ${QUV_X86_64} ${QUV_ISA_CAP} allowed)
  if(NOT allowed)
    set_property(TARGET ${target} APPEND PROPERTY QUV_KERNELS_LEFT_OUT ${isa})
    return()
  endif()
  target_sources(${target} PRIVATE ${file})
  if(quv_isa_flags_${isa})
    set_source_files_properties(${file} PROPERTIES COMPILE_OPTIONS "${quv_isa_flags_${isa}}")
  endif()
  quv_isa_level(${isa} level)
  if(NOT level STREQUAL "scalar")
    string(TOUPPER ${level} level)
    target_compile_definitions(${target} PUBLIC QUV_HAS_${level})
  endif()
  set_property(TARGET ${target} APPEND PROPERTY QUV_KERNELS ${isa})
  set_property(GLOBAL APPEND PROPERTY QUV_KERNEL_TARGETS ${target})
endfunction()

# quv_report_kernels(<coder> <target>...): one configure line that says
# which kernels each of the coder's targets holds, and which it left out.
function(quv_report_kernels coder)
  set(parts)
  foreach(target IN LISTS ARGN)
    get_property(built TARGET ${target} PROPERTY QUV_KERNELS)
    get_property(left_out TARGET ${target} PROPERTY QUV_KERNELS_LEFT_OUT)
    if(NOT built AND NOT left_out)
      continue()
    endif()
    list(REMOVE_DUPLICATES built)
    list(JOIN built " " part)
    if(left_out)
      list(REMOVE_DUPLICATES left_out)
      list(JOIN left_out " " left_out)
      string(APPEND part " (not built: ${left_out})")
    endif()
    list(APPEND parts "${target} ${part}")
  endforeach()
  list(JOIN parts "; " parts)
  message(STATUS "${coder} kernels (up to ${QUV_ISA_CAP}): ${parts}")
endfunction()

# quv_describe_built_isas(<target>): tells the processor description (the
# one target that asks the processor) what this build holds, so that it
# reports nothing above the cap.
function(quv_describe_built_isas target)
  if(QUV_X86_64)
    target_compile_definitions(${target} PUBLIC QUV_X86_PATHS=1)
  else()
    target_compile_definitions(${target} PUBLIC QUV_X86_PATHS=0)
  endif()
  list(FIND QUV_ISA_LEVELS ${QUV_ISA_CAP} cap_rank)
  foreach(level IN LISTS QUV_ISA_LEVELS)
    list(FIND QUV_ISA_LEVELS ${level} rank)
    if(rank GREATER 0 AND rank LESS_EQUAL cap_rank)
      string(TOUPPER ${level} name)
      target_compile_definitions(${target} PRIVATE QUV_HAS_${name})
    endif()
  endforeach()
  target_compile_definitions(${target} PRIVATE QUV_ISA_CAP="${QUV_ISA_CAP}")
endfunction()
