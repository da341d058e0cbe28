# SPDX-License-Identifier: MIT
# Writes the manual page of osmi-l1 from the command's own help: help2man
# turns 'osmi-l1 --help' and '--version' into the page, and a section of its
# own gives each subcommand's help as the command prints it.
#   cmake -DEXE=osmi-l1 -DHELP2MAN=help2man -DOUT=osmi-l1.1 -P man_page.cmake
set(subcommands time sun locate convert demo table "table build" "table check" "table dump"
    "table select")
set(text "[SUBCOMMANDS]\n")
foreach(sub IN LISTS subcommands)
  separate_arguments(args UNIX_COMMAND "${sub}")
  execute_process(COMMAND ${EXE} ${args} --help OUTPUT_VARIABLE help RESULT_VARIABLE rc
                  ERROR_QUIET)
  if(NOT rc EQUAL 0)
    continue()
  endif()
  # roff: a backslash is written \e, and a line may not start with . or '.
  string(REPLACE "\\" "\\e" help "${help}")
  string(REGEX REPLACE "(^|\n)([.'])" "\\1\\\\&\\2" help "${help}")
  string(APPEND text ".SS \"osmi-l1 ${sub}\"\n.nf\n${help}.fi\n")
endforeach()
file(WRITE ${OUT}.h2m "${text}")
execute_process(
  COMMAND ${HELP2MAN} --no-info --section=1 --include=${OUT}.h2m
          "--name=Level-1 tools for the OSMI imager" --output=${OUT} ${EXE}
  RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "help2man failed on ${EXE}")
endif()
