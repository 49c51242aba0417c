# brovel: two by-address routines on doubles, cdecl.
#
# Both compute on the x87 unit under the caller's control word as they find
# it: rounding mode, precision control and exception masks are the caller's,
# and nothing here reads or loads the control word.  Only EAX and ECX are
# used, no stack realignment is needed, and the x87 stack is left empty
# (myfproc_) or holding exactly the result (myffunc_).

	.section .rdata,"dr"
	.balign 8
scale:	.quad 0x4059000000000000	# 100, exact
addend:	.quad 0x3ff3333333333333	# 1.2, the double nearest

	.text

# void myfproc_(double *out, const double *in)
# Stores in*100, rounded to double.  in is read before out is written, so the
# two may be the same address.
	.globl	_myfproc_
	.def	_myfproc_;	.scl 2;	.type 32;	.endef
	.balign	16
_myfproc_:
	movl	8(%esp), %eax		# in
	movl	4(%esp), %ecx		# out
	fldl	(%eax)			# st: x
	fmull	scale			# st: x*100
	fstpl	(%ecx)			# st: (empty); the one rounding to double
	ret

# double myffunc_(const double *x)
# Returns x/(x*x + 1.2) with every step in the extended exponent range, so
# x*x cannot overflow for a finite x and huge |x| gives about 1/x, not 0.
	.globl	_myffunc_
	.def	_myffunc_;	.scl 2;	.type 32;	.endef
	.balign	16
_myffunc_:
	movl	4(%esp), %eax		# x
	subl	$8, %esp
	fldl	(%eax)			# st: x
	fld	%st(0)			# st: x  x
	fmul	%st(0), %st		# st: x*x  x
	faddl	addend			# st: t=x*x+1.2  x
	fdivr	%st(1), %st		# st: x/t  x
	fstp	%st(1)			# st: x/t
	fstpl	(%esp)			# round once to double ...
	fldl	(%esp)			# st: (double)(x/t), exact on reload
	addl	$8, %esp
	ret

# The loader's entry point.  It is not exported: it accepts every
# notification and has nothing to set up.
	.globl	_DllMain@12
	.def	_DllMain@12;	.scl 2;	.type 32;	.endef
	.balign	16
_DllMain@12:
	movl	$1, %eax		# TRUE
	ret	$12
