// SPDX-License-Identifier: MIT
// The one text of each calibration status, for every caller of the library.
#include "osmil1.h"

extern "C" const char *osmi_cal_strerror(int status) {
  switch (status) {
    case OSMI_CAL_OK:
      return "success";
    case OSMI_CAL_ERR_FILE:
      return "the table cannot be opened or closed";
    case OSMI_CAL_ERR_READ:
      return "a vdata or field cannot be attached or read";
    case OSMI_CAL_ERR_NO_ENTRY:
      return "no calibration entry covers the scan time";
    case OSMI_CAL_ERR_NO_MEMORY:
      return "a working buffer cannot be allocated";
    case OSMI_CAL_ERR_ARGUMENT:
      return "an argument outside its documented limits";
    default:
      return "unknown status";
  }
}
