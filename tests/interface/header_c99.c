/* SPDX-License-Identifier: MIT */
/* The public header compiles as strict C99, and every declared function links. */
#include <osmil1.h>

/* Puts the addresses of library functions with differing signatures into one table by casting them
   to a common pointer type, which is only compared with null, never called through. */
typedef void (*any_fn)(void);

int main(void) {
  /* A name the header lacks stops compilation here; one the library lacks stops the link, before
     main can run. */
  any_fn fns[] = {
#define FN(f) (any_fn)(void (*)(void))f
      FN(get_cal_osmi), FN(get_index_osmi), FN(read_parm_data_osmi),
      FN(calibrate_l1a_osmi), FN(osmi_cal_context_create),
      FN(osmi_cal_context_calibrate), FN(osmi_cal_context_copy),
      FN(osmi_cal_context_destroy),
      FN(daysInYear), FN(daysInMonth), FN(getCalDay), FN(getJulianDay),
      FN(julday), FN(caldat), FN(tmtojul), FN(jultotm), FN(itojul),
      FN(jultoi), FN(tconv), FN(tcset), FN(obliq), FN(gmha), FN(gmhadot),
      FN(eanom), FN(sunpos), FN(ctogd), FN(osmi_ctogd_n), FN(ctotc),
      FN(locate), FN(osmi_locate_n), FN(osmi_ctotc_n),
      FN(osmi_leap_seconds_parse), FN(osmi_leap_seconds_tai_utc)
#undef FN
  };
  unsigned i;
  for (i = 0; i < sizeof fns / sizeof fns[0]; ++i)
    if (fns[i] == 0) return 1;
  /* 2451545 is the Julian day number of 1 January 2000, so exit status 0 also needs one correct
     result. */
  return julday(2000, 1, 1) == 2451545 ? 0 : 1;
}
