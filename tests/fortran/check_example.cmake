# SPDX-License-Identifier: MIT
# Installs the build into a scratch prefix, takes the Fortran example of
# docs/c-and-fortran.md (its ```fortran block) and builds and runs it against the install twice:
# through the CMake package and through pkg-config.
file(REMOVE_RECURSE ${WORK_DIR})
set(prefix ${WORK_DIR}/prefix)
include(${CMAKE_CURRENT_LIST_DIR}/../interface/run.cmake)

file(READ ${PAGE} page)
string(REGEX MATCH "```fortran\n([^`]*)```" block "${page}")
if(NOT CMAKE_MATCH_1)
  message(FATAL_ERROR "${PAGE} has no ```fortran block")
endif()
file(WRITE ${WORK_DIR}/src/example.f90 "${CMAKE_MATCH_1}")
file(WRITE ${WORK_DIR}/src/CMakeLists.txt
  "cmake_minimum_required(VERSION 3.25)\n"
  "project(example LANGUAGES Fortran)\n"
  "find_package(osmil1 CONFIG REQUIRED)\n"
  "add_executable(example example.f90)\n"
  "target_link_libraries(example PRIVATE osmil1::osmil1)\n")

run(${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix})

# CMake package.
run(${CMAKE_COMMAND} -S ${WORK_DIR}/src -B ${WORK_DIR}/cmake-build
    -DCMAKE_PREFIX_PATH=${prefix} -DCMAKE_Fortran_COMPILER=${Fortran_COMPILER})
run(${CMAKE_COMMAND} --build ${WORK_DIR}/cmake-build)
run(${WORK_DIR}/cmake-build/example)
set(cmake_out "${out}")
message(STATUS "CMake package:\n${out}")

# pkg-config.
file(GLOB pcdir LIST_DIRECTORIES true ${prefix}/lib*/pkgconfig)
set(ENV{PKG_CONFIG_PATH} "${pcdir}")
run(pkg-config --cflags --libs osmil1)
string(STRIP "${out}" flags)
separate_arguments(flags UNIX_COMMAND "${flags}")
run(${Fortran_COMPILER} -Wall -Werror ${WORK_DIR}/src/example.f90 ${flags} -o ${WORK_DIR}/example-pc
    WORKING_DIRECTORY ${WORK_DIR})
file(GLOB libdir LIST_DIRECTORIES true ${prefix}/lib*)
set(ENV{LD_LIBRARY_PATH} "${libdir}")
run(${WORK_DIR}/example-pc)
message(STATUS "pkg-config:\n${out}")
if(NOT out STREQUAL cmake_out OR out STREQUAL "")
  message(FATAL_ERROR "the two builds of the example print different texts")
endif()
