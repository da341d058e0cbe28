// SPDX-License-Identifier: MIT
// The table inspection of the C interface (osmi_cal_table_*): a table opened
// and checked by the table input's own open (TableFile), its vdatas listed,
// fields looked up and integer fields read, each call under the HDF4 lock;
// and that lock for callers that call HDF4 themselves (osmi_cal_hdf4_lock).
// The tools that check, dump and explain tables see HDF4 only through
// these, so that the process holds one copy of the table input and one lock.
//
// Fields are looked up one by one with VSfindex and inspected through the
// index it gave, as the adapter does (VSinquire and VSgetfields crash on
// some corrupt headers); every attach has its guard. The table was checked
// by TableFile before any of this runs.
#include <hdf/hdf.h>
#include <hdf/mfhdf.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <vector>

#include "calibration/hdf4_adapter.hpp"
#include "osmil1.h"

struct osmi_cal_table {
  explicit osmi_cal_table(const char* path) : file(path) {}
  osmil1::cal::TableFile file;
  std::vector<osmi_cal_vdata> vdatas;
};

namespace osmil1::cal {

namespace {

// The vdata of reference `ref`, attached for reading, or a negative value.
int32 attach_ref(int32 file_id, std::int32_t ref) {
  if (ref <= 0) return -1;
  const int32 id = VSattach(file_id, ref, "r");
  return id == FAIL ? -1 : id;
}

// The field's index as VSfindex gives it, or -1.
int32 field_index(int32 vdata_id, const char* field) {
  int32 index = -1;
  return VSfindex(vdata_id, field, &index) == SUCCEED ? index : -1;
}

// Every vdata of the open file, in file order.
void list_vdatas(int32 file_id, std::vector<osmi_cal_vdata>& out) {
  int32 ref = -1;
  while ((ref = VSgetid(file_id, ref)) != FAIL) {
    const VdataGuard vd(attach_ref(file_id, ref));
    if (vd.id() < 0) continue;
    osmi_cal_vdata v{};
    char name[VSNAMELENMAX + 1] = {};
    VSgetname(vd.id(), name);
    static_assert(sizeof v.name == sizeof name);
    std::memcpy(v.name, name, sizeof name);
    v.name[sizeof v.name - 1] = '\0';
    v.ref = ref;
    v.records = vdata_records(vd.id());
    const int32 length = Hlength(file_id, DFTAG_VS, static_cast<uint16>(ref));
    v.data_bytes = length < 0 ? -1 : length;
    v.external = VSgetexternalinfo(vd.id(), 0, nullptr, nullptr, nullptr) != 0 ? 1 : 0;
    v.full_interlace = VSgetinterlace(vd.id()) == FULL_INTERLACE ? 1 : 0;
    out.push_back(v);
  }
  HEclear();
}

// The lock a thread took through osmi_cal_hdf4_lock, held until it is
// released or the thread ends.
thread_local std::optional<Hdf4Lock> caller_lock;

}  // namespace

}  // namespace osmil1::cal

using osmil1::cal::Hdf4Lock;

extern "C" int osmi_cal_table_open(const char* cal_path, osmi_cal_table** table,
                                   osmi_cal_table_problem* problem) {
  if (problem != nullptr) *problem = osmi_cal_table_problem{};
  if (table == nullptr) return OSMI_CAL_ERR_ARGUMENT;
  *table = nullptr;
  if (cal_path == nullptr) return OSMI_CAL_ERR_ARGUMENT;
  try {
    const Hdf4Lock lock;
    osmil1::cal::hdf4_clear_errors();
    std::unique_ptr<osmi_cal_table> t(new osmi_cal_table(cal_path));
    const int status = t->file.open_status();
    if (status != OSMI_CAL_OK) {
      const osmil1::cal::VdataHeaderProblem& p = t->file.header_problem();
      if (status == OSMI_CAL_ERR_READ && problem != nullptr && p.unbacked) {
        problem->unbacked = 1;
        static_assert(sizeof problem->vdata == sizeof p.name);
        std::memcpy(problem->vdata, p.name, sizeof p.name);
        problem->vdata[sizeof problem->vdata - 1] = '\0';
        problem->records = p.records;
        problem->held = p.held;
      }
      return status;
    }
    osmil1::cal::list_vdatas(t->file.file_id(), t->vdatas);
    *table = t.release();
    return OSMI_CAL_OK;
  } catch (...) {
    // The lock, the table or its list could not be had.
    return OSMI_CAL_ERR_NO_MEMORY;
  }
}

extern "C" int osmi_cal_table_close(osmi_cal_table* table) {
  if (table == nullptr) return OSMI_CAL_OK;
  try {
    const Hdf4Lock lock;
    const int status = table->file.close();
    delete table;
    return status;
  } catch (...) {
    // Without the lock HDF4 is not called: the table stays open for good,
    // as a table whose close failed.
    return OSMI_CAL_ERR_FILE;
  }
}

extern "C" int32_t osmi_cal_table_file_id(const osmi_cal_table* table) {
  return table == nullptr ? -1 : table->file.file_id();
}

extern "C" int32_t osmi_cal_table_vdatas(const osmi_cal_table* table) {
  if (table == nullptr) return OSMI_CAL_ERR_ARGUMENT;
  return static_cast<int32_t>(table->vdatas.size());
}

extern "C" int osmi_cal_table_vdata(const osmi_cal_table* table, int32_t index,
                                    osmi_cal_vdata* vdata) {
  if (table == nullptr || vdata == nullptr || index < 0 ||
      static_cast<std::size_t>(index) >= table->vdatas.size())
    return OSMI_CAL_ERR_ARGUMENT;
  *vdata = table->vdatas[static_cast<std::size_t>(index)];
  return OSMI_CAL_OK;
}

extern "C" int32_t osmi_cal_table_find(const osmi_cal_table* table, const char* name) {
  if (table == nullptr || name == nullptr) return OSMI_CAL_ERR_ARGUMENT;
  try {
    const Hdf4Lock lock;
    // VSfind gives 0, not a negative value, for a name that is absent.
    const int32 ref = VSfind(table->file.file_id(), name);
    HEclear();
    return ref > 0 ? ref : OSMI_CAL_ERR_READ;
  } catch (...) {
    return OSMI_CAL_ERR_NO_MEMORY;
  }
}

extern "C" int osmi_cal_table_field(const osmi_cal_table* table, int32_t ref, const char* field,
                                    int32_t* type, int32_t* order, int32_t* bytes) {
  if (table == nullptr || field == nullptr || type == nullptr || order == nullptr ||
      bytes == nullptr)
    return OSMI_CAL_ERR_ARGUMENT;
  try {
    const Hdf4Lock lock;
    const osmil1::cal::VdataGuard vd(osmil1::cal::attach_ref(table->file.file_id(), ref));
    const int32 index = vd.id() < 0 ? -1 : osmil1::cal::field_index(vd.id(), field);
    if (index < 0) {
      HEclear();
      return OSMI_CAL_ERR_READ;
    }
    const int32 t = VFfieldtype(vd.id(), index);
    *type = t == FAIL ? -1 : (t & DFNT_MASK);
    *order = VFfieldorder(vd.id(), index);
    *bytes = VFfieldisize(vd.id(), index);
    HEclear();
    return OSMI_CAL_OK;
  } catch (...) {
    return OSMI_CAL_ERR_NO_MEMORY;
  }
}

extern "C" int osmi_cal_table_read_ints(const osmi_cal_table* table, int32_t ref,
                                        const char* field, int32_t records, int32_t* values) {
  if (table == nullptr || field == nullptr || values == nullptr || records < 0)
    return OSMI_CAL_ERR_ARGUMENT;
  try {
    const Hdf4Lock lock;
    const int32 file_id = table->file.file_id();
    const osmil1::cal::VdataGuard vd(osmil1::cal::attach_ref(file_id, ref));
    int status = OSMI_CAL_ERR_READ;
    // All records from the first are read at once, so that a vdata stored
    // NO_INTERLACE reads as well (HDF4 seeks wrongly only to a later record).
    if (vd.id() >= 0 && VSgetexternalinfo(vd.id(), 0, nullptr, nullptr, nullptr) == 0) {
      if (records == 0) {
        status = OSMI_CAL_OK;
      } else if (osmil1::cal::field_has_shape(vd.id(), field, osmil1::cal::table_format::kInt16)) {
        std::vector<std::int16_t> buf(static_cast<std::size_t>(records));
        if (osmil1::cal::rdvdata(vd.id(), field, 0, records, osmil1::cal::table_format::kInt16,
                                 buf.data(), buf.size() * sizeof buf[0]) == records) {
          for (std::size_t i = 0; i < buf.size(); ++i) values[i] = buf[i];
          status = OSMI_CAL_OK;
        }
      } else if (osmil1::cal::field_has_shape(vd.id(), field, osmil1::cal::table_format::kInt32)) {
        if (osmil1::cal::rdvdata(vd.id(), field, 0, records, osmil1::cal::table_format::kInt32,
                                 values, static_cast<std::size_t>(records) * sizeof values[0]) ==
            records)
          status = OSMI_CAL_OK;
      }
    }
    if (status != OSMI_CAL_OK) status = osmil1::cal::hdf4_failure(status);
    HEclear();
    return status;
  } catch (...) {
    return OSMI_CAL_ERR_NO_MEMORY;
  }
}

extern "C" int osmi_cal_hdf4_lock(void) {
  using osmil1::cal::caller_lock;
  if (caller_lock.has_value()) return OSMI_CAL_ERR_ARGUMENT;
  try {
    caller_lock.emplace();
    return OSMI_CAL_OK;
  } catch (...) {
    return OSMI_CAL_ERR_NO_MEMORY;
  }
}

extern "C" void osmi_cal_hdf4_unlock(void) { osmil1::cal::caller_lock.reset(); }
