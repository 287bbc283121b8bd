# Installs the build into PREFIX and checks the tree: the program runs from
# it, its man page renders with groff's warnings on and none given, and a
# project of its own builds and runs against the installed library.
file(REMOVE_RECURSE ${PREFIX})
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${PREFIX}
                RESULT_VARIABLE installed OUTPUT_QUIET)
if(NOT installed EQUAL 0)
  message(FATAL_ERROR "cmake --install failed")
endif()
include(GNUInstallDirs)
foreach(path bin/dazizer bin/dazizer-adj share/man/man1/dazizer.1
             include/dazizer/dazizer.h include/dazizer/progress.h
             ${CMAKE_INSTALL_LIBDIR}/libdazizer_core.a
             ${CMAKE_INSTALL_LIBDIR}/cmake/dazizer/dazizerConfig.cmake)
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
# A project of its own, examples/consumer, builds against the installed
# library through find_package(dazizer) and mines the shipped example.
set(consumer ${PREFIX}-consumer)
file(REMOVE_RECURSE ${consumer})
execute_process(COMMAND ${CMAKE_COMMAND} -S ${SOURCE_DIR}/examples/consumer
                        -B ${consumer} -DCMAKE_PREFIX_PATH=${PREFIX}
                        -DCMAKE_CXX_COMPILER=${CXX_COMPILER}
                        "-DCMAKE_EXE_LINKER_FLAGS=${CONSUMER_LINK_FLAGS}"
                RESULT_VARIABLE configured OUTPUT_QUIET ERROR_VARIABLE errors)
if(NOT configured EQUAL 0)
  message(FATAL_ERROR "the consumer did not configure:\n${errors}")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} --build ${consumer}
                RESULT_VARIABLE built OUTPUT_VARIABLE log ERROR_VARIABLE log)
if(NOT built EQUAL 0)
  message(FATAL_ERROR "the consumer did not build:\n${log}")
endif()
execute_process(COMMAND ${consumer}/dazizer_consumer
                        ${SOURCE_DIR}/examples/baskets.dat 2 2
                OUTPUT_VARIABLE printed RESULT_VARIABLE ran)
string(CONCAT expected "4 2 (2 rows)\n5 2 1 (2 rows)\n1 3 (4 rows)\n"
  "1 3 2 (2 rows)\n1 2 (4 rows)\n3 2 (4 rows)\n6 closed itemsets\n")
if(NOT ran EQUAL 0 OR NOT printed STREQUAL expected)
  message(FATAL_ERROR "the consumer printed '${printed}' (status ${ran})")
endif()
file(REMOVE_RECURSE ${consumer})
file(REMOVE_RECURSE ${PREFIX})
