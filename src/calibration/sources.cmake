# SPDX-License-Identifier: MIT
# The calibration family's sources, named once for every build that compiles
# them (the library, the fault-injection test library, the table fuzzer).
# Table input: the checks of a table's structure, headers and groups, the
# library's own reader of the file format for loads through a path, and, for
# the tables HDF4 opens, the sealed copy and the HDF4 adapter.
set(OSMIL1_CALIBRATION_IO_SOURCES
  hdf_file_check.cpp vdata_header_check.cpp group_check.cpp hdf_file.cpp table_image.cpp
  hdf4_adapter.cpp)
# The reader and calibration entry points, the table inspection and the
# exported HDF4 lock, and the status texts.
set(OSMIL1_CALIBRATION_SOURCES
  cal_strerror.cpp get_cal_osmi.cpp get_cal_misc_osmi.cpp calibrate_l1a_osmi.cpp
  table_inspection.cpp)
# The pixel kernels.
set(OSMIL1_CALIBRATION_KERNEL_SOURCES pixel_kernel.cpp)
