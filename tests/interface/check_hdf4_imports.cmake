# SPDX-License-Identifier: MIT
# The table input exists once, in libosmil1.so: the programs and extensions
# beside it import from HDF4 only what the table builder writes tables with,
# and no call that opens or reads a table (VSread, VSgetid, VSfind, SDstart,
# ...), which only the library makes, under its HDF4 lock. The library itself
# imports only calls of HDF4's public interface that its adapter makes (none
# of the atom or file-record functions of HDF4's private headers).
#   -DHDF4_LIBS=lib;lib  the HDF4 shared libraries
#   -DLIBRARY=lib        the library
#   -DWRITERS=bin;bin    binaries that build tables (the builder's calls allowed)
#   -DOTHERS=bin;bin     binaries that import nothing from HDF4
cmake_minimum_required(VERSION 3.25)
# HEclear is a macro of HDF4's error interface over error_top and HEPclear in
# HDF4 4.2 and a function of its own in 4.3.
set(library_calls DFKNTsize HEPclear HEclear HEvalue error_top Hclose Hexist Hfind Hgetelement Hlength
  Hopen SDend SDstart VFfieldisize VFfieldorder VFfieldtype VSQueryref VSattach VSdetach VSelts
  VSfind VSfindex VSgetexternalinfo VSgetid VSgetinterlace VSgetname VSread VSseek VSsetfields
  Vfinish Vinitialize)
set(writer_calls Hopen Hclose Hoffset VSQueryref VSattach VSdetach VSfdefine VSsetname
  VSsetfields VSsetexternalfile VSwrite Vinitialize Vfinish)

set(hdf4 "")
foreach(lib IN LISTS HDF4_LIBS)
  get_filename_component(real "${lib}" REALPATH)
  execute_process(COMMAND nm -D --defined-only "${real}" OUTPUT_VARIABLE out RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "nm failed on ${real}")
  endif()
  string(REGEX MATCHALL "[0-9a-f]+ [TW] [A-Za-z_0-9]+" lines "${out}")
  foreach(line IN LISTS lines)
    string(REGEX REPLACE "^[0-9a-f]+ [TW] " "" name "${line}")
    list(APPEND hdf4 "${name}")
  endforeach()
endforeach()
list(LENGTH hdf4 n)
if(n LESS 100)
  message(FATAL_ERROR "found only ${n} HDF4 functions in ${HDF4_LIBS}")
endif()

set(ok TRUE)
function(check binary allowed)
  execute_process(COMMAND nm -D --undefined-only "${binary}" OUTPUT_VARIABLE out RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "nm failed on ${binary}")
  endif()
  string(REGEX MATCHALL "U [A-Za-z_0-9]+" lines "${out}")
  set(imports "")
  foreach(line IN LISTS lines)
    string(REGEX REPLACE "^U " "" name "${line}")
    if(name IN_LIST hdf4)
      list(APPEND imports "${name}")
    endif()
  endforeach()
  set(bypassing ${imports})
  if(allowed)
    list(REMOVE_ITEM bypassing ${allowed})
  endif()
  if(bypassing)
    message(SEND_ERROR "${binary} calls HDF4 beyond what it may: ${bypassing}")
    set(ok FALSE PARENT_SCOPE)
  else()
    message(STATUS "${binary}: HDF4 imports: ${imports}")
  endif()
endfunction()

if(LIBRARY)
  check("${LIBRARY}" "${library_calls}")
endif()
foreach(b IN LISTS WRITERS)
  check("${b}" "${writer_calls}")
endforeach()
foreach(b IN LISTS OTHERS)
  check("${b}" "")
endforeach()
if(NOT ok)
  message(FATAL_ERROR "HDF4 is called beside the library's table input")
endif()
