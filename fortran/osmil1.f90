! SPDX-License-Identifier: MIT
! osmil1 - the library's C interface (osmil1.h) for Fortran through
! ISO_C_BINDING: one interface per exported routine, with the C names of the
! routines and of their arguments, the C types as the header declares them,
! and the header's constants. The header's comments are the contract of each
! routine; this module adds nothing to it, and holds no code of its own, so
! linking -losmil1 is all a program needs besides osmil1.mod.
!
! Conventions of the bindings:
!  - A C string argument (const char *) is a character(kind=c_char) array:
!    pass 'text' // c_null_char.
!  - An argument the C routine accepts as null ("or null to skip it") is
!    optional: leave it out to pass null. A const char **msg is an optional
!    type(c_ptr); a message it receives is a C string, read with
!    c_f_pointer (see osmi_cal_strerror).
!  - Arrays keep the C layout. The tables of 768 values (slopes, dcs) are
!    slopes(96, 8) here, element (p, b) being C's element (b-1)*96 + (p-1);
!    a 3 x 3 partials matrix is partials(3, 3) with C's row i in column i,
!    so partials(j, i) is d(out(i))/d(in(j)).
!  - A calibration context is a type(c_ptr) from osmi_cal_context_create.
!  - struct tm is the C library's record (glibc's layout on Linux):
!    type(struct_tm).
module osmil1
  use, intrinsic :: iso_c_binding, only: c_char, c_double, c_float, c_int, &
      c_int16_t, c_int32_t, c_int64_t, c_long, c_ptr, c_size_t
  implicit none

  ! The failure value of eanom and tconv.
  real(c_double), parameter :: OSMIL1_FAILURE = -1e-20_c_double

  ! Statuses of the calibration family.
  integer(c_int), parameter :: OSMI_CAL_OK = 0
  integer(c_int), parameter :: OSMI_CAL_ERR_FILE = -1
  integer(c_int), parameter :: OSMI_CAL_ERR_READ = -2
  integer(c_int), parameter :: OSMI_CAL_ERR_NO_ENTRY = -3
  integer(c_int), parameter :: OSMI_CAL_ERR_NO_MEMORY = -4
  integer(c_int), parameter :: OSMI_CAL_ERR_ARGUMENT = -5

  ! Statuses of locate.
  integer(c_int), parameter :: OSMI_LOCATE_OK = 0
  integer(c_int), parameter :: OSMI_LOCATE_MISS = 1
  integer(c_int), parameter :: OSMI_LOCATE_BEHIND = 2

  ! TT - TAI (seconds): TDT - UTC = OSMI_TT_TAI + (TAI - UTC).
  real(c_double), parameter :: OSMI_TT_TAI = 32.184_c_double

  ! Statuses of osmi_leap_seconds_parse and osmi_leap_seconds_tai_utc.
  integer(c_int), parameter :: OSMI_LEAP_OK = 0
  integer(c_int), parameter :: OSMI_LEAP_EXPIRED = 1
  integer(c_int), parameter :: OSMI_LEAP_ERR_BEFORE = -1
  integer(c_int), parameter :: OSMI_LEAP_ERR_LINE = -2
  integer(c_int), parameter :: OSMI_LEAP_ERR_ORDER = -3
  integer(c_int), parameter :: OSMI_LEAP_ERR_EMPTY = -4
  integer(c_int), parameter :: OSMI_LEAP_ERR_SPACE = -5

  ! Pi, the astronomical unit of sunpos and the Earth ellipsoid, the
  ! header's literals.
  real(c_double), parameter :: OSMI_PI = 3.141592653589793_c_double
  real(c_double), parameter :: OSMI_2PI = 6.283185307179586_c_double
  real(c_double), parameter :: OSMI_AU = 149597870660.0_c_double
  real(c_double), parameter :: OSMI_EARTH_A = 6378136.3_c_double
  real(c_double), parameter :: OSMI_EARTH_E2 = 0.00669438499958795_c_double
  real(c_double), parameter :: OSMI_EARTH_1ME2 = 0.993305615000412_c_double
  real(c_double), parameter :: OSMI_EARTH_BOA = 0.9966471868221031_c_double
  real(c_double), parameter :: OSMI_EARTH_A2 = 40680622661377.69_c_double
  real(c_double), parameter :: OSMI_EARTH_B2 = 40408290911259.45_c_double
  real(c_double), parameter :: OSMI_EARTH_INVF = 298.257_c_double

  ! The C library's struct tm (glibc): nine ints, the zone's offset and name.
  type, bind(c) :: struct_tm
    integer(c_int) :: tm_sec = 0, tm_min = 0, tm_hour = 0, tm_mday = 0, &
        tm_mon = 0, tm_year = 0, tm_wday = 0, tm_yday = 0, tm_isdst = 0
    integer(c_long) :: tm_gmtoff = 0
    type(c_ptr) :: tm_zone
  end type struct_tm

  ! osmi_cal_table_problem and osmi_cal_vdata of the table inspection; the
  ! names are C strings of at most 64 characters.
  type, bind(c) :: osmi_cal_table_problem
    integer(c_int32_t) :: unbacked = 0
    character(kind=c_char) :: vdata(65)
    integer(c_int64_t) :: records = 0, held = 0
  end type osmi_cal_table_problem

  type, bind(c) :: osmi_cal_vdata
    character(kind=c_char) :: name(65)
    integer(c_int32_t) :: ref = 0, records = 0
    integer(c_int64_t) :: data_bytes = 0
    integer(c_int32_t) :: external = 0, full_interlace = 0
  end type osmi_cal_vdata

  interface

    ! ---- Radiometric calibration ------------------------------------------

    function osmi_cal_strerror(status) bind(c, name='osmi_cal_strerror')
      import :: c_int, c_ptr
      integer(c_int), value :: status
      type(c_ptr) :: osmi_cal_strerror
    end function osmi_cal_strerror

    function get_cal_osmi(cal_path, start_year, start_day, end_day, &
        scan_msec, cal_year, cal_day, cal_msec, eoffset, egain, tempcorr, &
        mirror, t_const, t_linear, t_quadratic, slopes, dcs, scan_mod) &
        bind(c, name='get_cal_osmi')
      import :: c_char, c_float, c_int, c_int16_t, c_int32_t
      character(kind=c_char), intent(in) :: cal_path(*)
      integer(c_int16_t), value :: start_year, start_day, end_day
      integer(c_int32_t), value :: scan_msec
      integer(c_int16_t), intent(inout) :: cal_year, cal_day
      integer(c_int32_t), intent(inout) :: cal_msec
      real(c_float), intent(inout) :: eoffset, egain(8), tempcorr(8), &
          mirror(8), t_const(8), t_linear(8), t_quadratic(8), &
          slopes(96, 8), dcs(96, 8), scan_mod(1044)
      integer(c_int) :: get_cal_osmi
    end function get_cal_osmi

    function get_index_osmi(file_id, start_year, start_day, end_day, &
        scan_msec, cal_year, cal_day, cal_msec) bind(c, name='get_index_osmi')
      import :: c_int, c_int16_t, c_int32_t
      integer(c_int32_t), value :: file_id
      integer(c_int16_t), value :: start_year, start_day, end_day
      integer(c_int32_t), value :: scan_msec
      integer(c_int16_t), intent(inout) :: cal_year, cal_day
      integer(c_int32_t), intent(inout) :: cal_msec
      integer(c_int) :: get_index_osmi
    end function get_index_osmi

    function read_parm_data_osmi(file_id, sd_id, index, eoffset, egain, &
        tempcorr, mirror, t_const, t_linear, t_quadratic, slopes, dcs, &
        scan_mod) bind(c, name='read_parm_data_osmi')
      import :: c_float, c_int, c_int32_t
      integer(c_int32_t), value :: file_id, sd_id, index
      real(c_float), intent(inout) :: eoffset, egain(8), tempcorr(8), &
          mirror(8), t_const(8), t_linear(8), t_quadratic(8), &
          slopes(96, 8), dcs(96, 8), scan_mod(1044)
      integer(c_int) :: read_parm_data_osmi
    end function read_parm_data_osmi

    ! counts and calibrated: 8*npix values, band-major (npix per band).
    function calibrate_l1a_osmi(cal_path, start_year, start_day, start_msec, &
        end_day, scan_msec, unused7, first_pixel, npix, pos_index, unused11, &
        unused12, temperature, counts, calibrated) &
        bind(c, name='calibrate_l1a_osmi')
      import :: c_char, c_float, c_int, c_int16_t, c_int32_t
      character(kind=c_char), intent(in) :: cal_path(*)
      integer(c_int16_t), value :: start_year, start_day
      integer(c_int32_t), value :: start_msec
      integer(c_int16_t), value :: end_day
      integer(c_int32_t), value :: scan_msec, unused7, first_pixel, npix, &
          pos_index, unused11, unused12
      integer(c_int16_t), value :: temperature
      integer(c_int16_t), intent(in) :: counts(*)
      real(c_float), intent(inout) :: calibrated(*)
      integer(c_int) :: calibrate_l1a_osmi
    end function calibrate_l1a_osmi

    function osmi_cal_context_create() bind(c, name='osmi_cal_context_create')
      import :: c_ptr
      type(c_ptr) :: osmi_cal_context_create
    end function osmi_cal_context_create

    function osmi_cal_context_calibrate(ctx, cal_path, start_year, &
        start_day, start_msec, end_day, scan_msec, unused7, first_pixel, &
        npix, pos_index, unused11, unused12, temperature, counts, &
        calibrated) bind(c, name='osmi_cal_context_calibrate')
      import :: c_char, c_float, c_int, c_int16_t, c_int32_t, c_ptr
      type(c_ptr), value :: ctx
      character(kind=c_char), intent(in) :: cal_path(*)
      integer(c_int16_t), value :: start_year, start_day
      integer(c_int32_t), value :: start_msec
      integer(c_int16_t), value :: end_day
      integer(c_int32_t), value :: scan_msec, unused7, first_pixel, npix, &
          pos_index, unused11, unused12
      integer(c_int16_t), value :: temperature
      integer(c_int16_t), intent(in) :: counts(*)
      real(c_float), intent(inout) :: calibrated(*)
      integer(c_int) :: osmi_cal_context_calibrate
    end function osmi_cal_context_calibrate

    function osmi_cal_context_copy(ctx) bind(c, name='osmi_cal_context_copy')
      import :: c_ptr
      type(c_ptr), value :: ctx
      type(c_ptr) :: osmi_cal_context_copy
    end function osmi_cal_context_copy

    subroutine osmi_cal_context_destroy(ctx) &
        bind(c, name='osmi_cal_context_destroy')
      import :: c_ptr
      type(c_ptr), value :: ctx
    end subroutine osmi_cal_context_destroy

    ! dcs: 8 values, band 1 first.
    function osmi_cal_context_entry(ctx, pos_index, cal_year, cal_day, &
        cal_msec, end_year, end_day, end_msec, dcs) &
        bind(c, name='osmi_cal_context_entry')
      import :: c_float, c_int, c_int16_t, c_int32_t, c_ptr
      type(c_ptr), value :: ctx
      integer(c_int32_t), value :: pos_index
      integer(c_int16_t), intent(inout) :: cal_year, cal_day
      integer(c_int32_t), intent(inout) :: cal_msec
      integer(c_int16_t), intent(inout) :: end_year, end_day
      integer(c_int32_t), intent(inout) :: end_msec
      real(c_float), intent(inout) :: dcs(8)
      integer(c_int) :: osmi_cal_context_entry
    end function osmi_cal_context_entry

    ! ---- Table inspection and the HDF4 lock -------------------------------

    ! table: receives the open table (type(c_ptr)).
    function osmi_cal_table_open(cal_path, table, problem) &
        bind(c, name='osmi_cal_table_open')
      import :: c_char, c_int, c_ptr, osmi_cal_table_problem
      character(kind=c_char), intent(in) :: cal_path(*)
      type(c_ptr), intent(inout) :: table
      type(osmi_cal_table_problem), intent(inout), optional :: problem
      integer(c_int) :: osmi_cal_table_open
    end function osmi_cal_table_open

    function osmi_cal_table_close(table) bind(c, name='osmi_cal_table_close')
      import :: c_int, c_ptr
      type(c_ptr), value :: table
      integer(c_int) :: osmi_cal_table_close
    end function osmi_cal_table_close

    function osmi_cal_table_file_id(table) &
        bind(c, name='osmi_cal_table_file_id')
      import :: c_int32_t, c_ptr
      type(c_ptr), value :: table
      integer(c_int32_t) :: osmi_cal_table_file_id
    end function osmi_cal_table_file_id

    function osmi_cal_table_vdatas(table) bind(c, name='osmi_cal_table_vdatas')
      import :: c_int32_t, c_ptr
      type(c_ptr), value :: table
      integer(c_int32_t) :: osmi_cal_table_vdatas
    end function osmi_cal_table_vdatas

    ! index: from 0, as in C.
    function osmi_cal_table_vdata(table, index, vdata) &
        bind(c, name='osmi_cal_table_vdata')
      import :: c_int, c_int32_t, c_ptr, osmi_cal_vdata
      type(c_ptr), value :: table
      integer(c_int32_t), value :: index
      type(osmi_cal_vdata), intent(inout) :: vdata
      integer(c_int) :: osmi_cal_table_vdata
    end function osmi_cal_table_vdata

    function osmi_cal_table_find(table, name) bind(c, name='osmi_cal_table_find')
      import :: c_char, c_int32_t, c_ptr
      type(c_ptr), value :: table
      character(kind=c_char), intent(in) :: name(*)
      integer(c_int32_t) :: osmi_cal_table_find
    end function osmi_cal_table_find

    function osmi_cal_table_field(table, ref, field, type, order, bytes) &
        bind(c, name='osmi_cal_table_field')
      import :: c_char, c_int, c_int32_t, c_ptr
      type(c_ptr), value :: table
      integer(c_int32_t), value :: ref
      character(kind=c_char), intent(in) :: field(*)
      integer(c_int32_t), intent(inout) :: type, order, bytes
      integer(c_int) :: osmi_cal_table_field
    end function osmi_cal_table_field

    function osmi_cal_table_read_ints(table, ref, field, records, values) &
        bind(c, name='osmi_cal_table_read_ints')
      import :: c_char, c_int, c_int32_t, c_ptr
      type(c_ptr), value :: table
      integer(c_int32_t), value :: ref
      character(kind=c_char), intent(in) :: field(*)
      integer(c_int32_t), value :: records
      integer(c_int32_t), intent(inout) :: values(*)
      integer(c_int) :: osmi_cal_table_read_ints
    end function osmi_cal_table_read_ints

    function osmi_cal_hdf4_lock() bind(c, name='osmi_cal_hdf4_lock')
      import :: c_int
      integer(c_int) :: osmi_cal_hdf4_lock
    end function osmi_cal_hdf4_lock

    subroutine osmi_cal_hdf4_unlock() bind(c, name='osmi_cal_hdf4_unlock')
    end subroutine osmi_cal_hdf4_unlock

    ! ---- Calendar days ----------------------------------------------------

    function daysInYear(year) bind(c, name='daysInYear')
      import :: c_int
      integer(c_int), value :: year
      integer(c_int) :: daysInYear
    end function daysInYear

    function daysInMonth(year, month) bind(c, name='daysInMonth')
      import :: c_int
      integer(c_int), value :: year, month
      integer(c_int) :: daysInMonth
    end function daysInMonth

    function getCalDay(year, yday, month, day) bind(c, name='getCalDay')
      import :: c_int
      integer(c_int), value :: year, yday
      integer(c_int), intent(inout) :: month, day
      integer(c_int) :: getCalDay
    end function getCalDay

    function getJulianDay(year, month, day) bind(c, name='getJulianDay')
      import :: c_int
      integer(c_int), value :: year, month, day
      integer(c_int) :: getJulianDay
    end function getJulianDay

    ! ---- Julian dates -----------------------------------------------------

    function julday(year, month, day) bind(c, name='julday')
      import :: c_int
      integer(c_int), value :: year, month, day
      integer(c_int) :: julday
    end function julday

    subroutine caldat(jday, year, month, day) bind(c, name='caldat')
      import :: c_int
      integer(c_int), value :: jday
      integer(c_int), intent(out) :: year, month, day
    end subroutine caldat

    function tmtojul(tm) bind(c, name='tmtojul')
      import :: c_double, struct_tm
      type(struct_tm), intent(in) :: tm
      real(c_double) :: tmtojul
    end function tmtojul

    subroutine jultotm(tm, rjd) bind(c, name='jultotm')
      import :: c_double, struct_tm
      type(struct_tm), intent(inout) :: tm
      real(c_double), value :: rjd
    end subroutine jultotm

    function itojul(idate, itime) bind(c, name='itojul')
      import :: c_double, c_int
      integer(c_int), value :: idate, itime
      real(c_double) :: itojul
    end function itojul

    subroutine jultoi(idate, itime, rjd) bind(c, name='jultoi')
      import :: c_double, c_int
      integer(c_int), intent(out) :: idate, itime
      real(c_double), value :: rjd
    end subroutine jultoi

    ! ---- Time scales ------------------------------------------------------

    function tconv(spec, msg, rjd) bind(c, name='tconv')
      import :: c_char, c_double, c_ptr
      character(kind=c_char), intent(in) :: spec(*)
      type(c_ptr), intent(inout), optional :: msg
      real(c_double), value :: rjd
      real(c_double) :: tconv
    end function tconv

    function tcset(ident, msg, value) bind(c, name='tcset')
      import :: c_char, c_double, c_int, c_ptr
      character(kind=c_char), intent(in) :: ident(*)
      type(c_ptr), intent(inout), optional :: msg
      real(c_double), value :: value
      integer(c_int) :: tcset
    end function tcset

    ! ---- The leap-second list ---------------------------------------------

    function osmi_leap_seconds_parse(text, n, cap, rjd, tai_utc, count, &
        expires, line, msg) bind(c, name='osmi_leap_seconds_parse')
      import :: c_char, c_double, c_int, c_ptr, c_size_t
      character(kind=c_char), intent(in) :: text(*)
      integer(c_size_t), value :: n, cap
      real(c_double), intent(inout), optional :: rjd(*), tai_utc(*)
      integer(c_size_t), intent(inout) :: count
      real(c_double), intent(inout) :: expires
      integer(c_size_t), intent(inout), optional :: line
      type(c_ptr), intent(inout), optional :: msg
      integer(c_int) :: osmi_leap_seconds_parse
    end function osmi_leap_seconds_parse

    function osmi_leap_seconds_tai_utc(count, rjd, tai_utc, expires, utc, &
        value) bind(c, name='osmi_leap_seconds_tai_utc')
      import :: c_double, c_int, c_size_t
      integer(c_size_t), value :: count
      real(c_double), intent(in) :: rjd(*), tai_utc(*)
      real(c_double), value :: expires, utc
      real(c_double), intent(inout) :: value
      integer(c_int) :: osmi_leap_seconds_tai_utc
    end function osmi_leap_seconds_tai_utc

    ! ---- Earth orientation ------------------------------------------------

    subroutine obliq(eps, epsdot, rjd) bind(c, name='obliq')
      import :: c_double
      real(c_double), intent(out), optional :: eps, epsdot
      real(c_double), value :: rjd
    end subroutine obliq

    function gmha(rjd) bind(c, name='gmha')
      import :: c_double
      real(c_double), value :: rjd
      real(c_double) :: gmha
    end function gmha

    function gmhadot(rjd) bind(c, name='gmhadot')
      import :: c_double
      real(c_double), value :: rjd
      real(c_double) :: gmhadot
    end function gmhadot

    ! ---- Kepler's equation and the Sun ------------------------------------

    function eanom(msg, manom, ecc) bind(c, name='eanom')
      import :: c_double, c_ptr
      type(c_ptr), intent(inout), optional :: msg
      real(c_double), value :: manom, ecc
      real(c_double) :: eanom
    end function eanom

    function sunpos(sun, msg, rjd) bind(c, name='sunpos')
      import :: c_double, c_int, c_ptr
      real(c_double), intent(inout) :: sun(3)
      type(c_ptr), intent(inout), optional :: msg
      real(c_double), value :: rjd
      integer(c_int) :: sunpos
    end function sunpos

    ! ---- Geodesy and view location ----------------------------------------

    subroutine ctogd(pos, geo, partials, gha) bind(c, name='ctogd')
      import :: c_double
      real(c_double), intent(in) :: pos(3)
      real(c_double), intent(out) :: geo(3)
      real(c_double), intent(out), optional :: partials(3, 3)
      real(c_double), value :: gha
    end subroutine ctogd

    ! pos(3, n), geo(3, n), partials(9, n)
    subroutine osmi_ctogd_n(n, pos, geo, partials, gha) &
        bind(c, name='osmi_ctogd_n')
      import :: c_double, c_size_t
      integer(c_size_t), value :: n
      real(c_double), intent(in) :: pos(*)
      real(c_double), intent(out) :: geo(*)
      real(c_double), intent(out), optional :: partials(*)
      real(c_double), value :: gha
    end subroutine osmi_ctogd_n

    subroutine osmi_gdtoc(geo, pos, partials, gha) bind(c, name='osmi_gdtoc')
      import :: c_double
      real(c_double), intent(in) :: geo(3)
      real(c_double), intent(out) :: pos(3)
      real(c_double), intent(out), optional :: partials(3, 3)
      real(c_double), value :: gha
    end subroutine osmi_gdtoc

    subroutine ctotc(pos, obs, topo, partials, gha) bind(c, name='ctotc')
      import :: c_double
      real(c_double), intent(in) :: pos(3), obs(3)
      real(c_double), intent(out) :: topo(3)
      real(c_double), intent(out), optional :: partials(3, 3)
      real(c_double), value :: gha
    end subroutine ctotc

    ! pos and obs read at steps of pos_step and obs_step doubles (0: one for
    ! all pairs); topo(3, n), partials(9, n)
    subroutine osmi_ctotc_n(n, pos, pos_step, obs, obs_step, topo, partials, &
        gha) bind(c, name='osmi_ctotc_n')
      import :: c_double, c_size_t
      integer(c_size_t), value :: n, pos_step, obs_step
      real(c_double), intent(in) :: pos(*), obs(*)
      real(c_double), intent(out) :: topo(*)
      real(c_double), intent(out), optional :: partials(*)
      real(c_double), value :: gha
    end subroutine osmi_ctotc_n

    function locate(posvel, att, view, point) bind(c, name='locate')
      import :: c_double, c_int
      real(c_double), intent(in) :: posvel(6), att(3), view(2)
      real(c_double), intent(inout) :: point(3)
      integer(c_int) :: locate
    end function locate

    ! view(2, n), point(3, n), status(n)
    function osmi_locate_n(n, posvel, att, view, point, status) &
        bind(c, name='osmi_locate_n')
      import :: c_double, c_int, c_size_t
      integer(c_size_t), value :: n
      real(c_double), intent(in) :: posvel(6), att(3), view(*)
      real(c_double), intent(inout) :: point(*)
      integer(c_int), intent(out) :: status(*)
      integer(c_size_t) :: osmi_locate_n
    end function osmi_locate_n

  end interface

end module osmil1
