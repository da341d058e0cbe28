# SPDX-License-Identifier: MIT
# Installs the build into a scratch prefix and imports the installed package
# from another directory with only PYTHONPATH set: the extension must find the
# installed library through its RPATH, not the build tree's.
file(REMOVE_RECURSE ${WORK_DIR})
set(prefix ${WORK_DIR}/prefix)
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix}
  RESULT_VARIABLE rc OUTPUT_QUIET ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "install failed: ${err}")
endif()
set(ENV{PYTHONPATH} "${prefix}/${PYDIR}")
unset(ENV{LD_LIBRARY_PATH})
execute_process(
  COMMAND ${PYTHON} -c "import osmil1, osmil1._core as c; print(osmil1.__file__); print(c.library_path()); print(osmil1.julday(2000, 1, 1))"
  WORKING_DIRECTORY ${WORK_DIR}
  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "import of the installed package failed:\n${out}\n${err}")
endif()
string(REPLACE "\n" ";" lines "${out}")
list(GET lines 0 pkg)
list(GET lines 1 lib)
list(GET lines 2 jd)
foreach(path pkg lib)
  string(FIND "${${path}}" "${prefix}/" at)
  if(NOT at EQUAL 0)
    message(FATAL_ERROR "${path} comes from outside the install: ${${path}}")
  endif()
endforeach()
if(NOT jd STREQUAL "2451545")
  message(FATAL_ERROR "julday(2000, 1, 1) from the installed package gave ${jd}")
endif()
message(STATUS "installed package ${pkg} over ${lib}")

# The installed package carries the sample table's description and writes
# a table the library reads.
execute_process(
  COMMAND ${PYTHON} -c "import osmil1\nosmil1.write_sample_table('sample.hdf')\nprint(osmil1.get_cal_osmi('sample.hdf', 2026, 172, 172, 0).cal_year)"
  WORKING_DIRECTORY ${WORK_DIR}
  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
string(STRIP "${out}" out)
if(NOT rc EQUAL 0 OR out STREQUAL "")
  message(FATAL_ERROR "the installed package cannot write its sample table:\n${out}\n${err}")
endif()

# The installed step's extension loads (where the build has the step), and
# Satpy finds the installed package's reader through its entry point.
execute_process(
  COMMAND ${PYTHON} -c "import importlib.util, sys\nif importlib.util.find_spec('osmil1._l1b'): import osmil1._l1b\nif importlib.util.find_spec('satpy') is None: sys.exit(0)\nfrom satpy.readers import configs_for_reader\nprint(next(configs_for_reader(['osmi_l1b']))[-1])"
  WORKING_DIRECTORY ${WORK_DIR}
  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "the installed osmil1._l1b does not load, or Satpy does not find the installed reader osmi_l1b:\n${out}\n${err}")
endif()
string(STRIP "${out}" out)
if(NOT out STREQUAL "")
  string(FIND "${out}" "${prefix}/" at)
  if(NOT at EQUAL 0)
    message(FATAL_ERROR "Satpy's osmi_l1b configuration comes from outside the install: ${out}")
  endif()
endif()

# The installed osmi-l1-dask finds the installed package with no PYTHONPATH.
unset(ENV{PYTHONPATH})
execute_process(COMMAND ${prefix}/bin/osmi-l1-dask --help
  WORKING_DIRECTORY ${WORK_DIR}
  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT rc EQUAL 0 OR NOT out MATCHES "granule-timeout")
  message(FATAL_ERROR "the installed osmi-l1-dask does not run:\n${out}\n${err}")
endif()
