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
 * The calibration table is an HDF4 file of eight vdatas: "CalTime" (one
 * record per entry: syear, sday, smsec, eyear, eday, emsec int16/int32, and
 * optionally entry_year, entry_day) and the parameter vdatas "Electronics",
 * "Mirror", "Longterm", "TempCorr", "Slopes", "DCs", "ScanMod", whose record i
 * holds the parameters of entry i. Every parameter field is float32; Slopes
 * and DCs fields hold 8 values per record, ScanMod fields 12, all others 1.
 * Times are (year, day of the year, millisecond of the day) triples compared
 * year first, as signed integers; a day has 86400000 ms.
 *
 * Checks that the reader makes on every table (each a -2, unless noted):
 *  - Field shapes: before anything is read, each field's stored type and
 *    number of values per record must be those of the format; so no table,
 *    however malformed, makes the reader write beyond its buffers. A
 *    missing or misshapen entry_year or entry_day is simply not read.
 *  - Record numbers are compared with the vdata's record count before any
 *    seek: a parameter vdata without the selected record gives -2 and leaves
 *    later loads unharmed.
 *  - A "CalTime" record count larger than its stored data can hold is
 *    rejected before anything is allocated.
 *  - A vdata whose records lie in an external file is rejected: the library
 *    reads no file but the table itself.
 *  - A file that is not a whole HDF file (truncated, or not HDF at all) is a
 *    table that cannot be opened (-1), and HDF4 is not asked to open it.
 *
 * Thread safety of the family:
 *  - Every entry of the library into HDF4 (every table load, and
 *    get_cal_osmi, get_index_osmi and read_parm_data_osmi) holds one
 *    process-wide lock, so loads in different threads are safe with one
 *    another. HDF4 itself is not thread-safe: the lock cannot protect against
 *    the host program's own HDF4 calls in other threads, which must not
 *    overlap any call of this family.
 *  - calibrate_l1a_osmi uses one process-wide store: callers serialise its
 *    calls. osmi_cal_context_calibrate on different contexts may run in any
 *    number of threads at once; one context is used by one thread at a time.
 *    Between loads a calibration takes no lock and allocates nothing.
 */

/*
 * get_cal_osmi - open a calibration table, select the entry that covers a scan
 * time, read its parameters, close the table.
 *
 *  cal_path     path of the table (NUL-terminated); null is a table that
 *               cannot be opened
 *  start_year   year of the data's start
 *  start_day    day of the year of the data's start
 *  end_day      second day of the data, for the roll-over rule (see
 *               get_index_osmi)
 *  scan_msec    millisecond of the day of the scan (0 to 86399999)
 *  cal_year, cal_day, cal_msec   receive the selected entry's start
 *  eoffset      receives the electronic offset (1 float)
 *  egain        receives the 8 electronic gains, band 0 first
 *  tempcorr     receives the 8 temperature coefficients
 *  mirror       receives the 8 mirror factors
 *  t_const, t_linear, t_quadratic  receive the 8 long-term coefficients each
 *               (variable: minutes since the entry's start)
 *  slopes, dcs  receive 768 floats each, band-major: element b*96 + p is
 *               band b at position p (0 to 95)
 *  scan_mod     receives the 1044 scan-modulation values (float32)
 *
 * Returns
 *   0   success: every output written
 *  -1   the table cannot be opened (no file, no path, not a whole HDF
 *       file), or closing it failed after all outputs were written
 *  -2   a vdata or field cannot be attached or read, or fails one of the
 *       checks above
 *  -3   no entry covers the scan time (also for an empty "CalTime")
 *  -4   a working buffer cannot be allocated
 *
 * Notes:
 *  1. Steps: open the table (Hopen, SDstart, Vinitialize), get_index_osmi,
 *     read_parm_data_osmi, close (Vfinish, Hclose, SDend). Every failure
 *     first releases what the call took, in that same order, and keeps its
 *     own status: nothing stays open or allocated after the call.
 *  2. Outputs after a failure: -1 from opening, -2/-3/-4 from the selection:
 *     all untouched. -2 from the parameter reads: as read_parm_data_osmi.
 *  3. Holds the library's HDF4 lock for the whole call. Prints nothing; HDF4
 *     reports nothing either.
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
 * Returns
 *   i >= 0  the record number of the selected entry
 *  -2   "CalTime" cannot be attached or read, or fails a check
 *  -3   no entry covers the scan time (also for an empty "CalTime")
 *  -4   a working buffer cannot be allocated
 *
 * Notes:
 *  1. Roll-over rule: the time searched is (Y, D, scan_msec) with Y =
 *     start_year and D = start_day, except that before noon (scan_msec <=
 *     43199999) of data spanning two days (end_day != start_day) D is
 *     end_day, and Y is start_year + 1 (as a 16-bit value) when start_day >
 *     end_day.
 *  2. Entries are searched from the last record down; the first whose span
 *     holds the time wins, so among overlapping entries the highest record
 *     does. An entry with eyear 0 is open: it holds every time from its start
 *     on. Both bounds are inclusive, to the millisecond.
 *  3. The three outputs are written only on success.
 *  4. Holds the library's HDF4 lock for the call. The working buffers are
 *     freed and the vdata detached on every path.
 */
OSMIL1_API int get_index_osmi(int32_t file_id, int16_t start_year,
                              int16_t start_day, int16_t end_day,
                              int32_t scan_msec, int16_t *cal_year,
                              int16_t *cal_day, int32_t *cal_msec);

/*
 * read_parm_data_osmi - read record `index` of the seven parameter vdatas of
 * an open table.
 *
 *  file_id      HDF4 file identifier, vdata interface started
 *  sd_id        accepted and not used
 *  index        record number to read (0 or more)
 *  eoffset ... scan_mod   as arguments 9 to 18 of get_cal_osmi
 *
 * Returns
 *   0   success: every output written
 *  -2   a vdata cannot be attached, has no record `index`, or a field fails
 *       a check
 *
 * Notes:
 *  1. Groups are read in the order Electronics, Mirror, Longterm (t_const,
 *     t_linear, t_quadratic), TempCorr, Slopes, DCs, ScanMod. After -2 the
 *     groups before the failing one hold the new entry's values, and later
 *     groups are untouched. The failing group is untouched when one of its
 *     fields fails its check (every field is checked before the read), else
 *     it holds what the failed read left; egain and eoffset change only when
 *     the Electronics read succeeds. Within Longterm, the lists read before
 *     the failing one are written.
 *  2. Holds the library's HDF4 lock for the call. Each vdata is detached
 *     before the next is attached, on every path.
 */
OSMIL1_API int read_parm_data_osmi(int32_t file_id, int32_t sd_id,
                                   int32_t index, float *eoffset, float *egain,
                                   float *tempcorr, float *mirror,
                                   float *t_const, float *t_linear,
                                   float *t_quadratic, float *slopes,
                                   float *dcs, float *scan_mod);

/*
 * calibrate_l1a_osmi - calibrate one Level-1A scan line: for each band b,
 * (count - DC) clipped to 0..1023, times the band factor.
 *
 *  cal_path     calibration table path; read only when a load is due
 *  start_year, start_day, start_msec   the data's start: the cache key
 *  end_day      passed to the load for the roll-over rule
 *  scan_msec    millisecond of the day of this scan line
 *  unused7      not read
 *  first_pixel  first pixel, from 1; below 1 counts as 1 (note 6)
 *  npix         pixels per band, and the band stride of both arrays; no
 *               upper limit; 0 or less calibrates nothing
 *  pos_index    0 to 95: selects position k = 95 - pos_index, and gain
 *               column 0/2 (pos_index 0-47) or 1/3 (48-95)
 *  unused11, unused12   not read
 *  temperature  multiplies each band's temperature coefficient
 *  counts       8*npix counts, band-major: element b*npix + p (read only)
 *  calibrated   receives 8*npix float32 values, same layout
 *
 * Returns
 *   0   success (also for npix <= 0, after a load if one was due)
 *  -1..-4  the status of a failed load, as get_cal_osmi
 *  -5   an argument outside its limits: pos_index outside 0..95, or a null
 *       counts or calibrated with npix > 0
 *
 * Notes:
 *  1. A load (get_cal_osmi) is due on the first call and whenever
 *     (start_year, start_day, start_msec) differs from the key of the last
 *     successful load; otherwise no file is opened and cal_path is not read.
 *     The loaded entry is the one selected for the loading call's end_day
 *     and scan_msec, and stays until the key changes.
 *  2. A failed load leaves the store and its key as they were: the load is
 *     made into spare storage that replaces the store only on success. So a
 *     later call with the same key tries the load again, and no call ever
 *     calibrates with a half-loaded or empty store.
 *  3. After any failure (-1 to -5) calibrated is untouched. -5 is returned
 *     before any file is opened.
 *  4. Band factor of band b, with dt the minutes from the entry's start to
 *     this scan line counted from the data's start date:
 *       dd   = days from (cal_year, cal_day) to (start_year, start_day),
 *              the true count at full width
 *       dt   = ((dd * 86400000.0 - cal_msec) + scan_msec) / 60000.0
 *       poly = (t_linear * dt + t_const) + t_quadratic * dt*dt   (double)
 *       A    = (float)poly * mirror,  tc = tempcorr * (float)temperature
 *       K    = (float)(((A * (1.0 - tc)) * slopes[b][k]) / g)     (double)
 *     with g the constant gain of row 4, column as for pos_index, of the
 *     float32 table 3.17076, 3.11499, 3.0843, 3.31671 (bands 0-4 take
 *     column 0 or 1, bands 5-7 column 2 or 3). Each pixel, in float32:
 *     v = (float)count - dcs[b][k], clipped to 0..1023, times K. The file's
 *     electronic gains, offset and scan modulation take no part.
 *  5. NaN parameters flow through: a NaN DC value or factor gives NaN pixels.
 *  6. first_pixel above 1: with f0 = first_pixel - 1, band b calibrates the
 *     npix elements from b*npix + f0, at a band stride of npix, so both
 *     arrays need 8*npix + f0 elements and the first f0 are not written.
 *  7. One process-wide store: callers serialise their calls, or use one
 *     osmi_cal_context per thread.
 *
 * Calls: get_cal_osmi (on a load).
 */
OSMIL1_API int calibrate_l1a_osmi(const char *cal_path, int16_t start_year,
                                  int16_t start_day, int32_t start_msec,
                                  int16_t end_day, int32_t scan_msec,
                                  int32_t unused7, int32_t first_pixel,
                                  int32_t npix, int32_t pos_index,
                                  int32_t unused11, int32_t unused12,
                                  int16_t temperature, const int16_t *counts,
                                  float *calibrated);

/* A calibration store with its own cache key: an independent instance of the
 * store that calibrate_l1a_osmi uses. Opaque. */
typedef struct osmi_cal_context osmi_cal_context;

/*
 * osmi_cal_context_create - a new, empty calibration context: its first
 * calibration loads.
 * Returns the context, or null when out of memory. Thread-safe.
 */
OSMIL1_API osmi_cal_context *osmi_cal_context_create(void);

/*
 * osmi_cal_context_calibrate - calibrate_l1a_osmi over the context's own
 * store and key: the same arguments, in the same order, and the same
 * results, statuses and notes.
 *
 * Returns as calibrate_l1a_osmi; also -5 for a null ctx.
 *
 * Notes:
 *  1. A context is used by one thread at a time; different contexts may be
 *     used in different threads at once. Their loads take turns on the
 *     library's HDF4 lock; their calibrations between loads run in parallel.
 *
 * Calls: get_cal_osmi (on a load).
 */
OSMIL1_API int osmi_cal_context_calibrate(
    osmi_cal_context *ctx, const char *cal_path, int16_t start_year,
    int16_t start_day, int32_t start_msec, int16_t end_day, int32_t scan_msec,
    int32_t unused7, int32_t first_pixel, int32_t npix, int32_t pos_index,
    int32_t unused11, int32_t unused12, int16_t temperature,
    const int16_t *counts, float *calibrated);

/* osmi_cal_context_destroy - release a context; null is accepted. A context
 * must not be in use in another thread. */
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
 * ctogd - Earth-centred Cartesian position to geodetic latitude, longitude
 * (-pi <= lon < pi) and height.
 *
 *  pos       x, y, z (metres), frame at hour angle gha
 *  geo       receives latitude, longitude (radians), height (metres)
 *  partials  receives d(geo)/d(pos), 9 doubles row-major, or null
 *  gha       Greenwich hour angle of the frame's x axis (radians)
 *
 * geo and partials must not overlap pos.
 */
OSMIL1_API void ctogd(const double *pos, double *geo, double *partials,
                      double gha);

/*
 * osmi_ctogd_n - ctogd over n positions: pos[3n] in, geo[3n] out, partials
 * [9n] out unless null, one gha for all. Bit-identical to ctogd point by
 * point.
 */
OSMIL1_API void osmi_ctogd_n(size_t n, const double *pos, double *geo,
                             double *partials, double gha);

/*
 * ctotc - azimuth (from north through east, 0 <= az < 2pi), elevation above
 * the geodetic horizon and range of a target seen from an observer.
 *
 *  pos       target x, y, z (metres), frame at hour angle gha
 *  obs       observer latitude, longitude (radians), height (metres)
 *  topo      receives azimuth, elevation (radians), range (metres)
 *  partials  receives d(topo)/d(pos), 9 doubles row-major, or null
 *  gha       Greenwich hour angle of the frame's x axis (radians)
 */
OSMIL1_API void ctotc(const double *pos, const double *obs, double *topo,
                      double *partials, double gha);

/*
 * locate - where an instrument's line of sight from a spacecraft meets the
 * Earth ellipsoid.
 *
 *  posvel  position (metres) and velocity (any unit), 6 doubles
 *  att     pitch, roll, yaw of the instrument against the orbital frame
 *  view    view angles: toward the instrument's +x, and toward its -y
 *  point   receives the nearer meeting point, only when 0 is returned
 *
 * Returns 0, 1 (the line misses the ellipsoid) or 2 (the meeting point lies
 * behind the position).
 */
OSMIL1_API int locate(const double *posvel, const double *att,
                      const double *view, double *point);

#ifdef __cplusplus
}
#endif

#endif /* OSMIL1_H */
