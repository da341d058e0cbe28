/* SPDX-License-Identifier: MIT */
/* A small tour of the time routines: one date through every representation. */
#include <osmil1.h>
#include <stdio.h>

int main(void) {
  int y, m, d, idate, itime, month, day;
  struct tm tm = {0};
  const char *msg = NULL;
  /* The date argument reads as YYMMDD, so 2000-01-01 is 000101. It is written 101 because a
     leading zero would make the C literal octal, and 000101 would then mean 65. */
  double rjd = itojul(101, 123456789); /* 2000-01-01 12:34:56.789 */
  double tdt = tconv("utc:tdt", &msg, rjd);

  caldat(julday(2000, 1, 1), &y, &m, &d);
  jultoi(&idate, &itime, rjd);
  jultotm(&tm, rjd);
  /* Day 60 falls on the leap day: January takes 31 days, which leaves 29 in February. */
  getCalDay(2000, 60, &month, &day);
  printf("julday(2000-01-01)        = %d -> caldat %04d-%02d-%02d\n", julday(2000, 1, 1), y, m, d);
  printf("itojul(000101, 123456789) = %.9f\n", rjd);
  printf("jultoi                    = %06d %09d\n", idate, itime);
  printf("jultotm                   = %04d-%02d-%02d %02d:%02d:%02d\n", tm.tm_year + 1900,
         tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
  /* Both values count days, so their difference times 86400 is in seconds. */
  printf("utc:tdt                   = %.9f (TDT - UTC %.3f s)\n", tdt, (tdt - rjd) * 86400.0);
  printf("day 60 of 2000            = month %d day %d\n", month, day);
  return 0;
}
