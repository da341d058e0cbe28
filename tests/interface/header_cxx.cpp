// SPDX-License-Identifier: MIT
// The public header compiles as C++ and gives C linkage.
#include <osmil1.h>

#include <type_traits>

// Pins the exact C++ types of three declarations at compile time, then links and runs a few calls,
// which resolve only if the header's names match the library's unmangled C symbols.
static_assert(std::is_same_v<decltype(&ctogd), void (*)(const double *, double *, double *, double)>);
static_assert(std::is_same_v<decltype(&tconv), double (*)(const char *, const char **, double)>);
static_assert(std::is_same_v<decltype(&calibrate_l1a_osmi),
                             int (*)(const char *, int16_t, int16_t, int32_t, int16_t, int32_t, int32_t,
                                     int32_t, int32_t, int32_t, int32_t, int32_t, int16_t, const int16_t *,
                                     float *)>);

int main() {
  osmi_cal_context *ctx = osmi_cal_context_create();
  osmi_cal_context_destroy(ctx);
  // A null context is passed too; a crash here would fail the test.
  osmi_cal_context_destroy(nullptr);
  return daysInYear(2000) == 366 ? 0 : 1;
}
