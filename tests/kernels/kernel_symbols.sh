#!/bin/sh
# Fails when a kernel's object file defines a weak code symbol outside its
# coder's namespace for its instruction set (digitweave::avx2, ...): the
# linker may take that copy, built with the kernel's flags, for every file.
# Meaningful on a build without the optimiser (the sanitize preset), where no
# inline function is inlined unless it must be.
#   kernel_symbols.sh NM OBJECTS...   (each a file or a CMake list of files;
#                                      objects other than kernels/ ones are skipped)
nm=$1
shift
status=0
checked=0
objects=$(printf '%s\n' "$@" | tr ';' '\n')
old_ifs=$IFS
IFS='
'
for object in $objects; do
  IFS=$old_ifs
  case $object in
    */kernels/*_scalar.cpp.o) set_name=scalar ;;
    */kernels/*_pdep.cpp.o | */kernels/*_pext.cpp.o | */kernels/*_bmi2.cpp.o) set_name=bmi2 ;;
    */kernels/*_avx2.cpp.o) set_name=avx2 ;;
    */kernels/*_vbmi.cpp.o | */kernels/*_avx512.cpp.o) set_name=avx512 ;;
    *) continue ;;
  esac
  coder=$(echo "$object" | sed -n 's#.*/\([a-z]*\)/CMakeFiles/.*#\1#p')
  stray=$("$nm" -C "$object" | grep -E '^[0-9a-f]* [Ww] ' | grep -v " $coder::$set_name::")
  checked=$((checked + 1))
  if [ -n "$stray" ]; then
    echo "$object defines weak symbols outside $coder::$set_name:"
    echo "$stray" | sed 's/^/  /'
    status=1
  fi
done
[ "$checked" -gt 0 ] || { echo "no kernel object files given"; exit 1; }
echo "$checked kernel object files checked"
exit $status
