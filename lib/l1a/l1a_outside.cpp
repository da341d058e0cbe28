// SPDX-License-Identifier: MIT
#include "l1a/l1a_outside.hpp"

#include "error/error.hpp"
#include "l1a/l1a_checks.hpp"

namespace osmi_l1a {

namespace {

// A prefix no path can be made from: /dev/null is no folder.
constexpr const char *kNowhere = "/dev/null/";

struct Visit {
  hid_t dapl = -1;
  std::string refusal;  // set at the first object at fault
};


// The object's type, or H5O_TYPE_UNKNOWN when HDF5 cannot say.
H5O_type_t object_type(hid_t group, const char *name) {
#if H5_VERSION_GE(1, 12, 0)
  H5O_info2_t info{};
  if (H5Oget_info_by_name3(group, name, &info, H5O_INFO_BASIC, H5P_DEFAULT) < 0)
    return H5O_TYPE_UNKNOWN;
#else
  H5O_info_t info{};
  if (H5Oget_info_by_name2(group, name, &info, H5O_INFO_BASIC, H5P_DEFAULT) < 0)
    return H5O_TYPE_UNKNOWN;
#endif
  return info.type;
}

// One link of the file: a hard link to a group, a named type or a data set
// that reads only this file; anything else stops the visit with a refusal.
herr_t visit_link(hid_t group, const char *name, const H5L_info_t *link, void *data) {
  Visit &v = *static_cast<Visit *>(data);
  if (link->type == H5L_TYPE_EXTERNAL) {
    v.refusal = quoted(name) + " is an external link, to another file";
    return 1;
  }
  if (link->type != H5L_TYPE_HARD) {
    v.refusal = quoted(name) +
                (link->type == H5L_TYPE_SOFT ? " is a soft link" : " is a user-defined link") +
                ", which a granule does not hold";
    return 1;
  }
  if (object_type(group, name) != H5O_TYPE_DATASET) return 0;
  const hid_t d = H5Dopen2(group, name, v.dapl);
  if (d < 0) {
    v.refusal = "variable " + quoted(name) + " cannot be opened as HDF5";
    return 1;
  }
  const hid_t dcpl = H5Dget_create_plist(d);
  const H5D_layout_t layout = dcpl < 0 ? H5D_LAYOUT_ERROR : H5Pget_layout(dcpl);
  const int external = dcpl < 0 ? -1 : H5Pget_external_count(dcpl);
  if (dcpl >= 0) H5Pclose(dcpl);
  H5Dclose(d);
  if (layout < 0 || external < 0)
    v.refusal = "variable " + quoted(name) + ": HDF5 cannot say how its data are stored";
  else if (layout == H5D_VIRTUAL)
    v.refusal =
        "variable " + quoted(name) + " is a virtual data set, of data in other data sets and files";
  else if (external != 0)
    v.refusal =
        "variable " + quoted(name) + " keeps its data in another file (HDF5 external storage)";
  return v.refusal.empty() ? 0 : 1;
}

}  // namespace

hid_t no_outside_access() {
  const hid_t dapl = H5Pcreate(H5P_DATASET_ACCESS);
  if (dapl < 0) return dapl;
  if (H5Pset_efile_prefix(dapl, kNowhere) < 0 || H5Pset_virtual_prefix(dapl, kNowhere) < 0) {
    H5Pclose(dapl);
    return -1;
  }
  return dapl;
}

void refuse_outside_reads(const std::string &file, const std::string &path) {
  H5Eset_auto2(H5E_DEFAULT, nullptr, nullptr);
  const hid_t f = H5Fopen(file.c_str(), H5F_ACC_RDONLY, H5P_DEFAULT);
  if (f < 0) return;
  Visit v;
  v.dapl = no_outside_access();
  if (v.dapl < 0) {
    H5Fclose(f);
    throw Error(path + ": cannot check the file's links: HDF5 fails");
  }
  const herr_t r = H5Lvisit(f, H5_INDEX_NAME, H5_ITER_NATIVE, visit_link, &v);
  H5Pclose(v.dapl);
  H5Fclose(f);
  if (!v.refusal.empty()) throw Error(path + ": " + v.refusal);
  if (r < 0) throw Error(path + ": damaged file: HDF5 cannot list its objects");
}

}  // namespace osmi_l1a
