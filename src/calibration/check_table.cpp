// SPDX-License-Identifier: MIT
// osmi_cal_check_table: the verdict of a load's opening on a table, with the
// rule that turned it away, for tools that inspect tables.
#include <hdf/hdf.h>
#include <hdf/mfhdf.h>

#include <cstdio>
#include <cstring>

#include "calibration/hdf4_adapter.hpp"
#include "osmil1.h"

namespace {

// The vdatas the reader attaches.
constexpr const char* kReadVdatas[] = {"CalTime",  "Electronics", "Mirror", "Longterm",
                                       "TempCorr", "Slopes",      "DCs",    "ScanMod"};

// Does nothing for a null or zero-sized buffer, so callers need not test for one; longer text is
// cut to size - 1 characters and still terminated.
void say(char* reason, std::size_t size, const char* text) {
  if (reason != nullptr && size > 0) std::snprintf(reason, size, "%s", text);
}

// One status covers several failed checks, so each text lists the possible causes; a status
// without its own case gets the library's general text.
const char* open_reason(int status) {
  switch (status) {
    case OSMI_CAL_ERR_FILE:
      return "not a regular file that can be read, or not a sound HDF file (its blocks of data "
             "descriptors, elements, version record or special elements), or HDF4 cannot "
             "open it";
    case OSMI_CAL_ERR_READ:
      return "a vdata header, a vgroup or a scientific-data element (number type, dimension "
             "record, data group) fails its check";
    case OSMI_CAL_ERR_NO_MEMORY:
      return "a buffer of the checks or of HDF4 cannot be allocated";
    default:
      return osmi_cal_strerror(status);
  }
}

}  // namespace

extern "C" int osmi_cal_check_table(const char* cal_path, char* reason, size_t reason_size) {
  // Empties the caller's buffer first, so a table that passes leaves an empty reason, not old
  // contents.
  say(reason, reason_size, "");
  if (cal_path == nullptr) {
    say(reason, reason_size, "no path");
    return OSMI_CAL_ERR_FILE;
  }
  try {
    // Declared before the table, so it is destroyed after it on every return path.
    osmil1::cal::Hdf4Lock lock;
    osmil1::cal::hdf4_clear_errors();
    osmil1::cal::TableFile table(cal_path);
    if (!table.is_open()) {
      say(reason, reason_size, open_reason(table.open_status()));
      return table.open_status();
    }
    // Every vdata the reader reads must be stored in full interlace.
    for (const char* name : kReadVdatas) {
      const int32 ref = VSfind(table.file_id(), name);
      // A vdata that is absent or cannot be attached is passed over, so OSMI_CAL_OK does not prove
      // that all eight are present.
      if (ref <= 0) continue;
      const int32 vdata = VSattach(table.file_id(), ref, "r");
      if (vdata == FAIL) continue;
      const int32 interlace = VSgetinterlace(vdata);
      // Detached before the verdict, so neither the early return nor the next pass leaves it
      // attached when the file is closed.
      VSdetach(vdata);
      if (interlace != FULL_INTERLACE) {
        if (reason != nullptr && reason_size > 0) {
          std::snprintf(reason, reason_size,
                        "vdata \"%s\" is stored NO_INTERLACE: the reader reads records stored "
                        "in full interlace only",
                        name);
        }
        // The result of this close is dropped: the interlace verdict stands.
        table.close();
        return OSMI_CAL_ERR_READ;
      }
    }
    const int status = table.close();
    if (status != OSMI_CAL_OK) say(reason, reason_size, "HDF4 cannot close it");
    return status;
  } catch (...) {
    // No exception may cross the C interface, so whatever is thrown becomes this one status.
    say(reason, reason_size, open_reason(OSMI_CAL_ERR_NO_MEMORY));
    return OSMI_CAL_ERR_NO_MEMORY;
  }
}
