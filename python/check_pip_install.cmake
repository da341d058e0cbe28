# SPDX-License-Identifier: MIT
# `pip install .` as a user runs it: a venv of Debian's interpreter that sees
# the system's packages, the project installed into it offline with the
# system's build backend, then the installed package checked from a folder
# of its own with no PYTHONPATH (tests/pip_check.py).
file(REMOVE_RECURSE ${WORK_DIR})
file(MAKE_DIRECTORY ${WORK_DIR}/run)
include(${SOURCE_DIR}/tests/interface/run.cmake)
unset(ENV{PYTHONPATH})
unset(ENV{LD_LIBRARY_PATH})
set(ENV{OSMIL1_PIP_BUILD_DIR} ${WORK_DIR}/build)
set(ENV{PIP_DISABLE_PIP_VERSION_CHECK} 1)
run(${PYTHON} -m venv --system-site-packages ${WORK_DIR}/venv)
run(${WORK_DIR}/venv/bin/python -m pip install --no-build-isolation --no-index ${SOURCE_DIR})
execute_process(
  COMMAND ${WORK_DIR}/venv/bin/python ${SOURCE_DIR}/python/tests/pip_check.py
          ${SOURCE_DIR}/docs/python-package.md ${TOOL} ${WORK_DIR}/venv
  WORKING_DIRECTORY ${WORK_DIR}/run
  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "the pip-installed package fails:\n${out}\n${err}")
endif()
message(STATUS "${out}")
