# SPDX-License-Identifier: MIT
# run(COMMAND...): runs a command, its output in `out`; a failure ends the
# script with the command and what it printed.
macro(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "failed: ${ARGN}\n${out}\n${err}")
  endif()
endmacro()
