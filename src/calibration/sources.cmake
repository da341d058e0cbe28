# SPDX-License-Identifier: MIT
# The calibration family's sources, named once for every build that compiles
# them (the library, the fault-injection test library, the table fuzzer).
# Table input: the sealed copy of a table, the checks before HDF4 sees it, and
# the HDF4 adapter.
set(OSMIL1_CALIBRATION_IO_SOURCES
  read_plan.cpp kept_copies.cpp table_image.cpp hdf_file_check.cpp vdata_header_check.cpp group_check.cpp hdf4_adapter.cpp)
# The reader and calibration entry points, the table inspection and the
# exported HDF4 lock, and the status texts.
set(OSMIL1_CALIBRATION_SOURCES
  cal_strerror.cpp get_cal_osmi.cpp get_cal_misc_osmi.cpp calibrate_l1a_osmi.cpp
  table_inspection.cpp)
# The pixel kernels.
set(OSMIL1_CALIBRATION_KERNEL_SOURCES pixel_kernel.cpp)
