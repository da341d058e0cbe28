// SPDX-License-Identifier: MIT
// A Zarr (version 2) store described from a netCDF-4 definition: the
// group's attributes, and each variable as an array (its Zarr type,
// dimensions, shape, chunks, fill value and attributes), read from an open
// netCDF file through netCDF's public inquiries alone. The definition stays
// the netCDF writer's: a writer of both formats defines the product once,
// in netCDF (a file of its own, or one held in memory with NC_DISKLESS),
// and describes the store from it.
#pragma once

#include <netcdf.h>

#include <cstddef>
#include <string>
#include <vector>

#include "error/error.hpp"

namespace osmi_zarr {

// A store that cannot be described or written is the product path's Error
// (error/error.hpp); the message names the store or the netCDF file.
using osmi_l1::Error;

// One attribute: its name, its netCDF type (NC_CHAR for text) and its
// value as JSON, every number exact (a float as the double it is, always
// with a fraction or an exponent, so that Zarr's readers type it a float;
// one value as a number, several as an array; text as a string).
struct Attribute {
  std::string name;
  nc_type type = NC_CHAR;
  std::string json;
};

// One array of the store, as the netCDF variable of the same name.
struct ArraySpec {
  std::string name;
  nc_type type = NC_FLOAT;
  std::string dtype;              // Zarr's type: "<f4", "|u1", ...
  std::size_t element_size = 0;   // bytes
  std::vector<std::string> dims;  // dimension names, outermost first
  // Both empty for a scalar. A variable netCDF stores contiguously is one
  // chunk of its whole shape.
  std::vector<std::size_t> shape, chunks;
  // The Zarr fill value as JSON: the variable's "_FillValue", "null" when
  // it has none.
  std::string fill_value = "null";
  // One element of what netCDF reads where the variable was never written
  // (its "_FillValue", else netCDF's default fill of its type): the bytes
  // an edge chunk is filled out with, and a scalar never written holds.
  std::vector<unsigned char> fill;
  std::vector<Attribute> attributes;
};

// A store: the group's dimensions (name and length, in netCDF's order), its
// attributes and its arrays (in the variables' order: arrays[k] is the
// variable of id k).
struct StoreSpec {
  std::vector<std::pair<std::string, std::size_t>> dims;
  std::vector<Attribute> attributes;
  std::vector<ArraySpec> arrays;
};

// The store of the netCDF file open as `ncid` (defined, in or out of
// define mode); `name` names the file in messages. Only the root group, of
// atomic types (text attributes as NC_CHAR). Throws Error "<name>: cannot
// describe as a Zarr store: <reason>".
StoreSpec describe(int ncid, const std::string &name);

// The attributes of variable `varid` (NC_GLOBAL: the file's) of `ncid`, in
// netCDF's order, as describe() gives them.
std::vector<Attribute> describe_attributes(int ncid, int varid, const std::string &name);

// Zarr's type for a netCDF atomic type ("<f4"...), and NCZarr's name of it
// in the attribute type hints ("<U1" for text); empty for a type that has
// none.
std::string zarr_dtype(nc_type type);
std::string nczarr_attribute_type(nc_type type);

}  // namespace osmi_zarr
