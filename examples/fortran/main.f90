! A Fortran host, linked at load time through the MinGW import libraries.
! brovel's routines are Fortran's own: gfortran calls a procedure myfproc
! as myfproc_ and passes every argument by address, and takes a double
! precision function's result where the DLL leaves it (ST(0) on 32-bit
! x86, XMM0 on x64).  FindMax is a C routine, reached through an explicit
! interface, which says that it is stdcall: on 32-bit x86 that makes the
! call pop nothing and the name FindMax@8; x64 has one convention, and
! gfortran lets the attribute be there.
! Each result is checked against the bits it must give.
program host
  use, intrinsic :: iso_c_binding, only: c_int, c_double
  use, intrinsic :: iso_fortran_env, only: int64
  implicit none

  ! docs:declarations
  interface
    function find_max(count, values) bind(c, name='FindMax')
      import :: c_int, c_double
      !GCC$ ATTRIBUTES STDCALL :: find_max
      integer(c_int), value :: count
      real(c_double), intent(in) :: values(*)
      real(c_double) :: find_max
    end function find_max
  end interface

  external :: myfproc
  double precision, external :: myffunc
  ! docs:end
  double precision :: x, out, three(3), zeros(2), none(1)
  integer :: failures = 0

  x = 1.5d0
  call myfproc(out, x)                         ! out = x * 100
  call check('myfproc(out, 1.5)', out, int(z'4062C00000000000', int64))
  call myfproc(x, x)                           ! in place
  call check('myfproc(x, x), x = 1.5', x, int(z'4062C00000000000', int64))
  x = 1d0
  call check('myffunc(1)', myffunc(x), int(z'3FDD1745D1745D17', int64))
  x = 1d200
  call check('myffunc(1e200)', myffunc(x), int(z'16687E92154EF7AC', int64))

  three = [3d0, 7d0, 5d0]
  call check('FindMax(3, [3, 7, 5])', find_max(3_c_int, three), int(z'401C000000000000', int64))
  zeros = [-0d0, 0d0]
  call check('FindMax(2, [-0, +0])', find_max(2_c_int, zeros), ibset(0_int64, 63))
  call check('FindMax(0, ...)', find_max(0_c_int, none), int(z'D4B249AD2594C37D', int64))

  if (failures == 0) then
    print '(a)', 'all results as expected'
  else
    print '(a)', 'some results are wrong'
    error stop 1
  end if

contains

  subroutine check(what, got, want)
    character(*), intent(in) :: what
    double precision, intent(in) :: got
    integer(int64), intent(in) :: want
    integer(int64) :: bits
    bits = transfer(got, bits)
    if (bits == want) then
      print '(a, t28, es26.17e3, 2x, "0x", z16.16, " ok")', what, got, bits
    else
      print '(a, t28, es26.17e3, 2x, "0x", z16.16, " WRONG")', what, got, bits
      failures = failures + 1
    end if
  end subroutine check

end program host
