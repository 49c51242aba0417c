# kestum: the largest of an array of doubles, stdcall.

	.section .rdata,"dr"
	.balign 8
floor:	.quad 0xd4b249ad2594c37d	# -1e100, the double nearest

	.text

# double __stdcall FindMax(int count, const double *values)
# The largest element that exceeds -1e100, or -1e100.  Elements are copied,
# never computed on, so the result is bit-exact and no control setting
# affects it.
	.globl	_FindMax@8
	.def	_FindMax@8;	.scl 2;	.type 32;	.endef
	.balign	16
_FindMax@8:
	movl	4(%esp), %ecx		# count
	movl	8(%esp), %edx		# values
	fldl	floor			# st: m
	testl	%ecx, %ecx
	jle	2f			# count <= 0: values is never read
	leal	(%edx,%ecx,8), %ecx	# end
1:	fldl	(%edx)			# st: v  m
	fucomi	%st(1), %st		# quiet: a quiet NaN raises nothing
	fcmovbe	%st(1), %st		# st: (v > m ? v : m)  m; NaN and ties keep m
	fstp	%st(1)			# st: m
	addl	$8, %edx
	cmpl	%ecx, %edx
	jne	1b
2:	ret	$8

# The loader's entry point, also exported: TRUE for every call.
	.globl	_DllMain@12
	.def	_DllMain@12;	.scl 2;	.type 32;	.endef
	.balign	16
_DllMain@12:
	movl	$1, %eax		# TRUE
	ret	$12
