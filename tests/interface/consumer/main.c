/* SPDX-License-Identifier: MIT */
/* Links the installed library and checks one value of each family it calls. */
#include <osmil1.h>
#include <stdio.h>

int main(void) {
  int y = 0, m = 0, d = 0;
  double geo[3];
  const double pos[3] = {6378136.3, 0.0, 0.0};
  caldat(julday(2000, 1, 1), &y, &m, &d);
  ctogd(pos, geo, NULL, 0.0);
  if (julday(2000, 1, 1) != 2451545 || y != 2000 || m != 1 || d != 1 ||
      geo[0] != 0.0 || geo[2] != 0.0 || gmhadot(51545.0) != 6.300388098984894) {
    fprintf(stderr, "consumer: unexpected results\n");
    return 1;
  }
  printf("consumer: ok\n");
  return 0;
}
