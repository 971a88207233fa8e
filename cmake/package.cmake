# The Debian package: `cpack -G DEB` in a build folder. Its version is the
# project's; its dependencies are read from the programs by dpkg-shlibdeps
# (none for the statically linked ones).
set(CPACK_PACKAGE_NAME quv)
set(CPACK_PACKAGE_VENDOR "the digitweave, phicode and homosub authors")
set(CPACK_PACKAGE_CONTACT "the digitweave, phicode and homosub authors <authors@quv.invalid>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "console file encoders digitweave, phicode, homosub and their decoders")
# One paragraph; no semicolons, which CMake would take for list separators.
string(CONCAT CPACK_PACKAGE_DESCRIPTION
       "Three small interactive programs that each ask for the name of a file and\n"
       "write an encoded copy of it beside it, named like the file with .quv\n"
       "appended. digitweave interleaves the bits of the file with a fixed stream\n"
       "of digits, phicode writes every byte as Fibonacci digits mixed with a short\n"
       "key, and homosub replaces text characters by homophonic codes mixed with a\n"
       "short key, dropping all other bytes. undigitweave, unphicode and unhomosub\n"
       "check and decode such a file and give the original back (homosub's kept\n"
       "bytes). This is obfuscation, not encryption.")
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_STRIP_FILES ON)
set(CPACK_GENERATOR DEB)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS OFF)
include(CPack)
