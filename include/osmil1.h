/* SPDX-License-Identifier: MIT */
/*
 * osmil1.h - the C interface of osmi-l1, the Level-1 processing library of the
 * OSMI eight-band imager.
 *
 * Families: radiometric calibration; calendar days; Julian day numbers; time
 * records; time scales; Earth orientation; Kepler's equation; the Sun;
 * geodesy and view location.
 *
 * Common conventions
 *  - Reduced Julian date (rjd): Julian date less 2400000, in days; whole values
 *    fall at 12h (51545.0 is 2000 January 1, 12h). Its time scale is whatever
 *    the caller uses; only tconv converts between scales.
 *  - Angles are radians; lengths metres. Earth-centred positions are x, y, z
 *    with z along the rotation axis (north positive). In a celestial frame the
 *    Greenwich meridian lies at the hour angle gha from x, toward y; gha = 0
 *    makes the frame Earth-fixed.
 *  - Partial derivatives: nine doubles, a 3x3 matrix row by row; row i holds
 *    d(output i)/d(x, y, z). A null pointer skips them.
 *  - Failure value of double-valued routines (eanom, tconv): -1e-20, which
 *    callers compare for equality (OSMIL1_FAILURE).
 *  - msg out-parameters (const char **, may be null) are written only on
 *    failure, with the address of a static read-only message the caller never
 *    frees; on success they are left as they were.
 *  - Nothing prints, logs or reads the environment. The library reads no file
 *    but the calibration table.
 *
 * Thread safety
 *  - Every routine outside the calibration family and tcset keeps no state and
 *    may run in any number of threads at once.
 *  - tcset writes process-wide offsets that tconv reads: call it only while no
 *    other thread is in tconv or tcset (for instance once at start-up).
 *  - calibrate_l1a_osmi uses one process-wide parameter store: callers
 *    serialise its calls. Callers that calibrate several data files at once use
 *    one osmi_cal_context per thread instead.
 *  - HDF4 is not thread-safe. Every entry of this library into HDF4 (every
 *    table load, and get_cal_osmi, get_index_osmi and read_parm_data_osmi
 *    called directly) holds one process-wide lock. That lock cannot protect
 *    against the host program's own HDF4 calls in other threads.
 */
#ifndef OSMIL1_H
#define OSMIL1_H

#include <stddef.h>
#include <stdint.h>
#include <time.h>

#if defined(OSMIL1_BUILDING)
#define OSMIL1_API __attribute__((visibility("default")))
#else
#define OSMIL1_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* The failure value of eanom and tconv. */
#define OSMIL1_FAILURE (-1e-20)

/* Statuses of the calibration family. */
#define OSMI_CAL_OK 0
#define OSMI_CAL_ERR_FILE (-1)    /* the table cannot be opened or closed     */
#define OSMI_CAL_ERR_READ (-2)    /* a vdata or field cannot be attached/read */
#define OSMI_CAL_ERR_NO_ENTRY (-3) /* no calibration entry covers the time    */
#define OSMI_CAL_ERR_NO_MEMORY (-4) /* a working buffer cannot be allocated   */
#define OSMI_CAL_ERR_ARGUMENT (-5)  /* an argument outside its documented limits */

/* Statuses of locate. */
#define OSMI_LOCATE_OK 0
#define OSMI_LOCATE_MISS 1   /* the line of sight misses the ellipsoid     */
#define OSMI_LOCATE_BEHIND 2 /* the nearer meeting point lies behind       */

/* ======================================================================== */
/* Radiometric calibration                                                  */
/* ======================================================================== */

/*
 * get_cal_osmi - open a calibration table, select the entry that covers a scan
 * time, read its parameters, close the table.
 *
 *  cal_path     path of the HDF4 calibration table (NUL-terminated)
 *  start_year   year of the data's start
 *  start_day    day of the year of the data's start
 *  end_day      second day for the roll-over rule (see get_index_osmi)
 *  scan_msec    millisecond of the day of the scan
 *  cal_year, cal_day, cal_msec   receive the selected entry's start
 *  eoffset      receives the electronic offset (1 float)
 *  egain        receives the 8 electronic gains
 *  tempcorr     receives the 8 temperature coefficients
 *  mirror       receives the 8 mirror factors
 *  t_const, t_linear, t_quadratic  receive the 8 long-term coefficients each
 *  slopes, dcs  receive 768 floats each, band-major: element b*96 + p
 *  scan_mod     receives the 1044 four-byte scan-modulation values (float32)
 *
 * Returns 0, or -1 (the table cannot be opened, or closing it failed after all
 * outputs were written), -2 (a vdata or field cannot be attached or read, or
 * does not have the stored type and values per record of the table format),
 * -3 (no entry covers the scan time), -4 (out of memory).
 *
 * Notes:
 *  1. Holds the library's HDF4 lock for the whole call.
 *  2. A null cal_path is a table that cannot be opened: -1.
 *  3. Outputs after a failure are as for get_index_osmi and
 *     read_parm_data_osmi.
 *
 * Calls: get_index_osmi, read_parm_data_osmi.
 */
OSMIL1_API int get_cal_osmi(const char *cal_path, int16_t start_year,
                            int16_t start_day, int16_t end_day,
                            int32_t scan_msec, int16_t *cal_year,
                            int16_t *cal_day, int32_t *cal_msec,
                            float *eoffset, float *egain, float *tempcorr,
                            float *mirror, float *t_const, float *t_linear,
                            float *t_quadratic, float *slopes, float *dcs,
                            float *scan_mod);

/*
 * get_index_osmi - select the calibration entry for a scan time from the
 * "CalTime" vdata of an open table.
 *
 *  file_id      HDF4 file identifier from Hopen, vdata interface started
 *  start_year, start_day, end_day, scan_msec   as for get_cal_osmi
 *  cal_year, cal_day, cal_msec   receive the selected entry's start
 *
 * Returns the record number of the selected entry (0 or more), or -2, -3, -4.
 *
 * Notes:
 *  1. Roll-over rule: the search day is end_day when end_day != start_day and
 *     scan_msec <= 43199999; the year is then start_year + 1 when
 *     start_day > end_day. Otherwise (start_year, start_day) is searched.
 *  2. Entries are searched from the last record down; the first whose span
 *     holds the time wins. An entry with eyear 0 is open-ended. Both bounds
 *     are inclusive.
 *  3. The three outputs are written only on success.
 */
OSMIL1_API int get_index_osmi(int32_t file_id, int16_t start_year,
                              int16_t start_day, int16_t end_day,
                              int32_t scan_msec, int16_t *cal_year,
                              int16_t *cal_day, int32_t *cal_msec);

/*
 * read_parm_data_osmi - read record `index` of the seven parameter vdatas of
 * an open table.
 *
 *  file_id      HDF4 file identifier
 *  sd_id        accepted and not used
 *  index        record number to read
 *  eoffset ... scan_mod   as arguments 9 to 18 of get_cal_osmi
 *
 * Returns 0, or -2.
 *
 * Notes:
 *  1. Groups are read in the order Electronics, Mirror, Longterm, TempCorr,
 *     Slopes, DCs, ScanMod. After -2 the groups before the failing one hold
 *     the new entry's values, later groups are untouched; egain and eoffset
 *     change only when the Electronics read succeeds.
 */
OSMIL1_API int read_parm_data_osmi(int32_t file_id, int32_t sd_id,
                                   int32_t index, float *eoffset, float *egain,
                                   float *tempcorr, float *mirror,
                                   float *t_const, float *t_linear,
                                   float *t_quadratic, float *slopes,
                                   float *dcs, float *scan_mod);

/*
 * calibrate_l1a_osmi - calibrate one Level-1A scan line: for each band,
 * (count - DC) clipped to 0..1023, times the band factor.
 *
 *  cal_path     calibration table path
 *  start_year, start_day, start_msec   the data's start: the cache key
 *  end_day      passed to the load for the roll-over rule
 *  scan_msec    millisecond of the day of this scan line
 *  unused7      not read
 *  first_pixel  first pixel, from 1; below 1 counts as 1
 *  npix         pixels per band, and the band stride of both arrays
 *  pos_index    0 to 95: selects position 95 - pos_index and the gain column
 *  unused11, unused12   not read
 *  temperature  multiplies each band's temperature coefficient
 *  counts       8*npix counts, band-major (read only)
 *  calibrated   receives 8*npix values, band-major
 *
 * Returns 0, or the status of a failed load (-1 to -4), or -5.
 *
 * Notes:
 *  1. The table is loaded on the first call and whenever (start_year,
 *     start_day, start_msec) differs from the last successful load's.
 *  2. Uses one process-wide store: callers serialise their calls.
 */
OSMIL1_API int calibrate_l1a_osmi(const char *cal_path, int16_t start_year,
                                  int16_t start_day, int32_t start_msec,
                                  int16_t end_day, int32_t scan_msec,
                                  int32_t unused7, int32_t first_pixel,
                                  int32_t npix, int32_t pos_index,
                                  int32_t unused11, int32_t unused12,
                                  int16_t temperature, const int16_t *counts,
                                  float *calibrated);

/* An independent calibration store with its own cache key. */
typedef struct osmi_cal_context osmi_cal_context;

/*
 * osmi_cal_context_create - a new, empty calibration context.
 * Returns the context, or null when out of memory.
 */
OSMIL1_API osmi_cal_context *osmi_cal_context_create(void);

/*
 * osmi_cal_context_calibrate - calibrate_l1a_osmi over the context's own
 * store: the same arguments, results and statuses.
 *
 * Notes:
 *  1. A context is used by one thread at a time; different contexts may be
 *     used in different threads at once.
 */
OSMIL1_API int osmi_cal_context_calibrate(
    osmi_cal_context *ctx, const char *cal_path, int16_t start_year,
    int16_t start_day, int32_t start_msec, int16_t end_day, int32_t scan_msec,
    int32_t unused7, int32_t first_pixel, int32_t npix, int32_t pos_index,
    int32_t unused11, int32_t unused12, int16_t temperature,
    const int16_t *counts, float *calibrated);

/* osmi_cal_context_destroy - release a context; null is accepted. */
OSMIL1_API void osmi_cal_context_destroy(osmi_cal_context *ctx);

/* ======================================================================== */
/* Calendar days (Gregorian rule applied to every year number)              */
/* ======================================================================== */

/* daysInYear - 366 for a leap year (divisible by 4 and not 100, or by 400),
 * else 365. Negative years and year 0 follow the same rule. */
OSMIL1_API int daysInYear(int year);

/* daysInMonth - days in month 1..12 of year (February depends on year);
 * -1 for month 0 and for any month below 0 or above 12. */
OSMIL1_API int daysInMonth(int year, int month);

/* getCalDay - month and day of the month of day-of-year yday (1 is
 * January 1). Always writes both outputs and returns 0. yday <= 0 gives month
 * 1 and day yday; yday beyond the year gives month 13 and
 * day = yday - daysInYear(year). */
OSMIL1_API int getCalDay(int year, int yday, int *month, int *day);

/* getJulianDay - day of the year (1..366) of a date; -1 for a month outside
 * 1..12, a day <= 0 or a day beyond the month's length. */
OSMIL1_API int getJulianDay(int year, int month, int day);

/* ======================================================================== */
/* Julian day numbers (Julian calendar to 1582-10-04, Gregorian from 10-15)  */
/* ======================================================================== */

/* julday - Julian day number of a date (year != 0, negative before year 1);
 * -1 for year 0. Month and day are not checked: out-of-range values go
 * through the same arithmetic. */
OSMIL1_API int julday(int year, int month, int day);

/* caldat - calendar date of Julian day number jday; always writes all three
 * outputs. Right for jday >= -1401 (4717 BC March 1). */
OSMIL1_API void caldat(int jday, int *year, int *month, int *day);

/* ======================================================================== */
/* Time records                                                             */
/* ======================================================================== */

/* tmtojul - reduced Julian date of a broken-down time (tm_year, tm_mon,
 * tm_mday, tm_hour, tm_min, tm_sec; not normalised, no time zone). */
OSMIL1_API double tmtojul(const struct tm *tm);

/* jultotm - fill tm_sec..tm_year from rjd (tm_isdst = 0; tm_wday, tm_yday
 * untouched). Range rjd >= -0.5. A time less than half a millisecond before a
 * second counts as that second. */
OSMIL1_API void jultotm(struct tm *tm, double rjd);

/* itojul - reduced Julian date of a packed date YYMMDD (years 1950..2049) and
 * packed time HHMMSSmmm. */
OSMIL1_API double itojul(int idate, int itime);

/* jultoi - packed date YYMMDD and packed time HHMMSSmmm (rounded to the
 * millisecond) of rjd; the century is dropped. Range rjd >= -0.5. */
OSMIL1_API void jultoi(int *idate, int *itime, double rjd);

/* ======================================================================== */
/* Time scales                                                              */
/* ======================================================================== */

/*
 * tconv - convert a reduced Julian date between "utc", "ut1" and "tdt".
 *
 *  spec   "<inp>:<out>", exactly 7 characters, e.g. "utc:tdt"
 *  msg    message out-parameter, or null
 *  rjd    the time in the input scale
 *
 * Returns the time in the output scale, or -1e-20 with msg set to
 * "conversion spec should be <inp_type>:<out_type>" (also for a null spec),
 * "input type should be utc | ut1 | tdt" or
 * "output type should be utc | ut1 | tdt".
 *
 * Notes:
 *  1. TDT - UTC is the offset set by tcset, or, while it is 0, a cubic model
 *     of the input time.
 */
OSMIL1_API double tconv(const char *spec, const char **msg, double rjd);

/*
 * tcset - set a time-scale offset, in seconds: ident "tdt-utc" or "ut1-utc".
 * Returns 0, or -1 with msg set to "identifier should be tdt-utc | ut1-utc"
 * (also for a null ident), changing no offset. Setting "tdt-utc" to 0 brings
 * back the default model. Not thread-safe against tconv.
 */
OSMIL1_API int tcset(const char *ident, const char **msg, double value);

/* ======================================================================== */
/* Earth orientation                                                        */
/* ======================================================================== */

/* obliq - mean obliquity of the ecliptic (radians) into *eps and its rate
 * (radians/day) into *epsdot; either pointer may be null. */
OSMIL1_API void obliq(double *eps, double *epsdot, double rjd);

/* gmha - Greenwich mean hour angle, radians, 0 <= result < 2pi. */
OSMIL1_API double gmha(double rjd);

/* gmhadot - rate of the Greenwich mean hour angle, radians per day. */
OSMIL1_API double gmhadot(double rjd);

/* ======================================================================== */
/* Kepler's equation                                                        */
/* ======================================================================== */

/*
 * eanom - eccentric anomaly E with E - ecc*sin E = manom (radians, not
 * reduced to a range); 0 <= ecc <= 1.
 * Returns E, or -1e-20 with msg set to "eanom - non-elliptic orbit" or
 * "eanom: eccentric anomaly iteration failed to converge".
 */
OSMIL1_API double eanom(const char **msg, double manom, double ecc);

/* ======================================================================== */
/* The Sun                                                                  */
/* ======================================================================== */

/*
 * sunpos - the Sun's geocentric position (metres), mean equator and equinox
 * of date, into sun[3].
 * Returns 0, or -1 when eanom fails (msg set by eanom; sun untouched).
 * Calls: eanom, obliq.
 */
OSMIL1_API int sunpos(double *sun, const char **msg, double rjd);

/* ======================================================================== */
/* Geodesy and view location                                                */
/* ======================================================================== */

/*
 * ctogd - geodetic latitude, longitude and height of an Earth-centred
 * Cartesian position, and on request their partial derivatives.
 *
 *  pos       const double[3], read: x, y, z (metres). z is the rotation
 *            axis, north positive; the Greenwich meridian lies at the angle
 *            gha from x, counted toward y.
 *  geo       double[3], always written: latitude (radians, -pi/2 to pi/2),
 *            longitude (radians, east positive, -pi <= lon < pi), height
 *            above the ellipsoid (metres).
 *  partials  double[9] or null: row i holds d(geo[i])/d(x, y, z), row-major;
 *            rows in rad/m, rad/m, m/m. Null skips them.
 *  gha       double: Greenwich hour angle of the frame's x axis (radians, any
 *            value); 0 for an Earth-fixed frame.
 *
 * Returns nothing. geo is written on every call, partials whenever it is not
 * null; nothing else is written.
 *
 * Notes:
 *  1. Ellipsoid: a = 6378136.3 m, e^2 = 0.00669438499958795.
 *  2. The latitude comes from a fixed-point iteration on c, the point where
 *     the ellipsoid normal through the position meets the polar axis,
 *     starting from c = -e^2 z. It stops at the first pass that moves c by no
 *     more than 1e-14 |c|, or at the 1000th pass, and the values of that pass
 *     are used. Every position farther than 100 km from the centre stops by
 *     itself within 39 passes, so there the bound changes nothing. Nearer
 *     the centre the iteration slows down (it still stops within 1000 passes
 *     beyond about 45 km), and about a*e^2 = 42.7 km from the centre, near
 *     the equatorial plane, it would go on for billions of passes: there the
 *     bound ends it, and the result is that of pass 1000.
 *  3. The latitude is the arcsine of its sine. Near a pole the arcsine's
 *     slope 1/cos(lat) magnifies the sine's last-bit rounding: about 1e-13
 *     rad at 0.1 degree from the pole, up to 2e-8 rad around 1e-6 degree
 *     from it. On the polar axis the latitude is exactly +-pi/2.
 *  4. The point opposite Greenwich gets longitude -pi, never +pi.
 *  5. The partials do not depend on gha; element 5 is always 0. Row 2 is
 *     the unit ellipsoid normal through the position, (x/D, y/D, sin(lat)),
 *     D being the distance from (0, 0, c) to the position.
 *  6. Degenerate input is not rejected; IEEE arithmetic carries it through:
 *     - on the polar axis (x = y = 0, z != 0) latitude and height are well
 *       defined; partials elements 0, 1, 3, 4 are not finite, element 2 is
 *       0 and element 8 is +-1;
 *     - at the centre (0, 0, 0) latitude, height and every partial but
 *       element 5 are NaN;
 *     - a NaN x or y makes every result NaN but element 5; a NaN z the
 *       latitude, the height and partials rows 0 and 2; a NaN gha only the
 *       longitude;
 *     - infinite coordinates end the iteration at once and give infinite or
 *       NaN results, e.g. (inf, 0, 0) gives (0, 0, inf).
 *  7. geo and partials must not overlap pos.
 */
OSMIL1_API void ctogd(const double *pos, double *geo, double *partials,
                      double gha);

/*
 * osmi_ctogd_n - ctogd over n positions with one gha.
 *
 *  n         size_t: number of positions; 0 writes nothing.
 *  pos       const double[3n], read: position i in pos[3i .. 3i+2].
 *  geo       double[3n], written: the geo triple of position i in
 *            geo[3i .. 3i+2].
 *  partials  double[9n] or null: the 3x3 matrix of position i in
 *            partials[9i .. 9i+8], as for ctogd. Null skips them.
 *  gha       double: Greenwich hour angle of the frame (radians), shared by
 *            all positions.
 *
 * Returns nothing.
 *
 * Notes:
 *  1. Bit-identical to ctogd point by point, the iteration bound included.
 *  2. geo and partials must not overlap pos.
 *
 * Calls: the same per-point body as ctogd.
 */
OSMIL1_API void osmi_ctogd_n(size_t n, const double *pos, double *geo,
                             double *partials, double gha);

/*
 * ctotc - azimuth, elevation and range of a target seen from an observer,
 * and on request their partial derivatives.
 *
 *  pos       const double[3], read: target x, y, z (metres), frame as for
 *            ctogd.
 *  obs       const double[3], read: observer latitude (radians), longitude
 *            (radians, east positive), height above the ellipsoid (metres).
 *  topo      double[3], always written: azimuth (radians, from north through
 *            east, 0 <= az < 2pi), elevation above the geodetic horizon
 *            (radians, -pi/2 to pi/2), range (metres).
 *  partials  double[9] or null: row i holds d(topo[i])/d(x, y, z) of the
 *            target, observer held fixed, row-major; rows in rad/m, rad/m,
 *            m/m. Null skips them.
 *  gha       double: Greenwich hour angle of the frame's x axis (radians, any
 *            value); 0 for an Earth-fixed frame.
 *
 * Returns nothing. topo is written on every call, partials whenever it is not
 * null; nothing else is written.
 *
 * Notes:
 *  1. Ellipsoid: a = 6378136.3 m, e^2 = 0.00669438499958795. The local
 *     frame is east-north-up about the ellipsoid normal at the observer.
 *  2. The observer's longitude and gha enter only through their sum.
 *  3. The azimuth is never negative and never 2pi: a target a hair west of
 *     north gets 0.
 *  4. Both inputs are read in full before anything is written, so topo and
 *     partials may overlap pos or obs.
 *  5. Degenerate input is not rejected; IEEE arithmetic carries it through:
 *     - a target on the observer's vertical gets elevation +-pi/2 and
 *       azimuth 0 or pi; partials rows 0 and 1 are not finite;
 *     - a target at the observer's position gets range 0 and a NaN
 *       elevation;
 *     - NaN inputs give NaN results.
 */
OSMIL1_API void ctotc(const double *pos, const double *obs, double *topo,
                      double *partials, double gha);

/*
 * locate - where an instrument's line of sight from a spacecraft first meets
 * the Earth ellipsoid.
 *
 *  posvel  const double[6], read: position x, y, z (metres) and velocity vx,
 *          vy, vz (any unit: only its direction is used), in any
 *          Earth-centred frame whose z axis is the rotation axis, north
 *          positive.
 *  att     const double[3], read: attitude of the instrument against the
 *          orbital frame (radians): att[0] pitch about its y axis, att[1]
 *          roll about x, att[2] yaw about z. The yaw acts first, then the
 *          roll, then the pitch.
 *  view    const double[2], read: view angles (radians): view[0] tilts the
 *          line of sight from the instrument's z axis toward its +x axis,
 *          view[1] toward its -y axis.
 *  point   double[3]: receives the nearer meeting point x, y, z (metres), in
 *          the frame of posvel, only when 0 is returned.
 *
 * Returns OSMI_LOCATE_OK (0) when the line of sight meets the ellipsoid at or
 * ahead of the position, OSMI_LOCATE_MISS (1) when the line misses it,
 * OSMI_LOCATE_BEHIND (2) when the nearer meeting point lies behind the
 * position. On 1 and 2 point keeps its contents; nothing but point is ever
 * written.
 *
 * Notes:
 *  1. Ellipsoid: a = 6378136.3 m, a^2 = 40680622661377.69 m^2,
 *     b^2 = 40408290911259.45 m^2, e^2 = 0.00669438499958795.
 *  2. Orbital frame, right-handed: z is the geodetic nadir n (along the
 *     ellipsoid normal, toward the Earth), y is along n x v (to the right of
 *     the flight direction), x = y x n (along track). With all five angles 0
 *     the line of sight is n.
 *  3. The geodetic nadir comes from a closed-form series in the geocentric
 *     latitude: along it the meeting point has the position's geodetic
 *     latitude within 0.002 arcsec up to 1500 km height. Where |z| <= 1e-10 m
 *     or the distance from the polar axis is <= 1e-10 m, the geocentric nadir
 *     (-x, -y, -z)/|pos| is used instead.
 *  4. A tangent line counts as meeting the ellipsoid. A position inside the
 *     ellipsoid returns 2 for any angles; one on it may return 0 (the
 *     position itself) or 2, by rounding.
 *  5. Degenerate input is not rejected: at the centre, with zero velocity or
 *     with the velocity along the nadir the frame is undefined, the
 *     arithmetic gives NaN, both tests fail, and 0 is returned with NaN in
 *     point.
 */
OSMIL1_API int locate(const double *posvel, const double *att,
                      const double *view, double *point);

#ifdef __cplusplus
}
#endif

#endif /* OSMIL1_H */
