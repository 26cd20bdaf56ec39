# zlib and its contrib minizip, compiled from zlib's Debian source package for whichever
# target this is (native, or MinGW statically into the product). tools/fetch_zlib.sh unpacks
# the package into the build tree; a configure without it runs the script once.
set(MENDARO_ZLIB_SOURCE "${CMAKE_SOURCE_DIR}/build/third_party/zlib" CACHE PATH
    "zlib source tree from Debian's source package")
if(NOT EXISTS "${MENDARO_ZLIB_SOURCE}/contrib/minizip/unzip.c")
  execute_process(COMMAND "${CMAKE_SOURCE_DIR}/tools/fetch_zlib.sh" "${MENDARO_ZLIB_SOURCE}"
                  RESULT_VARIABLE fetch_result)
  if(NOT fetch_result EQUAL 0)
    message(FATAL_ERROR "zlib source missing: run tools/fetch_zlib.sh")
  endif()
endif()

set(_z "${MENDARO_ZLIB_SOURCE}")
add_library(mendaro_zlib STATIC
  ${_z}/adler32.c ${_z}/compress.c ${_z}/crc32.c ${_z}/deflate.c ${_z}/infback.c
  ${_z}/inffast.c ${_z}/inflate.c ${_z}/inftrees.c ${_z}/trees.c ${_z}/uncompr.c ${_z}/zutil.c)
target_include_directories(mendaro_zlib SYSTEM PUBLIC ${_z})
# Third-party code: its own warnings are not ours to fix.
target_compile_options(mendaro_zlib PRIVATE -w -O2)
set_target_properties(mendaro_zlib PROPERTIES POSITION_INDEPENDENT_CODE ON)

# Only the container code: the archive I/O goes through the program's own file functions,
# so neither ioapi's stdio functions nor iowin32 are used (ioapi.c still provides the glue).
add_library(mendaro_minizip STATIC
  ${_z}/contrib/minizip/ioapi.c ${_z}/contrib/minizip/zip.c ${_z}/contrib/minizip/unzip.c)
target_include_directories(mendaro_minizip SYSTEM PUBLIC ${_z}/contrib/minizip)
# No traditional zip encryption: archives with it are refused, never written.
target_compile_definitions(mendaro_minizip PRIVATE NOCRYPT NOUNCRYPT)
target_compile_options(mendaro_minizip PRIVATE -w -O2)
target_link_libraries(mendaro_minizip PUBLIC mendaro_zlib)
