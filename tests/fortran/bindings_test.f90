! SPDX-License-Identifier: MIT
! Every family of the library called through the module osmil1, against the
! same calls made through the C interface (reference.cpp): the two arrays of
! results must agree bit for bit, and the texts the calls return must be the
! header's.
!   bindings_test SCRATCH_DIR
program bindings_test
  use, intrinsic :: iso_c_binding
  use osmil1
  implicit none

  interface
    function make_table(path) bind(c, name='osmil1_test_make_table')
      import :: c_char, c_int
      character(kind=c_char), intent(in) :: path(*)
      integer(c_int) :: make_table
    end function make_table
    function open_table(path) bind(c, name='osmil1_test_open_table')
      import :: c_char, c_int32_t
      character(kind=c_char), intent(in) :: path(*)
      integer(c_int32_t) :: open_table
    end function open_table
    subroutine close_table(id) bind(c, name='osmil1_test_close_table')
      import :: c_int32_t
      integer(c_int32_t), value :: id
    end subroutine close_table
    function reference(table, file_id, out, capacity) &
        bind(c, name='osmil1_test_reference')
      import :: c_char, c_double, c_int32_t, c_size_t
      character(kind=c_char), intent(in) :: table(*)
      integer(c_int32_t), value :: file_id
      real(c_double), intent(out) :: out(*)
      integer(c_size_t), value :: capacity
      integer(c_size_t) :: reference
    end function reference
  end interface

  integer, parameter :: capacity = 8192
  real(c_double) :: ref(capacity), got(capacity)
  integer :: n = 0, failures = 0
  character(len=4096) :: dir
  character(kind=c_char, len=:), allocatable :: table
  integer(c_int32_t) :: file_id
  integer(c_size_t) :: nref
  integer :: i

  call get_command_argument(1, dir)
  table = trim(dir) // '/fortran_table.hdf' // c_null_char
  if (make_table(table) /= 0) stop 'cannot write the test table'
  file_id = open_table(table)
  if (file_id == -1) stop 'cannot open the test table'

  nref = reference(table, file_id, ref, int(capacity, c_size_t))
  call run_all()
  call close_table(file_id)
  deallocate(table)

  if (nref > capacity .or. n > capacity) stop 'the arrays of results are too short'
  if (n /= int(nref)) then
    print '(a, i0, a, i0)', 'FAIL: the module gave ', n, ' results, C ', nref
    failures = failures + 1
  end if
  do i = 1, min(n, int(nref))
    if (transfer(got(i), 0_c_int64_t) /= transfer(ref(i), 0_c_int64_t)) then
      print '(a, i0, a, es25.17, a, es25.17)', 'FAIL: result ', i, ': module ', &
          got(i), ', C ', ref(i)
      failures = failures + 1
    end if
  end do
  if (failures > 0) then
    print '(i0, a)', failures, ' failures'
    error stop 1
  end if
  print '(i0, a)', n, ' results identical to the C calls'

contains

  subroutine put(v)
    real(c_double), intent(in) :: v
    n = n + 1
    if (n <= capacity) got(n) = v
  end subroutine put

  subroutine put_int(v)
    integer(c_int), intent(in) :: v
    call put(real(v, c_double))
  end subroutine put_int

  subroutine put_all(v)
    real(c_double), intent(in) :: v(:)
    integer :: k
    do k = 1, size(v)
      call put(v(k))
    end do
  end subroutine put_all

  subroutine put_floats(v)
    real(c_float), intent(in) :: v(:)
    integer :: k
    do k = 1, size(v)
      call put(real(v(k), c_double))
    end do
  end subroutine put_floats

  ! The text of a C string.
  function text(p) result(s)
    type(c_ptr), intent(in) :: p
    character(len=:), allocatable :: s
    character(kind=c_char), pointer :: chars(:)
    integer :: k
    s = ''
    if (.not. c_associated(p)) return
    call c_f_pointer(p, chars, [1000])
    k = 1
    do while (chars(k) /= c_null_char)
      s = s // chars(k)
      k = k + 1
    end do
  end function text

  subroutine expect_text(p, want)
    type(c_ptr), intent(in) :: p
    character(len=*), intent(in) :: want
    if (text(p) /= want) then
      print '(5a)', 'FAIL: message "', text(p), '", expected "', want, '"'
      failures = failures + 1
    end if
  end subroutine expect_text

  subroutine run_all()
    integer(c_int) :: m, d, y, idate, itime, status(5)
    type(struct_tm) :: tm
    type(c_ptr) :: msg, ctx
    real(c_double) :: eps, epsdot, sun(3), geo(3), partials(3, 3), back(3), topo(3)
    real(c_double) :: pos(3), target(3), obs(3), many(3, 5), geo_n(3, 5)
    real(c_double) :: partials_n(9, 5), topo_n(3, 5)
    real(c_double) :: posvel(6), att(3), view(2), point(3), views(2, 5), points(3, 5)
    integer(c_int16_t) :: cal_year, cal_day, counts(16, 8)
    integer(c_int32_t) :: cal_msec, index
    real(c_float) :: eoffset(1), egain(8), tempcorr(8), mirror(8), t_const(8)
    real(c_float) :: t_linear(8), t_quadratic(8), slopes(96, 8), dcs(96, 8)
    real(c_float) :: scan_mod(1044), calibrated(16, 8)
    character(kind=c_char, len=:), allocatable :: list
    integer(c_size_t) :: count, line
    real(c_double) :: expires, steps(2), offsets(2), value
    integer :: k

    ! Calendar days and Julian dates.
    call put_int(daysInYear(2024))
    call put_int(daysInYear(1900))
    call put_int(daysInMonth(2024, 2))
    call put_int(getCalDay(2024, 60, m, d))
    call put_int(m)
    call put_int(d)
    call put_int(getJulianDay(2024, 3, 1))
    call put_int(julday(2026, 6, 21))
    call caldat(2461213, y, m, d)
    call put_int(y)
    call put_int(m)
    call put_int(d)
    tm = struct_tm(tm_year=126, tm_mon=5, tm_mday=21, tm_hour=10, tm_min=30, &
        tm_sec=15, tm_zone=c_null_ptr)
    call put(tmtojul(tm))
    call jultotm(tm, 61212.437654321_c_double)
    call put_int(tm%tm_sec)
    call put_int(tm%tm_min)
    call put_int(tm%tm_hour)
    call put_int(tm%tm_mday)
    call put_int(tm%tm_mon)
    call put_int(tm%tm_year)
    call put_int(tm%tm_isdst)
    call put(itojul(260621, 103015123))
    call jultoi(idate, itime, 61212.4376543_c_double)
    call put_int(idate)
    call put_int(itime)

    ! Time scales: set, convert, and a refused conversion.
    msg = c_null_ptr
    call put_int(tcset('ut1-utc' // c_null_char, msg, 0.25_c_double))
    call put_int(tcset('tdt-utc' // c_null_char, value=69.184_c_double))
    call put(tconv('utc:ut1' // c_null_char, msg, 61212.5_c_double))
    if (c_associated(msg)) then
      print '(a)', 'FAIL: tconv wrote its message on success'
      failures = failures + 1
    end if
    call put(tconv('tdt:utc' // c_null_char, rjd=61212.5_c_double))
    call put(tconv('utc:xyz' // c_null_char, msg, 61212.5_c_double))
    call expect_text(msg, 'output type should be utc | ut1 | tdt')
    call put_int(tcset('tdt-utc' // c_null_char, msg, 0.0_c_double))
    call put(tconv('utc:tdt' // c_null_char, msg, 61212.5_c_double))
    if (tcset('tai-utc' // c_null_char, msg, 37.0_c_double) /= -1) failures = failures + 1
    call expect_text(msg, 'identifier should be tdt-utc | ut1-utc')

    ! The leap-second list: counted, parsed, looked up; a line refused.
    list = '# a list' // c_new_line // '2272060800 10 # 1 Jan 1972' // c_new_line // &
        '#@ 3991593600' // c_new_line // '3692217600' // achar(9) // '37' // c_new_line
    call put_int(osmi_leap_seconds_parse(list, int(len(list), c_size_t), 0_c_size_t, &
        count=count, expires=expires))
    call put(real(count, c_double))
    call put(expires)
    call put_int(osmi_leap_seconds_parse(list, int(len(list), c_size_t), 2_c_size_t, steps, &
        offsets, count, expires, line, msg))
    call put_all(steps)
    call put_all(offsets)
    value = 0
    call put_int(osmi_leap_seconds_tai_utc(count, steps, offsets, expires, 57754.5_c_double, &
        value))
    call put(value)
    call put_int(osmi_leap_seconds_tai_utc(count, steps, offsets, expires, 61500.0_c_double, &
        value))
    call put(value)
    call put_int(osmi_leap_seconds_tai_utc(count, steps, offsets, expires, 41317.0_c_double, &
        value))
    list = '2272060800 10.5' // c_new_line
    call put_int(osmi_leap_seconds_parse(list, int(len(list), c_size_t), 2_c_size_t, steps, &
        offsets, count, expires, line, msg))
    call put(real(line, c_double))
    call expect_text(msg, 'expected SECONDS TAI-UTC')

    ! Earth orientation, Kepler's equation, the Sun.
    call obliq(eps, epsdot, 61212.5_c_double)
    call put(eps)
    call put(epsdot)
    epsdot = 0
    call obliq(epsdot=epsdot, rjd=40000.25_c_double)
    call put(epsdot)
    call put(gmha(61212.437654321_c_double))
    call put(gmhadot(61212.437654321_c_double))
    call put(eanom(msg, 1.0_c_double, 0.0167_c_double))
    call put(eanom(manom=10.0_c_double, ecc=0.3_c_double))
    call put(eanom(msg, 1.0_c_double, 2.0_c_double))
    call expect_text(msg, 'eanom - non-elliptic orbit')
    call put_int(sunpos(sun, msg, 61212.437654321_c_double))
    call put_all(sun)

    ! Geodesy, one point and in batches.
    pos = [4000000.5_c_double, 3000000.25_c_double, 3500000.125_c_double]
    call ctogd(pos, geo, partials, 0.3_c_double)
    call put_all(geo)
    call put_all(reshape(partials, [9]))
    call ctogd(pos, geo, gha=0.0_c_double)
    call put_all(geo)
    call osmi_gdtoc(geo, back, partials, 0.1_c_double)
    call put_all(back)
    call put_all(reshape(partials, [9]))
    target = [7000000.0_c_double, 1000000.0_c_double, 500000.0_c_double]
    obs = [0.7_c_double, 0.2_c_double, 100.0_c_double]
    call ctotc(target, obs, topo, partials, 0.3_c_double)
    call put_all(topo)
    call put_all(reshape(partials, [9]))
    many = reshape([7000000.0_c_double, 1000000.0_c_double, 500000.0_c_double, &
        6500000.0_c_double, -2000000.0_c_double, 1500000.0_c_double, &
        -3000000.0_c_double, 5000000.0_c_double, 2500000.0_c_double, &
        100000.0_c_double, 200000.0_c_double, 6400000.0_c_double, &
        4000000.5_c_double, 3000000.25_c_double, 3500000.125_c_double], [3, 5])
    call osmi_ctogd_n(5_c_size_t, many, geo_n, partials_n, 0.3_c_double)
    call put_all(reshape(geo_n, [15]))
    call put_all(reshape(partials_n, [45]))
    call osmi_ctogd_n(5_c_size_t, many, geo_n, gha=0.0_c_double)
    call put_all(reshape(geo_n, [15]))
    call osmi_ctotc_n(5_c_size_t, many, 3_c_size_t, obs, 0_c_size_t, topo_n, &
        partials_n, 0.3_c_double)
    call put_all(reshape(topo_n, [15]))
    call put_all(reshape(partials_n, [45]))
    call osmi_ctotc_n(5_c_size_t, target, 0_c_size_t, geo_n, 3_c_size_t, &
        topo_n, gha=0.0_c_double)
    call put_all(reshape(topo_n, [15]))

    ! View location: one line of sight and a scan line with a miss.
    posvel = [7063136.3_c_double, 0.0_c_double, 0.0_c_double, 0.0_c_double, &
        1000.0_c_double, 7400.0_c_double]
    att = [0.001_c_double, -0.002_c_double, 0.003_c_double]
    view = [0.1_c_double, 0.2_c_double]
    point = 0
    call put_int(locate(posvel, att, view, point))
    call put_all(point)
    views = reshape([0.0_c_double, 0.0_c_double, 0.3_c_double, 0.1_c_double, &
        -0.4_c_double, 0.2_c_double, 1.2_c_double, 0.0_c_double, &
        0.05_c_double, -0.5_c_double], [2, 5])
    points = 0
    call put(real(osmi_locate_n(5_c_size_t, posvel, att, views, points, status), &
        c_double))
    do k = 1, 5
      call put_int(status(k))
    end do
    call put_all(reshape(points, [15]))
    if (status(4) /= OSMI_LOCATE_MISS) failures = failures + 1

    ! Calibration: a load, a time no entry covers, the two routines on an
    ! open table, the line calibration alone and through a context.
    call put_int(get_cal_osmi(table, 2026_c_int16_t, 172_c_int16_t, &
        172_c_int16_t, 36000000_c_int32_t, cal_year, cal_day, cal_msec, &
        eoffset(1), egain, tempcorr, mirror, t_const, t_linear, t_quadratic, &
        slopes, dcs, scan_mod))
    call put_int(int(cal_year, c_int))
    call put_int(int(cal_day, c_int))
    call put_int(cal_msec)
    call put_parameters(eoffset, egain, tempcorr, mirror, t_const, t_linear, &
        t_quadratic, slopes, dcs, scan_mod)
    k = get_cal_osmi(table, 2019_c_int16_t, 5_c_int16_t, 5_c_int16_t, &
        0_c_int32_t, cal_year, cal_day, cal_msec, eoffset(1), egain, tempcorr, &
        mirror, t_const, t_linear, t_quadratic, slopes, dcs, scan_mod)
    call put_int(k)
    if (k /= OSMI_CAL_ERR_NO_ENTRY) failures = failures + 1
    call expect_text(osmi_cal_strerror(OSMI_CAL_OK), 'success')
    call expect_text(osmi_cal_strerror(12345), 'unknown status')
    index = get_index_osmi(file_id, 2024_c_int16_t, 366_c_int16_t, 1_c_int16_t, &
        1000_c_int32_t, cal_year, cal_day, cal_msec)
    call put_int(index)
    call put_int(int(cal_year, c_int))
    call put_int(int(cal_day, c_int))
    call put_int(cal_msec)
    call put_int(read_parm_data_osmi(file_id, 0_c_int32_t, index, eoffset(1), &
        egain, tempcorr, mirror, t_const, t_linear, t_quadratic, slopes, dcs, &
        scan_mod))
    call put_parameters(eoffset, egain, tempcorr, mirror, t_const, t_linear, &
        t_quadratic, slopes, dcs, scan_mod)

    do k = 0, 8 * 16 - 1
      counts(mod(k, 16) + 1, (k - mod(k, 16)) / 16 + 1) = int(100 + mod(37 * k, 900), c_int16_t)
    end do
    calibrated = 0
    call put_int(calibrate_l1a_osmi(table, 2026_c_int16_t, 172_c_int16_t, &
        36000000_c_int32_t, 172_c_int16_t, 36000100_c_int32_t, 0_c_int32_t, &
        1_c_int32_t, 16_c_int32_t, 17_c_int32_t, 0_c_int32_t, 0_c_int32_t, &
        25_c_int16_t, counts, calibrated))
    call put_floats(reshape(calibrated, [128]))
    k = calibrate_l1a_osmi(table, 2026_c_int16_t, 172_c_int16_t, &
        36000000_c_int32_t, 172_c_int16_t, 36000100_c_int32_t, 0_c_int32_t, &
        1_c_int32_t, 16_c_int32_t, 96_c_int32_t, 0_c_int32_t, 0_c_int32_t, &
        25_c_int16_t, counts, calibrated)
    call put_int(k)
    if (k /= OSMI_CAL_ERR_ARGUMENT) failures = failures + 1
    ctx = osmi_cal_context_create()
    if (.not. c_associated(ctx)) stop 'no context'
    call put_int(osmi_cal_context_calibrate(ctx, table, 2026_c_int16_t, &
        172_c_int16_t, 36000000_c_int32_t, 172_c_int16_t, 36200000_c_int32_t, &
        0_c_int32_t, 1_c_int32_t, 16_c_int32_t, 60_c_int32_t, 0_c_int32_t, &
        0_c_int32_t, 30_c_int16_t, counts, calibrated))
    call put_floats(reshape(calibrated, [128]))
    call put_int(osmi_cal_context_calibrate(ctx, 'no such table' // c_null_char, &
        2025_c_int16_t, 1_c_int16_t, 0_c_int32_t, 1_c_int16_t, 0_c_int32_t, &
        0_c_int32_t, 1_c_int32_t, 16_c_int32_t, 60_c_int32_t, 0_c_int32_t, &
        0_c_int32_t, 30_c_int16_t, counts, calibrated))
    call osmi_cal_context_destroy(ctx)
  end subroutine run_all

  ! The table's parameters in the order of the C side's buffer.
  subroutine put_parameters(eoffset, egain, tempcorr, mirror, t_const, &
      t_linear, t_quadratic, slopes, dcs, scan_mod)
    real(c_float), intent(in) :: eoffset(1), egain(8), tempcorr(8), mirror(8)
    real(c_float), intent(in) :: t_const(8), t_linear(8), t_quadratic(8)
    real(c_float), intent(in) :: slopes(96, 8), dcs(96, 8), scan_mod(1044)
    call put_floats(eoffset)
    call put_floats(egain)
    call put_floats(tempcorr)
    call put_floats(mirror)
    call put_floats(t_const)
    call put_floats(t_linear)
    call put_floats(t_quadratic)
    call put_floats(reshape(slopes, [768]))
    call put_floats(reshape(dcs, [768]))
    call put_floats(scan_mod)
  end subroutine put_parameters

end program bindings_test
