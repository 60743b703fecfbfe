# Compiles the Windows-only files that need no Qt with the MinGW-w64 cross compiler, and the
# program's resources with its resource compiler, so that they cannot break unseen on Linux.
# -D SOURCES=<;-list> -D ROOT=<source dir> -D RC=<rc file> -D ICON_DIR=<folder of the icon> -D OUT=<dir>
find_program(CROSS_CXX x86_64-w64-mingw32-g++)
find_program(CROSS_RC x86_64-w64-mingw32-windres)
if(NOT CROSS_CXX OR NOT CROSS_RC)
  message(FATAL_ERROR "x86_64-w64-mingw32-g++/windres not found: run scripts/setup.sh (package g++-mingw-w64-x86-64)")
endif()
file(MAKE_DIRECTORY "${OUT}")
foreach(src ${SOURCES})
  get_filename_component(name "${src}" NAME_WE)
  execute_process(
    COMMAND "${CROSS_CXX}" -std=c++20 -Wall -Wextra -Werror -I "${ROOT}" -c "${src}" -o "${OUT}/${name}.o"
    RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "cross-compiling ${src} failed:\n${out}${err}")
  endif()
  message(STATUS "compiled ${src}")
endforeach()
get_filename_component(rc_dir "${RC}" DIRECTORY)
execute_process(
  COMMAND "${CROSS_RC}" -DTANDREL_RC_MANIFEST -I "${ICON_DIR}" -I "${rc_dir}" -i "${RC}" -o "${OUT}/tandrel_rc.o"
  WORKING_DIRECTORY "${rc_dir}"
  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "compiling ${RC} failed:\n${out}${err}")
endif()
message(STATUS "compiled ${RC}")
