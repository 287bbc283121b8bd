# Installs the build into PREFIX and checks the tree: the program runs from
# it, and its man page renders with groff's warnings on and none given.
file(REMOVE_RECURSE ${PREFIX})
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${PREFIX}
                RESULT_VARIABLE installed OUTPUT_QUIET)
if(NOT installed EQUAL 0)
  message(FATAL_ERROR "cmake --install failed")
endif()
foreach(path bin/dazizer bin/dazizer-adj share/man/man1/dazizer.1)
  if(NOT EXISTS ${PREFIX}/${path})
    message(FATAL_ERROR "missing from the install tree: ${path}")
  endif()
endforeach()
execute_process(COMMAND ${PREFIX}/bin/dazizer --version
                OUTPUT_VARIABLE version RESULT_VARIABLE ran)
if(NOT ran EQUAL 0 OR NOT version MATCHES "^dazizer [0-9]+\\.[0-9]+\\.[0-9]+\n$")
  message(FATAL_ERROR "installed dazizer --version printed '${version}'")
endif()
find_program(GROFF groff)
if(GROFF)
  execute_process(COMMAND ${GROFF} -man -ww -Tutf8
                          ${PREFIX}/share/man/man1/dazizer.1
                  OUTPUT_QUIET ERROR_VARIABLE warnings RESULT_VARIABLE rendered)
  if(NOT rendered EQUAL 0 OR NOT warnings STREQUAL "")
    message(FATAL_ERROR "the man page does not render cleanly:\n${warnings}")
  endif()
else()
  message(WARNING "groff missing: the man page was not rendered")
endif()
file(REMOVE_RECURSE ${PREFIX})
