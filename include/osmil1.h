/* SPDX-License-Identifier: MIT */
/*
 * osmil1.h - the C interface of osmi-l1, the Level-1 processing library of the
 * OSMI eight-band imager.
 *
 * Families: radiometric calibration; calendar days; Julian day numbers; time
 * records; time scales; the leap-second list; Earth orientation; Kepler's
 * equation; the Sun; geodesy and view location.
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
 *    one osmi_cal_context per thread instead: osmi_cal_context_calibrate on
 *    different contexts may run in any number of threads at once; one context
 *    is used by one thread at a time. Between loads a calibration takes no
 *    lock and allocates nothing.
 *  - A table load through a path (get_cal_osmi, and the loads of
 *    calibrate_l1a_osmi and of the contexts) reads the table with the
 *    library's own reader of the HDF file format: it calls no HDF4 routine,
 *    takes no lock, and may run in any number of threads at once, beside
 *    anything else.
 *  - HDF4 is not thread-safe. Every entry of this library into HDF4
 *    (get_index_osmi, read_parm_data_osmi and the osmi_cal_table_*
 *    inspections) holds one process-wide lock, so they are safe with one
 *    another in different threads. The host program's own HDF4 calls take
 *    the same lock with osmi_cal_hdf4_lock; HDF4 calls outside it must not
 *    overlap those routines.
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

/*
 * Constants of the library's results: pi, the astronomical unit of sunpos,
 * and the Earth ellipsoid of ctogd, osmi_gdtoc, ctotc and locate. Each is
 * the literal the library computes with, the shortest decimal of its double;
 * a derived value is a constant of its own, never computed from the others,
 * since another rounding would change the last bit of the results.
 */
#define OSMI_PI 3.141592653589793         /* pi                                   */
#define OSMI_2PI 6.283185307179586        /* 2 pi                                 */
#define OSMI_AU 149597870660.0            /* astronomical unit of sunpos (m)      */
#define OSMI_EARTH_A 6378136.3            /* a, equatorial radius (m)             */
#define OSMI_EARTH_E2 0.00669438499958795 /* e^2, first eccentricity squared      */
#define OSMI_EARTH_1ME2 0.993305615000412 /* 1 - e^2                              */
#define OSMI_EARTH_BOA 0.9966471868221031 /* b/a = sqrt(1 - e^2)                  */
#define OSMI_EARTH_A2 40680622661377.69   /* a^2 (m^2)                            */
#define OSMI_EARTH_B2 40408290911259.45   /* b^2 (m^2)                            */
#define OSMI_EARTH_INVF 298.257           /* 1/f = 1/(1 - b/a), to 11 digits      */

/* Statuses of the calibration family. */
#define OSMI_CAL_OK 0
#define OSMI_CAL_ERR_FILE (-1)    /* the table cannot be opened or closed     */
#define OSMI_CAL_ERR_READ (-2)    /* a vdata or field cannot be attached/read */
#define OSMI_CAL_ERR_NO_ENTRY (-3) /* no calibration entry covers the time    */
#define OSMI_CAL_ERR_NO_MEMORY (-4) /* a working buffer cannot be allocated   */
#define OSMI_CAL_ERR_ARGUMENT (-5)  /* an argument outside its documented limits */

/*
 * osmi_cal_strerror - what a status of the calibration family means.
 *
 *  status  int, a status returned by the calibration family (0, -1 .. -5)
 *
 * Returns a static, read-only, NUL-terminated text that the caller never
 * frees: "success" for 0, one sentence for each negative status above, and
 * "unknown status" for any other value. Thread-safe.
 */
OSMIL1_API const char *osmi_cal_strerror(int status);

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
 *  - A file without a sound HDF structure is a table that cannot be opened
 *    (-1), and HDF4 is not asked to open it: not HDF at all, truncated (an
 *    element or descriptor block past the end), a descriptor chain that
 *    loops or a block of no descriptors, an element named twice or with
 *    reference 0, a version record longer than HDF4's 92 bytes, a special
 *    element of a kind HDF4 cannot read (vdata records only in linked
 *    blocks or an external file), linked blocks whose chain of link
 *    tables does not end over blocks that exist, or a data set's data
 *    stored compressed or in chunks under a header HDF4 cannot use (a
 *    model, coder or coder parameters it does not know, compressed data or
 *    a chunk table that is not there, a rank, lengths or fill value that
 *    disagree with the element or each other). HDF4 begins reading such
 *    data as it starts the scientific-data interface, and crashes or loses
 *    memory on these.
 *  - A data set's dimension sizes after the first are at least 1, and none
 *    of its dimensions but the first is unlimited: otherwise -2.
 *  - Every vdata header of the table is checked before HDF4 interprets any
 *    (when the table is opened, and by get_index_osmi and
 *    read_parm_data_osmi on the caller's table): it must lie inside its
 *    element, give names of at most 64 characters, a number type of one
 *    byte order to every field and a record without gaps or overlaps (each
 *    field's size its order times its type's size, inside the record, the
 *    sizes adding up to the record size), as HDF4 reads records by these
 *    numbers unchecked.
 *
 * Threads: see "Thread safety" at the top of this header.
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
 *  -1   the table cannot be opened (no file, no path, not a regular file,
 *       not a sound HDF file, or a file that keeps changing while it is
 *       read)
 *  -2   a vdata or field cannot be attached or read, is not stored in full
 *       interlace, or fails one of the checks above
 *  -3   no entry covers the scan time (also for an empty "CalTime")
 *  -4   a working buffer cannot be allocated
 *
 * Notes:
 *  1. Steps: open the table, check it, the steps of get_index_osmi, the
 *     steps of read_parm_data_osmi, close it. The library reads the table
 *     itself, by the HDF file format; the statuses and outputs are those of
 *     the same steps through HDF4 (Hopen, SDstart, Vinitialize,
 *     get_index_osmi, read_parm_data_osmi, Vfinish, Hclose, SDend) on the
 *     checked table. Every failure first releases what the call took and
 *     keeps its own status: a failed load never returns 0.
 *  2. Outputs: all written on 0. Untouched after a failure of the entry's
 *     selection (-2, -3, -4) or before it (the table cannot be opened, or
 *     fails a check as it is opened). After a failure of the parameter
 *     reads (-2) the entry's start and the groups read before the failing
 *     one hold the entry's values; the failing group and later ones are
 *     untouched. A calibration context keeps nothing of a failed load (its
 *     store is written only by a load that succeeded).
 *  3. Calls no HDF4 routine and takes no lock. Prints nothing.
 *  4. Opening: the path is opened once, by one descriptor (read-only,
 *     non-blocking, close-on-exec), and must be a regular file: a FIFO, a
 *     device or a directory is -1 at once. Every read goes through that
 *     descriptor, so a rename of another file over the path after the open
 *     never reaches the load. The file's state (device, inode, size,
 *     modification and status-change times) is compared after the load
 *     with its state at the open: a file that changed is read again from
 *     the start, up to three times, and is -1 if it keeps changing; the
 *     outputs are written only from a read of a file that did not change.
 *     Every load reads the file as it is then: the library keeps nothing of
 *     a table between loads. docs/table-input.md gives the mechanism.
 *
 * Calls: the steps of get_index_osmi and read_parm_data_osmi, over the
 * library's own reader of the table.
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
 *  -2   "CalTime" cannot be attached or read, or fails a check, or a vdata
 *       header of the table fails its check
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
 *     freed and the vdata detached on every path. The vdata headers are
 *     checked first, as for get_cal_osmi.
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
 *  -2   a vdata cannot be attached, has no record `index`, or a field or a
 *       vdata header of the table fails a check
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
 *     used in different threads at once. Their loads, like their
 *     calibrations between loads, run in parallel.
 *
 * Calls: get_cal_osmi (on a load).
 */
OSMIL1_API int osmi_cal_context_calibrate(
    osmi_cal_context *ctx, const char *cal_path, int16_t start_year,
    int16_t start_day, int32_t start_msec, int16_t end_day, int32_t scan_msec,
    int32_t unused7, int32_t first_pixel, int32_t npix, int32_t pos_index,
    int32_t unused11, int32_t unused12, int16_t temperature,
    const int16_t *counts, float *calibrated);

/*
 * osmi_cal_context_copy - a new context holding what `ctx` holds: its store
 * (the entry its last successful load selected) and its cache key, so that
 * calibrations of the copy under the same key load nothing.
 *
 *  ctx   the context copied (read only); it may not have loaded yet, and
 *        then neither has the copy
 *
 * Returns the copy, to be released with osmi_cal_context_destroy, or null
 * when ctx is null or memory runs out.
 *
 * Notes:
 *  1. Opens no file and takes no lock: the threads of one granule calibrate
 *     with copies of one load, so that all their lines use the same entry
 *     even when the table changes on disk meanwhile.
 *  2. ctx must not be in use in another thread during the copy; the copy
 *     and ctx are then independent.
 */
OSMIL1_API osmi_cal_context *osmi_cal_context_copy(const osmi_cal_context *ctx);

/* osmi_cal_context_destroy - release a context; null is accepted. A context
 * must not be in use in another thread. */
OSMIL1_API void osmi_cal_context_destroy(osmi_cal_context *ctx);

/*
 * osmi_cal_context_entry - the entry a context's last successful load
 * selected, and the DC values its calibration subtracts at a position.
 *
 *  ctx          a context that has loaded (read only)
 *  pos_index    0 to 95, as for calibrate_l1a_osmi
 *  cal_year, cal_day, cal_msec   receive the entry's start, as the load
 *               returned it
 *  end_year, end_day, end_msec   receive the entry's end as "CalTime" holds
 *               it; end_year 0 marks an open entry (valid from its start on,
 *               its end_day and end_msec not used)
 *  dcs          receives 8 floats: element b is the DC value of band b that
 *               a calibration with this pos_index subtracts from the counts
 *               (position 95 - pos_index of the entry's "DCs")
 *
 * Returns
 *   0   success: every output written
 *  -5   a null ctx or output, pos_index outside 0..95, or a context without
 *       a successful load; no output is written
 *
 * Notes:
 *  1. Reads the context's store only: opens no file, takes no lock,
 *     allocates nothing. The store is the one the context's calibrations
 *     use, so the values are those of the calibrations since that load.
 *  2. A context is used by one thread at a time, as for
 *     osmi_cal_context_calibrate.
 */
OSMIL1_API int osmi_cal_context_entry(const osmi_cal_context *ctx,
                                      int32_t pos_index, int16_t *cal_year,
                                      int16_t *cal_day, int32_t *cal_msec,
                                      int16_t *end_year, int16_t *end_day,
                                      int32_t *end_msec, float *dcs);

/* ------------------------------------------------------------------------ */
/* Table inspection: a table opened and checked as a load opens it, for the */
/* tools that describe and check tables, and the HDF4 lock for callers that */
/* write tables with HDF4 themselves.                                       */
/* ------------------------------------------------------------------------ */

/* An open table for inspection. Opaque. */
typedef struct osmi_cal_table osmi_cal_table;

/* The check that refused a table whose vdata header counts records that
 * its stored data does not hold (the header is sound in itself). */
typedef struct osmi_cal_table_problem {
  int32_t unbacked; /* 1 when this check refused the table, else 0        */
  char vdata[65];   /* the vdata's name, NUL-terminated                   */
  int64_t records;  /* records its header gives                           */
  int64_t held;     /* whole records of its size that the stored data holds */
} osmi_cal_table_problem;

/* One vdata of an open table, as its header and the file give it. */
typedef struct osmi_cal_vdata {
  char name[65];          /* NUL-terminated, at most 64 characters          */
  int32_t ref;            /* HDF4 reference number                          */
  int32_t records;        /* records its header gives; -1 when unreadable   */
  int64_t data_bytes;     /* bytes of record data in the file; -1 unknown   */
  int32_t external;       /* 1 when its records lie in another file, else 0 */
  int32_t full_interlace; /* 1 when stored in full interlace, else 0        */
} osmi_cal_vdata;

/*
 * osmi_cal_table_open - open a calibration table for inspection, with every
 * check and by the same open as a load (see get_cal_osmi, note 4).
 *
 *  cal_path     path of the table (NUL-terminated)
 *  table        receives the open table, or null on failure
 *  problem      receives which header was refused on -2 (see
 *               osmi_cal_table_problem); unbacked is 0 on every other
 *               outcome. May be null.
 *
 * Returns
 *   0   success: *table is open, its vdatas listed in file order
 *  -1   the table cannot be opened (as for get_cal_osmi)
 *  -2   a vdata header, a vgroup or a scientific-data element fails its
 *       check
 *  -4   a working buffer cannot be allocated, by the library or inside HDF4
 *  -5   a null cal_path or table
 *
 * Notes:
 *  1. The open table holds the library's sealed copy of the file in memory
 *     (HDF4 opens that copy, by a name HDF4 was never given before in the
 *     process): a rename or rewrite of the path afterwards reaches none of
 *     the calls below. Under a file-size limit (RLIMIT_FSIZE) below the
 *     table's size no copy is made, and a rewrite in place (not a rename)
 *     can reach them. Needs /proc mounted. After a failure inside HDF4,
 *     HDF4 may keep a few kilobytes and its record of the copy, with the
 *     copy's memory, for the life of the process.
 *     get_index_osmi and read_parm_data_osmi may be called on its file
 *     identifier (osmi_cal_table_file_id).
 *  2. Every call on a table holds the library's HDF4 lock for its
 *     duration. A table is used by one thread at a time; different tables
 *     may be used in different threads, beside any loads.
 *  3. Release it with osmi_cal_table_close.
 */
OSMIL1_API int osmi_cal_table_open(const char *cal_path,
                                   osmi_cal_table **table,
                                   osmi_cal_table_problem *problem);

/* osmi_cal_table_close - close an open table and release it; null is
 * accepted. Returns 0, or -1 when HDF4 failed to close it (it is released
 * either way) or the lock could not be had (the table then stays open). */
OSMIL1_API int osmi_cal_table_close(osmi_cal_table *table);

/* osmi_cal_table_file_id - the HDF4 file identifier of an open table
 * (vdata interface started), for get_index_osmi and read_parm_data_osmi;
 * -1 for a null table. Valid until the table is closed. */
OSMIL1_API int32_t osmi_cal_table_file_id(const osmi_cal_table *table);

/* osmi_cal_table_vdatas - the number of vdatas of an open table (0 or
 * more), -5 for a null table. */
OSMIL1_API int32_t osmi_cal_table_vdatas(const osmi_cal_table *table);

/* osmi_cal_table_vdata - vdata number `index` (0 to osmi_cal_table_vdatas
 * - 1, in file order) of an open table into *vdata. Returns 0, or -5 for a
 * null argument or an index outside that range (*vdata untouched). */
OSMIL1_API int osmi_cal_table_vdata(const osmi_cal_table *table,
                                    int32_t index, osmi_cal_vdata *vdata);

/* osmi_cal_table_find - the reference number of the vdata called `name`
 * that a search by name finds (the first of several of that name), or -2
 * when there is none; -4 when the lock cannot be had; -5 for a null
 * argument. */
OSMIL1_API int32_t osmi_cal_table_find(const osmi_cal_table *table,
                                       const char *name);

/*
 * osmi_cal_table_field - the stored shape of field `field` of the vdata of
 * reference number `ref`, looked up by name as the reader looks it up.
 *
 *  type         receives its HDF4 number type (22 int16, 24 int32, 5
 *               float32, ...; the byte-order flag cleared), or -1 when HDF4
 *               cannot give it
 *  order        receives its number of values per record
 *  bytes        receives the bytes of one record's values in memory
 *
 * Returns 0; -2 when the vdata cannot be attached or has no such field
 * (outputs untouched); -4 when the lock cannot be had; -5 for a null
 * argument.
 */
OSMIL1_API int osmi_cal_table_field(const osmi_cal_table *table, int32_t ref,
                                    const char *field, int32_t *type,
                                    int32_t *order, int32_t *bytes);

/*
 * osmi_cal_table_read_ints - the values of an integer field (int16 or int32,
 * one value per record) of the first `records` records of the vdata of
 * reference number `ref`, widened to int32.
 *
 *  values       receives `records` values, record 0 first
 *
 * Returns 0 (also for records 0, writing nothing); -2 when the vdata cannot
 * be attached, its records lie in another file, the field is not one int16
 * or int32 value per record, the vdata holds fewer records, or the read
 * fails; -4 when a buffer cannot be allocated; -5 for a null argument or
 * records below 0. After a failure, values may hold part of what was read.
 * All records are read from the first at once, so that a vdata stored
 * NO_INTERLACE reads correctly too.
 */
OSMIL1_API int osmi_cal_table_read_ints(const osmi_cal_table *table,
                                        int32_t ref, const char *field,
                                        int32_t records, int32_t *values);

/*
 * osmi_cal_hdf4_lock, osmi_cal_hdf4_unlock - take and release the library's
 * HDF4 lock, the one get_index_osmi, read_parm_data_osmi and every table
 * inspection hold, for a caller that calls HDF4 itself (writing a table, for
 * instance) in a process whose other threads use those.
 *
 * osmi_cal_hdf4_lock returns 0 once the lock is held (it waits for it); -4
 * when the system cannot give it; -5 when this thread holds it already
 * (taking it twice would wait for ever). osmi_cal_hdf4_unlock releases it
 * when this thread holds it, and does nothing otherwise.
 *
 * Notes:
 *  1. While holding it, the thread calls no routine of the calibration
 *     family (they take the same lock, and would wait for ever).
 *  2. A thread that ends holding it releases it.
 */
OSMIL1_API int osmi_cal_hdf4_lock(void);
OSMIL1_API void osmi_cal_hdf4_unlock(void);

/* ======================================================================== */
/* Calendar days (Gregorian rule applied to every year number)              */
/* ======================================================================== */

/*
 * daysInYear - length of a year of the Gregorian calendar.
 *
 *  year   int, any value; the leap-year rule is applied to the number itself
 *
 * Returns 366 when year is divisible by 4 and not by 100, or divisible by
 * 400; else 365.
 *
 * Notes:
 *  1. No switch to the Julian calendar and no special case before year 1:
 *     year 0, -4 and -400 are leap years, -1 and -100 are not.
 */
OSMIL1_API int daysInYear(int year);

/*
 * daysInMonth - length of a month of the Gregorian calendar.
 *
 *  year   int, any value; matters only for February
 *  month  int, 1 to 12
 *
 * Returns the number of days in the month (29 for February of a leap year),
 * or -1 for a month that does not exist: 0, below 0 or above 12.
 *
 * Calls: daysInYear.
 */
OSMIL1_API int daysInMonth(int year, int month);

/*
 * getCalDay - month and day of the month of a day of the year.
 *
 *  year   int, any value
 *  yday   int, day of the year (1 is January 1); not checked
 *  month  int *, receives the month, 1 to 12 (13: see note 2)
 *  day    int *, receives the day of the month
 *
 * Returns 0, always; both outputs are always written.
 *
 * Notes:
 *  1. A yday of 0 or less gives month 1 and day yday: 0 gives January 0,
 *     -5 gives January -5.
 *  2. A yday beyond the length of the year gives month 13 and day
 *     yday - daysInYear(year): 366 of a common year is month 13, day 1.
 *
 * Calls: daysInMonth.
 */
OSMIL1_API int getCalDay(int year, int yday, int *month, int *day);

/*
 * getJulianDay - day of the year of a date (a count of days within the year,
 * unrelated to Julian day numbers).
 *
 *  year   int, any value
 *  month  int, 1 to 12
 *  day    int, day of the month, 1 to daysInMonth(year, month)
 *
 * Returns the day of the year, 1 to 366, or -1 for an impossible date: a
 * month outside 1 to 12, a day of 0 or less, or a day beyond the month's
 * length (February 29 of a common year).
 *
 * Calls: daysInMonth.
 */
OSMIL1_API int getJulianDay(int year, int month, int day);

/* ======================================================================== */
/* Julian day numbers (Julian calendar to 1582-10-04, Gregorian from 10-15)  */
/* ======================================================================== */

/*
 * julday - Julian day number of a calendar date: the Julian date at 12h of
 * that date (2000 January 1 is 2451545; less 2400000 it is the reduced Julian
 * date of that noon).
 *
 *  year   int, not 0; years before year 1 are negative (-1 precedes 1)
 *  month  int, 1 to 12; not checked
 *  day    int, day of the month, 1 to 31; not checked
 *
 * Returns the day number, or -1 when year is 0.
 *
 * Notes:
 *  1. Dates up to 1582 October 4 are in the Julian calendar, from 1582
 *     October 15 in the Gregorian. The skipped dates October 5 to 14 are
 *     taken as Julian-calendar dates: they get the numbers of October 15
 *     to 24.
 *  2. A month or day outside its range goes through the same arithmetic:
 *     (2000, 3, 0) is February 29, (2000, 13, 1) is 2001 January 1.
 *  3. Right for every date whose day number is an int.
 *  4. The -1 of year 0 is also the day number of 4714 BC December 31
 *     (year -4714); the two cannot be told apart by the result.
 */
OSMIL1_API int julday(int year, int month, int day);

/*
 * caldat - calendar date of a Julian day number.
 *
 *  jday   int, Julian day number, -1401 (4717 BC March 1) or more
 *  year   int *, receives the year (never 0; negative before year 1)
 *  month  int *, receives the month, 1 to 12
 *  day    int *, receives the day of the month
 *
 * Returns nothing; all three outputs are always written.
 *
 * Notes:
 *  1. Julian calendar up to 2299160 (1582 October 4), Gregorian from 2299161
 *     (1582 October 15).
 *  2. Right for every jday from -1401 up to the largest int; julday of the
 *     result is jday again. Below -1401 the dates are wrong and often do not
 *     exist (-1402 gives -4716, 2, 31).
 */
OSMIL1_API void caldat(int jday, int *year, int *month, int *day);

/* ======================================================================== */
/* Time records                                                             */
/* ======================================================================== */

/*
 * tmtojul - reduced Julian date of a broken-down time.
 *
 *  tm     const struct tm *, read only: tm_year (years since 1900), tm_mon
 *         (0 to 11), tm_mday (1 to 31), tm_hour (0 to 23), tm_min (0 to 59),
 *         tm_sec (0 to 59); no other member is read
 *
 * Returns the reduced Julian date (days) of that time, in whatever time scale
 * the record is in: (seconds of the day / 86400.0 + day) - 0.5.
 *
 * Notes:
 *  1. No time zone or daylight saving is applied; tm_isdst is not read.
 *  2. Members are neither checked nor normalised: a tm_sec of 60 is a minute
 *     more (23:59:60 is 00:00:00 of the next day), a tm_mday of 0 is the last
 *     day of the month before, as for julday.
 *  3. A record of year 0 (tm_year -1900) has no date: julday's -1 is taken
 *     as the day number, and nothing reports it.
 *
 * Calls: julday.
 */
OSMIL1_API double tmtojul(const struct tm *tm);

/*
 * jultotm - fill a broken-down time from a reduced Julian date.
 *
 *  tm     struct tm *, receives tm_sec, tm_min, tm_hour, tm_mday, tm_mon,
 *         tm_year and tm_isdst (0); no other member is written
 *  rjd    double, reduced Julian date (days), -0.5 (1858 November 16, 0h)
 *         or more
 *
 * Returns nothing; the seven members are always written.
 *
 * Notes:
 *  1. The time is taken to the whole second after adding half a
 *     millisecond: a time less than half a millisecond before a second
 *     counts as that second.
 *  2. Less than half a millisecond before midnight the date is kept and
 *     tm_hour is 24, tm_min and tm_sec 0.
 *  3. Whole days are taken by truncation toward zero: before rjd -0.5 the
 *     date stays 1858 November 16 and the time members are negative. rjd
 *     must be finite and its day number an int.
 *  4. No time zone or daylight saving is applied.
 *
 * Calls: caldat.
 */
OSMIL1_API void jultotm(struct tm *tm, double rjd);

/*
 * itojul - reduced Julian date of a packed date and time.
 *
 *  idate  int, packed date YYMMDD (>= 0): YY 50 to 99 is 1950 to 1999,
 *         00 to 49 is 2000 to 2049; 2000 January 1 is 101
 *  itime  int, packed time HHMMSSmmm (>= 0): 12:34:56.789 is 123456789
 *
 * Returns the reduced Julian date (days), in whatever time scale the input is.
 *
 * Notes:
 *  1. Each field is taken as (value / place) mod 100 (mod 1000 for the
 *     milliseconds), with truncating division: digits above the sixth of
 *     idate and above the ninth of itime are ignored.
 *  2. Fields are not checked; a field out of range goes through the same
 *     arithmetic (a day of 0 is the last day of the month before).
 *
 * Calls: julday.
 */
OSMIL1_API double itojul(int idate, int itime);

/*
 * jultoi - packed date and time of a reduced Julian date.
 *
 *  idate  int *, receives the packed date YYMMDD, the century dropped
 *  itime  int *, receives the packed time HHMMSSmmm, rounded to the nearest
 *         millisecond
 *  rjd    double, reduced Julian date (days), -0.5 (1858 November 16, 0h)
 *         or more
 *
 * Returns nothing; both outputs are always written.
 *
 * Notes:
 *  1. jultoi of itojul(idate, itime) gives idate and itime back for every
 *     millisecond of every day from 1950 to 2049.
 *  2. Less than half a millisecond before midnight the date is kept and the
 *     time is 240000000.
 *  3. Before rjd -0.5 the date stays 1858 November 16 and the time fields are
 *     negative, as for jultotm. rjd must be finite and its day number an int.
 *
 * Calls: caldat.
 */
OSMIL1_API void jultoi(int *idate, int *itime, double rjd);

/* ======================================================================== */
/* Time scales                                                              */
/* ======================================================================== */

/*
 * tconv - convert a reduced Julian date between the time scales UTC, UT1 and
 * TDT.
 *
 *  spec   const char *, "<inp>:<out>", exactly 7 characters, each scale
 *         "utc", "ut1" or "tdt" in lower case: e.g. "utc:tdt"
 *  msg    const char **, message out-parameter, or null
 *  rjd    double, the time in the input scale (reduced Julian date, days)
 *
 * Returns the time in the output scale (reduced Julian date, days), or
 * -1e-20 (OSMIL1_FAILURE) on failure, with *msg set to:
 *   "conversion spec should be <inp_type>:<out_type>"  spec null, not 7
 *       characters long, or without ':' at character 3;
 *   "input type should be utc | ut1 | tdt"   unknown input scale (checked
 *       first: "abc:xyz" gets this message);
 *   "output type should be utc | ut1 | tdt"  unknown output scale.
 *
 * Notes:
 *  1. Every conversion goes through TDT: TDT = UTC + d = (UT1 - u) + d, and
 *     UT1 = u + (TDT - d), with u = UT1 - UTC and d = TDT - UTC as set by
 *     tcset.
 *  2. While TDT - UTC is 0 (never set, or set to 0 or -0), d is the default
 *     model at the input time, in seconds
 *       ((-44.177 t + 26.763) t + 104.011) t + 68.215,
 *     t = (rjd - 51545.0) / 36525.0 Julian centuries, divided by 86400.0.
 *     utc:tdt then tdt:utc returns the start value only to a few
 *     microseconds, because the two input times differ.
 *  3. A NaN offset set by tcset is used as it is: the results are NaN.
 *  4. msg is written only on failure; on success it is left as it was.
 *  5. Reads the two process-wide offsets: not safe while tcset runs in
 *     another thread.
 */
OSMIL1_API double tconv(const char *spec, const char **msg, double rjd);

/*
 * tcset - set one of the process-wide time-scale offsets that tconv uses.
 *
 *  ident  const char *, "tdt-utc" (TDT - UTC) or "ut1-utc" (UT1 - UTC),
 *         exact and lower case
 *  msg    const char **, message out-parameter, or null
 *  value  double, the offset in seconds; stored as value / 86400.0 days
 *
 * Returns 0, or -1 with *msg set to "identifier should be tdt-utc | ut1-utc"
 * when ident is neither identifier (also when it is null).
 *
 * Notes:
 *  1. Both offsets are 0 at load: TDT - UTC follows the default model of
 *     tconv and UT1 equals UTC. Setting "tdt-utc" to 0 (or -0) brings back
 *     the default model. Each value lasts until the next tcset of it.
 *  2. On failure no offset changes. Any double is accepted, NaN included.
 *  3. msg is written only on failure; on success it is left as it was.
 *  4. Not thread-safe: call it only while no other thread is in tconv or
 *     tcset, for instance once at start-up.
 */
OSMIL1_API int tcset(const char *ident, const char **msg, double value);

/* ======================================================================== */
/* The leap-second list                                                     */
/* ======================================================================== */

/* TT - TAI (seconds), by definition: TDT - UTC = OSMI_TT_TAI + (TAI - UTC). */
#define OSMI_TT_TAI 32.184

/* Statuses of osmi_leap_seconds_parse and osmi_leap_seconds_tai_utc. */
#define OSMI_LEAP_OK 0
#define OSMI_LEAP_EXPIRED 1       /* the time lies at or after the expiry     */
#define OSMI_LEAP_ERR_BEFORE (-1) /* the time lies before the first step      */
#define OSMI_LEAP_ERR_LINE (-2)   /* a line is none of the list's forms       */
#define OSMI_LEAP_ERR_ORDER (-3)  /* a step's date is not after the one before */
#define OSMI_LEAP_ERR_EMPTY (-4)  /* the text holds no step                   */
#define OSMI_LEAP_ERR_SPACE (-5)  /* more steps than the caller's arrays hold */

/*
 * osmi_leap_seconds_parse - the steps of TAI - UTC and the expiry of a
 * leap-second list (the text of a file such as tzdata's leap-seconds.list),
 * for osmi_leap_seconds_tai_utc.
 *
 *  text     const char[n], read: the list's text, not NUL-terminated; null
 *           only when n is 0
 *  n        size_t: the text's length in bytes
 *  cap      size_t: the number of doubles rjd and tai_utc hold; 0 (and both
 *           null) to count the steps only
 *  rjd      double[cap]: receives, for step i, the UTC reduced Julian date
 *           from which it holds, increasing
 *  tai_utc  double[cap]: receives TAI - UTC (seconds) from step i on
 *  count    size_t *: receives the number of steps the text holds
 *  expires  double *: receives the reduced Julian date (UTC) at which the
 *           list expires, 0 when it names none
 *  line     size_t *, or null: receives the number of the line at fault (1
 *           is the first)
 *  msg      const char **, message out-parameter, or null
 *
 * Returns OSMI_LEAP_OK (0), or on failure, with *msg set:
 *   OSMI_LEAP_ERR_LINE (-2)   "expected SECONDS TAI-UTC" (a step's line),
 *       "expected #@ SECONDS" (an expiry line), "a second expiry line (#@)",
 *       "a NUL byte";
 *   OSMI_LEAP_ERR_ORDER (-3)  "a step that does not follow the one before
 *       it";
 *   OSMI_LEAP_ERR_EMPTY (-4)  "no leap seconds";
 *   OSMI_LEAP_ERR_SPACE (-5)  "more steps than the arrays hold": the text is
 *       sound, but cap is below *count (or an array is null).
 *
 * Notes:
 *  1. Lines end at '\n'; spaces, tabs and carriage returns (as in CR LF
 *     line ends) separate and surround the words. A line is one of:
 *     - "SECONDS TAI-UTC", optionally followed by "# comment": a step.
 *       SECONDS is 1 to 12 decimal digits, seconds since 1900 January 1, 0h
 *       UTC; TAI-UTC an integer of 1 to 4 digits, with an optional '-'.
 *     - "#@ SECONDS": the expiry, SECONDS as above; at most one.
 *     - any other line whose first word opens with '#': a comment;
 *     - an empty or blank line.
 *     Anything else (a word more, a decimal point, a sign on SECONDS, a
 *     number too long) refuses the whole text: a list comes from outside
 *     and is taken as hostile until every line is checked.
 *  2. A step's date is SECONDS / 86400.0 + 15020.5, its value the integer
 *     TAI-UTC; the expiry's date is taken the same way.
 *  3. Steps must follow each other in strictly increasing date.
 *  4. Nothing is allocated. rjd and tai_utc are written only when 0 is
 *     returned; count and expires on 0 and OSMI_LEAP_ERR_SPACE, and not
 *     otherwise; line on OSMI_LEAP_ERR_LINE and OSMI_LEAP_ERR_ORDER only;
 *     msg only on failure. A call with cap 0 gives the count to allocate.
 *
 * Calls: nothing of the library.
 */
OSMIL1_API int osmi_leap_seconds_parse(const char *text, size_t n, size_t cap,
                                       double *rjd, double *tai_utc,
                                       size_t *count, double *expires,
                                       size_t *line, const char **msg);

/*
 * osmi_leap_seconds_tai_utc - TAI - UTC at a UTC time, from the steps of a
 * leap-second list.
 *
 *  count    size_t: the number of steps
 *  rjd      const double[count], read: the dates of the steps, increasing,
 *           as osmi_leap_seconds_parse gives them
 *  tai_utc  const double[count], read: their values (seconds)
 *  expires  double: the list's expiry (reduced Julian date), 0 for none
 *  utc      double: the time (UTC reduced Julian date, days)
 *  value    double *: receives TAI - UTC (seconds), the value of the last
 *           step at or before utc
 *
 * Returns OSMI_LEAP_OK (0); OSMI_LEAP_EXPIRED (1) when expires is not 0 and
 * utc is at or after it: value is written as for 0 (the last step's value),
 * but the list vouches for nothing past its expiry, which callers report;
 * OSMI_LEAP_ERR_BEFORE (-1) when count is 0, utc is NaN or lies before
 * rjd[0] (1972 January 1 for the IERS list, before which TAI - UTC was no
 * whole number of seconds).
 *
 * Notes:
 *  1. value is written on 0 and 1, unchanged on -1; nothing else is written.
 *  2. A step takes effect at its date: utc equal to rjd[i] gets tai_utc[i].
 *     A leap second (23:59:60) still has the value before the step it ends:
 *     a caller that counts it as the next day's 00:00:00 looks up one
 *     second earlier.
 *
 * Calls: nothing of the library.
 */
OSMIL1_API int osmi_leap_seconds_tai_utc(size_t count, const double *rjd,
                                         const double *tai_utc, double expires,
                                         double utc, double *value);

/* ======================================================================== */
/* Earth orientation                                                        */
/* ======================================================================== */

/*
 * obliq - mean obliquity of the ecliptic at a date, and its rate.
 *
 *  eps     double *: receives the mean obliquity (radians, about 0.40909 in
 *          2000), or null to skip it
 *  epsdot  double *: receives its rate (radians per day, about -6.2e-9), or
 *          null to skip it
 *  rjd     double: reduced Julian date, used as passed (no time-scale
 *          conversion)
 *
 * Returns nothing; there is no failure.
 *
 * Notes:
 *  1. A cubic in T = (rjd - 51545.0) / 36525.0, Julian centuries since 2000
 *     January 1, 12h: 84381.4119 - 46.815 T - 0.00059 T^2 + 0.001813 T^3
 *     arcseconds, and its derivative in T for the rate. The constant term is
 *     84381.4119", not the 84381.448" of the IAU 1976 expression, whose other
 *     three coefficients it shares: the result is 0.0361" below that
 *     expression at every date.
 *  2. Each output is written only when its pointer is not null; either or
 *     both may be null. Nothing else is written.
 *  3. No argument is checked: a NaN rjd gives NaN in both outputs, an
 *     infinite rjd infinities or NaN.
 */
OSMIL1_API void obliq(double *eps, double *epsdot, double rjd);

/*
 * gmha - Greenwich mean hour angle at a date: the Earth's rotation angle
 * measured from the mean equinox.
 *
 *  rjd     double: reduced Julian date, used as passed (no time-scale
 *          conversion)
 *
 * Returns the angle in radians, 0 <= result < 2pi, also for dates before
 * 2000; never 2pi itself.
 *
 * Notes:
 *  1. The IAU 1982 expression for Greenwich mean sidereal time, as a cubic in
 *     days since 2000 January 1, 12h (4.894961212823059 rad there), brought
 *     into [0, 2pi) by fmod(fmod(h, 2pi) + 2pi, 2pi).
 *  2. The result is the gha argument of ctogd and ctotc.
 *  3. No argument is checked: a NaN or infinite rjd gives NaN, and so does
 *     a finite rjd so far away (beyond about 1e100 days) that the cubic
 *     overflows.
 */
OSMIL1_API double gmha(double rjd);

/*
 * gmhadot - rate of the Greenwich mean hour angle at a date.
 *
 *  rjd     double: reduced Julian date, used as passed
 *
 * Returns the rate in radians per day (6.300388098984894 in 2000), the
 * derivative of gmha's cubic; not brought into a range.
 *
 * Notes:
 *  1. No argument is checked: a NaN rjd gives NaN, an infinite rjd an
 *     infinity or NaN.
 */
OSMIL1_API double gmhadot(double rjd);

/* ======================================================================== */
/* Kepler's equation                                                        */
/* ======================================================================== */

/*
 * eanom - eccentric anomaly E of an elliptic orbit: the solution of Kepler's
 * equation E - ecc sin E = manom.
 *
 *  msg     const char **: receives a message on failure, or null
 *  manom   double: mean anomaly (radians), any value; not reduced to a range
 *  ecc     double: eccentricity, 0 <= ecc <= 1 (both limits accepted)
 *
 * Returns E (radians, not reduced to a range: manom 10.0 with ecc 0.3 gives a
 * root just below 10.0), or OSMIL1_FAILURE (-1e-20) when
 *   - ecc < 0 or ecc > 1: msg receives "eanom - non-elliptic orbit";
 *   - no step is smaller than 1e-12 within 100 steps: msg receives
 *     "eanom: eccentric anomaly iteration failed to converge".
 *
 * Notes:
 *  1. Iteration from E = manom: f = (E - sin(E) ecc) - manom, then
 *     E' = E - f / (1 - cos(E - 0.5 f) ecc), the derivative taken half a
 *     residual back from E. It stops at the second step smaller than 1e-12
 *     (the two need not be consecutive) or after 100 steps.
 *  2. One small step is enough for success: a run that reaches 100 steps
 *     with exactly one step below 1e-12 returns its last iterate.
 *  3. ecc = 0 returns manom exactly; manom = 0 returns 0 for 0 <= ecc < 1.
 *  4. Close to ecc = 1 with manom just past a multiple of 2pi the steps can
 *     fall into a cycle, far from the root or in rounding noise next to it
 *     (manom 6.2896 with ecc 0.99842 cycles 0.3 rad away); the call then
 *     fails with the convergence message. ecc = 1 with manom = 0 divides 0 by
 *     0 on the first step and fails the same way.
 *  5. A NaN ecc passes the range check; a NaN ecc, a NaN manom or an infinite
 *     manom never gives a small step and fails with the convergence message.
 *  6. msg is written only on failure and only when it is not null; on success
 *     it is left as it was, so set it to null before the call to detect a
 *     message. The messages are static and read-only; never free them.
 *  7. Detect failure by comparing the result for equality with
 *     OSMIL1_FAILURE. A root that is itself -1e-20 (manom -1e-20 with ecc 0)
 *     is told from a failure only by msg.
 */
OSMIL1_API double eanom(const char **msg, double manom, double ecc);

/* ======================================================================== */
/* The Sun                                                                  */
/* ======================================================================== */

/*
 * sunpos - the Sun's geocentric position at a date, in the mean equator and
 * equinox of date.
 *
 *  sun     double[3]: receives x, y, z (metres): x toward the mean equinox of
 *          date, z toward the mean north celestial pole of date, y completing
 *          the right-handed set; written only when 0 is returned
 *  msg     const char **: passed to eanom, which sets it on failure; or null
 *  rjd     double: reduced Julian date, used as passed (no time-scale
 *          conversion)
 *
 * Returns 0, or -1 when eanom fails, with msg (if not null) set by eanom to
 *   - "eanom - non-elliptic orbit" when the theory's eccentricity is below 0:
 *     rjd above 8587431.9494830184 or below -20674415.759006828 (about +235
 *     and -566 centuries from 1900), and +-infinity;
 *   - "eanom: eccentric anomaly iteration failed to converge" for a NaN rjd.
 *
 * Notes:
 *  1. A classical low-precision theory: Newcomb's mean elements of the Sun's
 *     apparent orbit referred to 1900 January 0.5, the equation of the centre
 *     through eanom, periodic terms in longitude and distance, and a rotation
 *     by obliq's mean obliquity. Geometric: no nutation, no aberration; the
 *     ecliptic latitude is taken as 0.
 *  2. Against a precise geometric ephemeris rotated to the mean equator and
 *     equinox of date, 1950 to 2050: direction within 14.4" (RMS 4.4"),
 *     distance within 2,800 km.
 *  3. |sun| is R times 149597870660.0 m, R being the theory's distance in
 *     astronomical units; the declination never exceeds the obliquity.
 *  4. sun is unchanged when -1 is returned. sunpos writes no message of its
 *     own: msg is written only on failure, by eanom, and left as it was on
 *     success.
 *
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
 *       element 5 are NaN; within about 1e-162 m of it, where the squares
 *       underflow to 0, latitude and height are NaN too and those partials
 *       not finite, on the axis as well;
 *     - a NaN x or y makes every result NaN but element 5; a NaN z the
 *       latitude, the height and partials rows 0 and 2; a NaN gha only the
 *       longitude;
 *     - infinite coordinates end the iteration at once and give infinite or
 *       NaN results, e.g. (inf, 0, 0) gives (0, 0, inf); coordinates beyond
 *       about 1e154 m overflow the squares, and the height is not finite.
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
 *  1. Bit-identical to ctogd point by point, the iteration bound included,
 *     NaN results too (sign and payload): a position with a NaN among its
 *     results is done again by ctogd itself.
 *  2. The iterations of several positions run at once in vector lanes, as
 *     wide as the processor allows (AVX-512, AVX2 or the SSE2 of every
 *     x86-64); a position that needs many passes holds up no other. Fastest
 *     on arrays of a thousand positions or more.
 *  3. geo and partials must not overlap pos.
 *
 * Calls: the same per-point body as ctogd; ctogd, for the positions with a
 * NaN result.
 */
OSMIL1_API void osmi_ctogd_n(size_t n, const double *pos, double *geo,
                             double *partials, double gha);

/*
 * osmi_gdtoc - Earth-centred Cartesian position of a geodetic latitude,
 * longitude and height, and on request its partial derivatives: the inverse
 * of ctogd.
 *
 *  geo       const double[3], read: latitude (radians, -pi/2 to pi/2),
 *            longitude (radians, east positive, any value), height above
 *            the ellipsoid (metres).
 *  pos       double[3], always written: x, y, z (metres), in the frame whose
 *            x axis lies at the Greenwich hour angle gha, as for ctogd.
 *  partials  double[9] or null: row i holds d(pos[i])/d(lat, lon, h),
 *            row-major; columns in m/rad, m/rad, m/m. Null skips them.
 *  gha       double: Greenwich hour angle of the frame's x axis (radians, any
 *            value); 0 for an Earth-fixed frame.
 *
 * Returns nothing. pos is written on every call, partials whenever it is not
 * null; nothing else is written.
 *
 * Notes:
 *  1. Ellipsoid as for ctogd: a = 6378136.3 m, e^2 = 0.00669438499958795,
 *     1 - e^2 = 0.993305615000412. With N = a / sqrt(f),
 *     f = 1 - (sin(lat) e^2) sin(lat) and r = (N + h) cos(lat):
 *     pos = (r cos(lon + gha), r sin(lon + gha), (N (1 - e^2) + h) sin(lat)).
 *  2. Partials, with Mh = N (1 - e^2) / f + h (the meridian radius of
 *     curvature plus the height) and lambda = lon + gha:
 *     row 0 (-(Mh sin(lat)) cos(lambda), -(r sin(lambda)), cos(lat) cos(lambda)),
 *     row 1 (-(Mh sin(lat)) sin(lambda),    r cos(lambda),  cos(lat) sin(lambda)),
 *     row 2 (Mh cos(lat), 0, sin(lat)). Column 2 is the unit ellipsoid
 *     normal. The derivative by gha equals the one by the longitude.
 *  3. ctogd of the result gives geo back within ctogd's own accuracy, with
 *     the longitude reduced to [-pi, pi): from the surface to 40,000 km the
 *     height within about 2e-8 m, the latitude as ctogd's note 3 says near
 *     the poles. The result agrees with the same closed form evaluated
 *     elsewhere to a few units in the last place of the distance from the
 *     centre.
 *  4. Nothing is rejected: a latitude beyond +-pi/2 gives the point of the
 *     closed form (that of pi - lat on the opposite meridian), a NaN in geo
 *     or gha makes the results that depend on it NaN, an infinite height
 *     infinite or NaN coordinates.
 *  5. geo is read in full before anything is written, so pos and partials
 *     may overlap it.
 *
 * Calls: nothing of the library.
 */
OSMIL1_API void osmi_gdtoc(const double *geo, double *pos, double *partials,
                           double gha);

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
 * osmi_ctotc_n - ctotc over n pairs of target and observer with one gha;
 * either side may be one for all: many observers seen against one target
 * (the Sun, the spacecraft), or many targets seen from one observer.
 *
 *  n         size_t: number of pairs; 0 writes nothing.
 *  pos       const double[], read: the target of pair i at
 *            pos[i*pos_step .. i*pos_step+2], x, y, z (metres), frame as for
 *            ctogd.
 *  pos_step  size_t: doubles from one target to the next; 0 for one target
 *            for all pairs, 3 for an array of targets, 6 to read the
 *            positions of an array of posvel records.
 *  obs       const double[], read: the observer of pair i at
 *            obs[i*obs_step .. i*obs_step+2], latitude (radians), longitude
 *            (radians, east positive), height above the ellipsoid (metres).
 *  obs_step  size_t: doubles from one observer to the next; 0 for one
 *            observer for all pairs.
 *  topo      double[3n], always written: azimuth, elevation and range of
 *            pair i in topo[3i .. 3i+2], as for ctotc.
 *  partials  double[9n] or null: the 3x3 matrix of pair i in
 *            partials[9i .. 9i+8], as for ctotc. Null skips them.
 *  gha       double: Greenwich hour angle of the frame's x axis (radians),
 *            shared by all pairs.
 *
 * Returns nothing.
 *
 * Notes:
 *  1. Bit-identical to ctotc pair by pair: results and partials, NaN results
 *     too (sign and payload): a pair with a NaN among its results is done
 *     again by ctotc itself.
 *  2. With obs_step 0 the observer's place, its local east-north-up frame
 *     and their sines and cosines (two sincos calls, one square root) are
 *     computed once; each target then costs one square root (two with
 *     partials), atan2 and asin. Otherwise each pair costs what ctotc costs
 *     less the call.
 *  3. topo and partials must not overlap pos, obs or each other.
 *
 * Calls: ctotc, for the pairs with a NaN result.
 */
OSMIL1_API void osmi_ctotc_n(size_t n, const double *pos, size_t pos_step,
                             const double *obs, size_t obs_step, double *topo,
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

/*
 * osmi_locate_n - locate for n pairs of view angles from one spacecraft
 * state: the pixels of one scan line.
 *
 *  n       size_t: number of pairs; 0 writes nothing.
 *  posvel  const double[6], read: position and velocity, as for locate.
 *  att     const double[3], read: attitude, as for locate.
 *  view    const double[2n], read: view angles of pair i in
 *          view[2i .. 2i+1], as for locate.
 *  point   double[3n]: the meeting point of pair i in point[3i .. 3i+2],
 *          written only where status[i] is OSMI_LOCATE_OK.
 *  status  int[n], always written: status[i] is what locate returns for
 *          pair i (OSMI_LOCATE_OK, OSMI_LOCATE_MISS or OSMI_LOCATE_BEHIND).
 *
 * Returns the number of pairs whose status is OSMI_LOCATE_OK.
 *
 * Notes:
 *  1. Bit-identical to locate pair by pair: statuses and points, NaN points
 *     too (sign and payload): a pair whose point comes out NaN is done again
 *     by locate itself.
 *  2. Computed once for all pairs: the geodetic nadir and the orbital frame
 *     (atan2, sin, tan and square roots), the three attitude sincos calls
 *     and the attitude and position terms that hold no view angle. Each pair
 *     then costs two sincos calls, one square root, one division and its
 *     arithmetic.
 *  3. point and status must not overlap posvel, att, view or each other.
 *  4. One state for many pixels is what a scan line needs; there is no form
 *     for many states, since each state's own part (the nadir series and
 *     the attitude's sincos calls) is most of locate's cost and cannot be
 *     shared: a loop over locate does that as fast.
 *
 * Calls: locate, for the pairs whose point is NaN.
 */
OSMIL1_API size_t osmi_locate_n(size_t n, const double *posvel,
                                const double *att, const double *view,
                                double *point, int *status);

#ifdef __cplusplus
}
#endif

#endif /* OSMIL1_H */
