# The uninstall target: `cmake -DQUV_BUILD_DIR=DIR -P uninstall.cmake`, with
# the DESTDIR of the install, if it had one. Removes every file that `cmake
# --install` put in place (install_manifest.txt), then the folders that the install created
# (install_created_folders.txt), the deepest first, each only if it is empty:
# a folder that existed before, or that holds anything else, stays.
set(manifest "${QUV_BUILD_DIR}/install_manifest.txt")
set(created_list "${QUV_BUILD_DIR}/install_created_folders.txt")
if(NOT EXISTS "${manifest}")
  message(FATAL_ERROR "Nothing to uninstall: no ${manifest} (run cmake --install first).")
endif()
file(STRINGS "${manifest}" files)
foreach(file IN LISTS files)
  set(file "$ENV{DESTDIR}${file}")
  if(EXISTS "${file}" OR IS_SYMLINK "${file}")
    message(STATUS "Removing ${file}")
    file(REMOVE "${file}")
  endif()
endforeach()
if(EXISTS "${created_list}")
  file(STRINGS "${created_list}" folders)
  # A folder sorts after its parent: in reverse the deepest come first.
  list(SORT folders)
  list(REVERSE folders)
  foreach(folder IN LISTS folders)
    # "/" stands for DESTDIR itself, when the install created it.
    set(folder "$ENV{DESTDIR}${folder}")
    string(REGEX REPLACE "(.)/+$" "\\1" folder "${folder}")
    if(IS_DIRECTORY "${folder}")
      # rmdir removes a folder only if it is empty.
      execute_process(COMMAND rmdir "${folder}" RESULT_VARIABLE kept ERROR_QUIET)
      if(kept EQUAL 0)
        message(STATUS "Removing ${folder}/")
      else()
        message(STATUS "Keeping ${folder}/, which holds other files")
      endif()
    endif()
  endforeach()
  file(REMOVE "${created_list}")
endif()
file(REMOVE "${manifest}")
