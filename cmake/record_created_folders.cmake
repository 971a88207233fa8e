# Run by `cmake --install` before any file goes in: notes which of the
# folders that will hold the files do not exist yet, so that the uninstall
# target removes those, once they are empty, and no other. Set by the
# install rule that includes it: quv_destinations (relative to the prefix,
# or absolute) and quv_created_list (the file that keeps the notes, in the
# build folder; an install on top of an earlier one adds to it).
set(created)
if(EXISTS "${quv_created_list}")
  file(STRINGS "${quv_created_list}" created)
endif()
# The notes leave DESTDIR out, as install_manifest.txt does: the uninstall
# puts back the one it is given.
foreach(destination IN LISTS quv_destinations)
  if(IS_ABSOLUTE "${destination}")
    set(folder "${destination}")
  else()
    set(folder "${CMAKE_INSTALL_PREFIX}/${destination}")
  endif()
  cmake_path(NORMAL_PATH folder)
  string(REGEX REPLACE "(.)/+$" "\\1" folder "${folder}")
  # CPack installs into a staging folder of its own, which is not the user's.
  string(FIND "$ENV{DESTDIR}${folder}" "/_CPack_Packages/" in_package)
  # Up to the first folder that exists; a DESTDIR that does not exist yet
  # is created by the install too, and is noted as "/", the top of it.
  while(in_package EQUAL -1 AND NOT EXISTS "$ENV{DESTDIR}${folder}")
    list(APPEND created "${folder}")
    cmake_path(GET folder PARENT_PATH parent)
    if(parent STREQUAL folder)
      break()
    endif()
    set(folder "${parent}")
  endwhile()
endforeach()
list(REMOVE_DUPLICATES created)
list(JOIN created "\n" lines)
file(WRITE "${quv_created_list}" "${lines}\n")
