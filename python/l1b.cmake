# SPDX-License-Identifier: MIT
# The Level-1B part of the package: osmil1.l1b over the processing step of
# lib/l1b (extension osmil1._l1b), the Satpy reader osmil1.satpy_reader, and
# the package's distribution metadata, whose satpy.readers and
# satpy.composites entry points let Satpy find the reader and its composites
# both in the build tree (PYTHONPATH=build/python) and in an install.

set(_l1b_package_files
  l1b.py
  _l1b.pyi
  satpy_reader/__init__.py
  satpy_reader/osmi_l1b.py
  satpy_reader/etc/readers/osmi_l1b.yaml
  satpy_reader/etc/composites/osmi.yaml)
set(_l1b_copies)
foreach(f ${_l1b_package_files})
  add_custom_command(
    OUTPUT ${OSMIL1_PYTHON_BUILD_DIR}/osmil1/${f}
    COMMAND ${CMAKE_COMMAND} -E copy ${CMAKE_CURRENT_SOURCE_DIR}/osmil1/${f}
            ${OSMIL1_PYTHON_BUILD_DIR}/osmil1/${f}
    DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/osmil1/${f}
    COMMENT "Copying osmil1/${f}")
  list(APPEND _l1b_copies ${OSMIL1_PYTHON_BUILD_DIR}/osmil1/${f})
  get_filename_component(_dir ${f} DIRECTORY)
  install(FILES osmil1/${f} DESTINATION ${OSMIL1_PYTHON_INSTALL_DIR}/osmil1/${_dir})
endforeach()

# The metadata importlib.metadata reads: name, version and the entry point.
set(_dist_info osmil1-${PROJECT_VERSION}.dist-info)
file(WRITE ${OSMIL1_PYTHON_BUILD_DIR}/${_dist_info}/METADATA
  "Metadata-Version: 2.1\nName: osmil1\nVersion: ${PROJECT_VERSION}\n"
  "Summary: ${PROJECT_DESCRIPTION}\nLicense: MIT\n")
file(WRITE ${OSMIL1_PYTHON_BUILD_DIR}/${_dist_info}/entry_points.txt
  "[satpy.readers]\nosmil1 = osmil1.satpy_reader\n\n"
  "[satpy.composites]\nosmil1 = osmil1.satpy_reader\n\n"
  "[console_scripts]\nosmi-l1-dask = ${OSMIL1_DASK_ENTRY_POINT}\n")
file(WRITE ${OSMIL1_PYTHON_BUILD_DIR}/${_dist_info}/top_level.txt "osmil1\n")
install(DIRECTORY ${OSMIL1_PYTHON_BUILD_DIR}/${_dist_info}
  DESTINATION ${OSMIL1_PYTHON_INSTALL_DIR})

add_custom_target(osmil1_python_l1b_files ALL DEPENDS ${_l1b_copies})
add_dependencies(osmil1_python osmil1_python_l1b_files)

# The step's binding, over the step's static library (lib/l1b).
if(EXISTS ${PROJECT_SOURCE_DIR}/lib/l1b/CMakeLists.txt)
  pybind11_add_module(osmil1_python_l1b MODULE src/l1b.cpp)
  target_link_libraries(osmil1_python_l1b PRIVATE osmi_l1b osmi_granules)
  set_target_properties(osmil1_python_l1b PROPERTIES
    OUTPUT_NAME _l1b
    LIBRARY_OUTPUT_DIRECTORY ${OSMIL1_PYTHON_BUILD_DIR}/osmil1
    INSTALL_RPATH "$ORIGIN/${_rpath}")
  add_dependencies(osmil1_python_l1b osmil1_python_l1b_files)
  install(TARGETS osmil1_python_l1b LIBRARY DESTINATION ${OSMIL1_PYTHON_INSTALL_DIR}/osmil1)
endif()

# The Level-1A reader program beside the extension, which starts it from
# there; its RPATH reaches the library from that folder too.
if(TARGET osmi-l1-l1a-reader)
  set_property(TARGET osmi-l1-l1a-reader APPEND PROPERTY INSTALL_RPATH "$ORIGIN/${_rpath}")
  install(TARGETS osmi-l1-l1a-reader RUNTIME DESTINATION ${OSMIL1_PYTHON_INSTALL_DIR}/osmil1)
endif()
