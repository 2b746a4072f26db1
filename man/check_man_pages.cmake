# Run by ctest: installs the man component into SCRATCH_DIR, then has man(1) format each
# program's page with every groff warning enabled, and mandoc lint both installed pages. Any
# warning, a page man cannot find, or a NAME line that whatis/apropos cannot read fails the
# check.
file(REMOVE_RECURSE ${SCRATCH_DIR})
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD_DIR} --component man
                        --prefix ${SCRATCH_DIR}
                RESULT_VARIABLE status OUTPUT_QUIET)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "installing the man pages failed: ${status}")
endif()

set(man_dir ${SCRATCH_DIR}/share/man)
foreach(program readdelay writedelay)
  execute_process(COMMAND ${CMAKE_COMMAND} -E env MANWIDTH=80 MANPAGER=cat LC_ALL=C.UTF-8
                          man --warnings=w -M ${man_dir} ${program}
                  RESULT_VARIABLE status OUTPUT_VARIABLE page ERROR_VARIABLE warnings)
  if(NOT status EQUAL 0 OR NOT warnings STREQUAL "")
    message(FATAL_ERROR "man ${program}: status ${status}\n${warnings}")
  endif()
  if(NOT page MATCHES "readdelay, +writedelay - time a disk")
    message(FATAL_ERROR "man ${program} shows no NAME line:\n${page}")
  endif()
endforeach()

execute_process(COMMAND lexgrog ${man_dir}/man1/readdelay.1.gz
                RESULT_VARIABLE status OUTPUT_VARIABLE whatis)
if(NOT status EQUAL 0 OR NOT whatis MATCHES "readdelay - time a disk")
  message(FATAL_ERROR "the NAME section is not readable for whatis: ${whatis}")
endif()

# Every message of mandoc's, down to its style notes (lines over 80 bytes, a missing date).
foreach(program readdelay writedelay)
  execute_process(COMMAND mandoc -Tlint -Wstyle ${man_dir}/man1/${program}.1.gz
                  RESULT_VARIABLE status OUTPUT_VARIABLE lint ERROR_VARIABLE lint)
  if(NOT status EQUAL 0 OR NOT lint STREQUAL "")
    message(FATAL_ERROR "mandoc -Tlint ${program}.1: status ${status}\n${lint}")
  endif()
endforeach()
