# SPDX-License-Identifier: MIT
# osmil1_object_library(NAME source...)
# Sources of the shared library as an object library of their own, built as
# the library's own sources are (position-independent, symbols hidden, the
# internal headers of src/ and the public header in reach). The library takes
# the objects; a test links a copy to reach what the library does not export
# (every kernel of a family, each forced in turn).
function(osmil1_object_library name)
  add_library(${name} OBJECT ${ARGN})
  set_target_properties(${name} PROPERTIES
    POSITION_INDEPENDENT_CODE ON
    CXX_VISIBILITY_PRESET hidden
    VISIBILITY_INLINES_HIDDEN ON)
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/src ${PROJECT_SOURCE_DIR}/include)
  target_sources(osmil1 PRIVATE $<TARGET_OBJECTS:${name}>)
endfunction()
