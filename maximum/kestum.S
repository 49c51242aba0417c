# kestum: the largest of an array of doubles, stdcall.
#
# FindMax never computes on the values.  From four elements on it does not
# even compare them as floating point: it orders their bit patterns with
# integer instructions, so no floating-point exception is raised or trapped,
# for quiet and signaling NaNs alike, and neither the x87 control word nor
# MXCSR (DAZ included) can change the result.  Below four elements the call
# outweighs the scan and the plain x87 loop is cheaper: fucomi is quiet on
# quiet NaNs and ignores MXCSR too, so the result is the same; only its
# loads set the x87 flags that any x87 load sets (invalid for a signaling
# NaN, denormal for a subnormal).
#
# The maximum m is kept as the address of its element (or of the floor) and
# as a pair C, t derived from its high 32 bits hi(m):
#   m a zero (either sign):  C = 0,          t = 0 (compared as +0)
#   m positive:              C = 0,          t = hi(m)
#   m negative:              C = 0x7FFFFFFF, t = hi(m) ^ C
# For an element x, read f = hi(x) ^ C as signed.  If f < t, x is below m or
# a negative NaN: the common case, settled by three instructions.  If f > t,
# x is above m unless it is a NaN.  If f == t, the high halves are equal and
# the low halves decide, unsigned, upwards for m >= 0 and downwards for m < 0.
# An equal element never replaces m, so the first of equal elements wins,
# -0 and +0 included.
#
# Long arrays are tested 32 elements at a time with SSE2 on their high
# halves (f >= t for any element?); only a block that passes is scanned
# element by element, in index order, and so is the tail.  Each block is
# read once, and no load reaches past the last element.

	.section .rdata,"dr"
	.balign 8
floor:	.quad 0xd4b249ad2594c37d	# -1e100, the double nearest
	.set	FLOOR_C, 0x7fffffff	# C and t of the floor
	.set	FLOOR_T, 0xab4db652

	.set	SHORT, 4		# fewer elements take the x87 loop
	.set	BLOCK, 256		# bytes tested at once: 32 elements
	.set	END, 20			# the count's slot, once read: the array's end

	.text

# double __stdcall FindMax(int count, const double *values)
	.globl	_FindMax@8
	.def	_FindMax@8;	.scl 2;	.type 32;	.endef
	.balign	16
_FindMax@8:
	movl	4(%esp), %ecx		# count
	cmpl	$SHORT, %ecx
	jge	.Llong
	movl	8(%esp), %edx		# values
	fldl	floor			# st: m
	testl	%ecx, %ecx
	jle	2f			# values is never read
	leal	(%edx,%ecx,8), %ecx
1:	fldl	(%edx)			# st: x  m
	fucomi	%st(1), %st		# quiet: a quiet NaN raises nothing
	fcmovbe	%st(1), %st		# st: (x > m ? x : m)  m; NaN and ties keep m
	fstp	%st(1)			# st: m
	addl	$8, %edx
	cmpl	%ecx, %edx
	jne	1b
2:	ret	$8

.Llong:
	pushl	%ebp
	pushl	%ebx
	pushl	%esi
	pushl	%edi
	movl	END+4(%esp), %esi	# values
	leal	(%esi,%ecx,8), %edi
	movl	%edi, END(%esp)
	movl	$floor, %eax		# eax: the maximum's address
	movl	$FLOOR_C, %ebx		# ebx: C, ebp: t
	movl	$FLOOR_T, %ebp
	cmpl	$BLOCK/8, %ecx
	jb	.Lscan

.Lrefresh:
	movd	%ebx, %xmm6
	pshufd	$0, %xmm6, %xmm6	# C in every lane
	leal	-1(%ebp), %ecx
	movd	%ecx, %xmm7
	pshufd	$0, %xmm7, %xmm7	# t-1: f > t-1 means f >= t

	movl	END(%esp), %edi
	subl	%esi, %edi
	andl	$-BLOCK, %edi		# the whole blocks left
	jz	.Ltail
	addl	%esi, %edi		# and their end

# The 32 elements' high halves, four to a register, go through (hi ^ C) > t-1
# and are ORed into xmm0.  The two halves of the block are written out with
# different registers: the first has xmm0 free, so four loads go out before
# the first shuffle, which measurably beats one shared pattern.
	.balign	16
.Lblock:
	movups	(%esi), %xmm0
	movups	16(%esi), %xmm1
	movups	32(%esi), %xmm2
	movups	48(%esi), %xmm3
	shufps	$0xdd, %xmm1, %xmm0	# high halves of elements 0-3
	shufps	$0xdd, %xmm3, %xmm2	# 4-7
	movups	64(%esi), %xmm1
	movups	80(%esi), %xmm3
	movups	96(%esi), %xmm4
	movups	112(%esi), %xmm5
	shufps	$0xdd, %xmm3, %xmm1	# 8-11
	shufps	$0xdd, %xmm5, %xmm4	# 12-15
	pxor	%xmm6, %xmm0
	pxor	%xmm6, %xmm2
	pxor	%xmm6, %xmm1
	pxor	%xmm6, %xmm4
	pcmpgtd	%xmm7, %xmm0
	pcmpgtd	%xmm7, %xmm2
	pcmpgtd	%xmm7, %xmm1
	pcmpgtd	%xmm7, %xmm4
	por	%xmm2, %xmm0
	por	%xmm4, %xmm1
	por	%xmm1, %xmm0		# elements 0-15
	movups	128(%esi), %xmm1
	movups	144(%esi), %xmm2
	movups	160(%esi), %xmm3
	movups	176(%esi), %xmm4
	shufps	$0xdd, %xmm2, %xmm1	# 16-19
	shufps	$0xdd, %xmm4, %xmm3	# 20-23
	movups	192(%esi), %xmm2
	movups	208(%esi), %xmm4
	shufps	$0xdd, %xmm4, %xmm2	# 24-27
	movups	224(%esi), %xmm4
	movups	240(%esi), %xmm5
	shufps	$0xdd, %xmm5, %xmm4	# 28-31
	pxor	%xmm6, %xmm1
	pxor	%xmm6, %xmm3
	pxor	%xmm6, %xmm2
	pxor	%xmm6, %xmm4
	pcmpgtd	%xmm7, %xmm1
	pcmpgtd	%xmm7, %xmm3
	pcmpgtd	%xmm7, %xmm2
	pcmpgtd	%xmm7, %xmm4
	por	%xmm3, %xmm1
	por	%xmm4, %xmm2
	por	%xmm2, %xmm1
	por	%xmm1, %xmm0
	movmskps %xmm0, %ecx
	testl	%ecx, %ecx
	jnz	.Lcandidate		# some f >= t: scan the block
	addl	$BLOCK, %esi
	cmpl	%edi, %esi
	jne	.Lblock

.Ltail:
	movl	END(%esp), %edi
	cmpl	%edi, %esi
	je	.Ldone

# The scan of [esi, edi), in index order.
.Lscan:
	movl	4(%esi), %ecx
	xorl	%ebx, %ecx		# f
	cmpl	%ebp, %ecx
	jge	.Lclose
.Lnext:
	addl	$8, %esi
	cmpl	%edi, %esi
	jne	.Lscan
	cmpl	END(%esp), %esi
	jne	.Lrefresh

.Ldone:
	fldl	(%eax)			# st: the maximum, a plain copy
	popl	%edi
	popl	%esi
	popl	%ebx
	popl	%ebp
	ret	$8

.Lcandidate:
	leal	BLOCK(%esi), %edi
	jmp	.Lscan

# f >= t: x is above m, or has m's high half, or is a NaN.
.Lclose:
	movl	4(%esi), %edx		# hi(x)
	andl	$0x7fffffff, %edx
	cmpl	$0x7ff00000, %edx
	jb	1f			# finite
	ja	.Lnext			# NaN
	cmpl	$0, (%esi)
	jne	.Lnext			# NaN; infinity has a zero low half
1:	cmpl	%ebp, %ecx
	jg	.Lgreater
	movl	%ebx, %edx		# same high half: D = 0 upwards, ~0 downwards
	shrl	$30, %edx
	negl	%edx
	movl	(%eax), %ecx		# lo(m); 0 for a zero
	xorl	%edx, %ecx
	xorl	(%esi), %edx
	cmpl	%ecx, %edx
	jbe	.Lnext			# not above: equal keeps the first
.Lgreater:
	movl	%esi, %eax
	movl	4(%esi), %ebp
	movl	%ebp, %ecx
	andl	$0x7fffffff, %ecx
	orl	(%esi), %ecx
	jz	.Lzero
	movl	%ebp, %ebx
	sarl	$31, %ebx
	shrl	$1, %ebx		# C
	xorl	%ebx, %ebp		# t
	jmp	.Lnext
.Lzero:
	xorl	%ebx, %ebx
	xorl	%ebp, %ebp
	jmp	.Lnext
