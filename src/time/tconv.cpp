// SPDX-License-Identifier: MIT
// Time scales: conversion of a reduced Julian date between UTC, UT1 and TDT,
// with TDT as the pivot, and the two process-wide offsets that tcset sets.
#include <osmil1.h>

#include <cstring>

#include "common/constants.hpp"

namespace {

// Process-wide offsets, in days; 0.0 at load. A dtmutc equal to 0.0 (also
// -0.0) means TDT - UTC is not set and the default model applies; a NaN is a
// set value. Unguarded: tcset runs only while no other thread is in tconv or
// tcset.
double dtmutc = 0.0;  // TDT - UTC
double ut1mtc = 0.0;  // UT1 - UTC

using osmil1::kEpoch2000;
using osmil1::kJulianCentury;
using osmil1::kSecondsPerDay;

const char kSpecMessage[] = "conversion spec should be <inp_type>:<out_type>";
const char kInputMessage[] = "input type should be utc | ut1 | tdt";
const char kOutputMessage[] = "output type should be utc | ut1 | tdt";
const char kIdentMessage[] = "identifier should be tdt-utc | ut1-utc";

// Default model of TDT - UTC at rjd, in days: a cubic in Julian centuries
// from 2000 January 1, 12h, evaluated in nested order, in seconds, then
// divided into days.
double default_tdt_minus_utc(double rjd) {
  const double t = (rjd - kEpoch2000) / kJulianCentury;
  return (((-44.177 * t + 26.763) * t + 104.011) * t + 68.215) / kSecondsPerDay;
}

// Whether the three characters at p name the scale name.
bool is_scale(const char *p, const char *name) { return std::memcmp(p, name, 3) == 0; }

double fail(const char **msg, const char *message) {
  if (msg != nullptr) *msg = message;
  return OSMIL1_FAILURE;
}

}  // namespace

extern "C" double tconv(const char *spec, const char **msg, double rjd) {
  // The spec is "<inp>:<out>", exactly 7 characters.
  if (spec == nullptr || std::strlen(spec) != 7 || spec[3] != ':') {
    return fail(msg, kSpecMessage);
  }

  // TDT - UTC: the set offset, or the default model at the input time.
  double d = dtmutc;
  if (d == 0.0) d = default_tdt_minus_utc(rjd);

  // Bring the input to TDT.
  const char *inp = spec;
  double t;
  if (is_scale(inp, "tdt")) {
    t = rjd;
  } else if (is_scale(inp, "utc")) {
    t = rjd + d;
  } else if (is_scale(inp, "ut1")) {
    t = (rjd - ut1mtc) + d;
  } else {
    return fail(msg, kInputMessage);
  }

  // Bring TDT to the output.
  const char *out = spec + 4;
  if (is_scale(out, "tdt")) return t;
  if (is_scale(out, "utc")) return t - d;
  if (is_scale(out, "ut1")) return ut1mtc + (t - d);
  return fail(msg, kOutputMessage);
}

extern "C" int tcset(const char *ident, const char **msg, double value) {
  // Exact, case-sensitive identifiers; the offset is given in seconds.
  if (ident != nullptr && std::strcmp(ident, "tdt-utc") == 0) {
    dtmutc = value / kSecondsPerDay;
    return 0;
  }
  if (ident != nullptr && std::strcmp(ident, "ut1-utc") == 0) {
    ut1mtc = value / kSecondsPerDay;
    return 0;
  }

  // Anything else changes no offset.
  if (msg != nullptr) *msg = kIdentMessage;
  return -1;
}
