# abi_call for x64: calls a routine the way a foreign host would and records
# what the routine left behind.  See abi_call.h for the record's layout.
#
# At the call instruction RSP is a multiple of 16, with 32 bytes of shadow
# space above it for the callee, filled with garbage, and 32 bytes of
# canary above that, which the callee must not write.  The arguments are in
# RCX, RDX, R8 and R9 as the record gives them, the upper half of a 32-bit
# argument included; the argument registers it does not use, RAX, R10, R11
# and XMM0 to XMM5 hold garbage; RBX, RBP, RDI, RSI, R12 to R15 and all 128
# bits of XMM6 to XMM15 hold sentinels; the x87 control word, its exception
# flags and MXCSR hold the requested values, and DF is clear.  Right after
# the return RAX, RSP, the flags, MXCSR, XINUSE when asked for (xgetbv 1),
# the callee-saved registers, XMM0, the canary and the whole x87 state
# (FNSAVE, which also empties the register stack) are stored; then the
# caller's own registers, control word and MXCSR are restored.
#
# The scratch words below make this not reentrant: one call at a time.

	.data
	.balign	16
sentinels:
	.quad	0x6666666666666666, 0xA6A6A6A6A6A6A6A6	# XMM6
	.quad	0x6767676767676767, 0xA7A7A7A7A7A7A7A7	# XMM7
	.quad	0x6868686868686868, 0xA8A8A8A8A8A8A8A8	# XMM8
	.quad	0x6969696969696969, 0xA9A9A9A9A9A9A9A9	# XMM9
	.quad	0x6A6A6A6A6A6A6A6A, 0xAAAAAAAAAAAAAAAA	# XMM10
	.quad	0x6B6B6B6B6B6B6B6B, 0xABABABABABABABAB	# XMM11
	.quad	0x6C6C6C6C6C6C6C6C, 0xACACACACACACACAC	# XMM12
	.quad	0x6D6D6D6D6D6D6D6D, 0xADADADADADADADAD	# XMM13
	.quad	0x6E6E6E6E6E6E6E6E, 0xAEAEAEAEAEAEAEAE	# XMM14
	.quad	0x6F6F6F6F6F6F6F6F, 0xAFAFAFAFAFAFAFAF	# XMM15
garbage:
	.quad	0xBADBADBADBADBAD0, 0xBADBADBADBADBAD1
saved_xmm:	.space	160
saved_gpr:	.space	64
saved_rsp:	.quad	0
record:		.quad	0
callee:		.quad	0
rsp_at_call:	.quad	0
rsp_after:	.quad	0
rax_after:	.quad	0
caller_fcw:	.long	0
caller_mxcsr:	.long	0
x87_env:	.space	28

	.set	CANARY, 0xCA11AB1ECA11AB1E
	.set	GARBAGE, 0x6A6A6A6A6A6A6A6A

	.text
	.globl	abi_call
	.def	abi_call;	.scl 2;	.type 32;	.endef
abi_call:
	movq	%rbx, saved_gpr+0(%rip)
	movq	%rbp, saved_gpr+8(%rip)
	movq	%rdi, saved_gpr+16(%rip)
	movq	%rsi, saved_gpr+24(%rip)
	movq	%r12, saved_gpr+32(%rip)
	movq	%r13, saved_gpr+40(%rip)
	movq	%r14, saved_gpr+48(%rip)
	movq	%r15, saved_gpr+56(%rip)
	movdqu	%xmm6, saved_xmm+0(%rip)
	movdqu	%xmm7, saved_xmm+16(%rip)
	movdqu	%xmm8, saved_xmm+32(%rip)
	movdqu	%xmm9, saved_xmm+48(%rip)
	movdqu	%xmm10, saved_xmm+64(%rip)
	movdqu	%xmm11, saved_xmm+80(%rip)
	movdqu	%xmm12, saved_xmm+96(%rip)
	movdqu	%xmm13, saved_xmm+112(%rip)
	movdqu	%xmm14, saved_xmm+128(%rip)
	movdqu	%xmm15, saved_xmm+144(%rip)
	movq	%rcx, record(%rip)
	movq	%rsp, saved_rsp(%rip)
	fnstcw	caller_fcw(%rip)
	stmxcsr	caller_mxcsr(%rip)
	movq	(%rcx), %rax
	movq	%rax, callee(%rip)

	leaq	-512(%rsp), %rax	# the callee's stack, well below ours
	andq	$-16, %rax
	movq	%rax, %rsp
	movabsq	$GARBAGE, %rax
	movq	%rax, 0(%rsp)		# the shadow space
	movq	%rax, 8(%rsp)
	movq	%rax, 16(%rsp)
	movq	%rax, 24(%rsp)
	movabsq	$CANARY, %rax
	movq	%rax, 32(%rsp)		# above it, the caller's own
	movq	%rax, 40(%rsp)
	movq	%rax, 48(%rsp)
	movq	%rax, 56(%rsp)
	movq	%rsp, rsp_at_call(%rip)

	movq	record(%rip), %r11
	ldmxcsr	32(%r11)
	fnclex				# no flag the caller left may trap once unmasked
	fldcw	28(%r11)
	fnstenv	x87_env(%rip)		# the flags asked for: no instruction loads the status word alone
	movl	452(%r11), %eax
	orw	%ax, x87_env+4(%rip)
	fldenv	x87_env(%rip)
	movabsq	$GARBAGE, %rcx
	movq	%rcx, %rdx
	movq	%rcx, %r8
	movq	%rcx, %r9
	movq	8(%r11), %r10		# argument words
	movq	16(%r11), %rax		# how many
	cmpq	$1, %rax
	jb	1f
	movq	0(%r10), %rcx
	cmpq	$2, %rax
	jb	1f
	movq	8(%r10), %rdx
	cmpq	$3, %rax
	jb	1f
	movq	16(%r10), %r8
	cmpq	$4, %rax
	jb	1f
	movq	24(%r10), %r9
1:
	movabsq	$0xB0B0B0B0B0B0B0B0, %rbx
	movabsq	$0xE0E0E0E0E0E0E0E0, %rbp
	movabsq	$0xD1D1D1D1D1D1D1D1, %rdi
	movabsq	$0x5151515151515151, %rsi
	movabsq	$0x1212121212121212, %r12
	movabsq	$0x1313131313131313, %r13
	movabsq	$0x1414141414141414, %r14
	movabsq	$0x1515151515151515, %r15
	movdqa	sentinels+0(%rip), %xmm6
	movdqa	sentinels+16(%rip), %xmm7
	movdqa	sentinels+32(%rip), %xmm8
	movdqa	sentinels+48(%rip), %xmm9
	movdqa	sentinels+64(%rip), %xmm10
	movdqa	sentinels+80(%rip), %xmm11
	movdqa	sentinels+96(%rip), %xmm12
	movdqa	sentinels+112(%rip), %xmm13
	movdqa	sentinels+128(%rip), %xmm14
	movdqa	sentinels+144(%rip), %xmm15
	movdqa	garbage(%rip), %xmm0
	movdqa	garbage(%rip), %xmm1
	movdqa	garbage(%rip), %xmm2
	movdqa	garbage(%rip), %xmm3
	movdqa	garbage(%rip), %xmm4
	movdqa	garbage(%rip), %xmm5
	movabsq	$GARBAGE, %rax
	movq	%rax, %r10
	movq	%rax, %r11
	cld
	call	*callee(%rip)
	.globl	abi_call_return		# where the call returns: a fault handler that unwinds resumes here
abi_call_return:
	movq	%rax, rax_after(%rip)
	movq	%rsp, rsp_after(%rip)
	movq	record(%rip), %rax
	cmpl	$0, 36(%rax)
	je	2f
	movl	$1, %ecx		# XINUSE: which register states are in use
	xgetbv
	movq	record(%rip), %rcx
	movl	%eax, 132(%rcx)
	movq	%rcx, %rax
2:
	movq	%rbx, 56(%rax)
	movq	%rbp, 64(%rax)
	movq	%rdi, 72(%rax)
	movq	%rsi, 80(%rax)
	movq	%r12, 88(%rax)
	movq	%r13, 96(%rax)
	movq	%r14, 104(%rax)
	movq	%r15, 112(%rax)
	pushfq
	popq	120(%rax)
	stmxcsr	128(%rax)
	movdqu	%xmm0, 136(%rax)
	movdqu	%xmm6, 152(%rax)
	movdqu	%xmm7, 168(%rax)
	movdqu	%xmm8, 184(%rax)
	movdqu	%xmm9, 200(%rax)
	movdqu	%xmm10, 216(%rax)
	movdqu	%xmm11, 232(%rax)
	movdqu	%xmm12, 248(%rax)
	movdqu	%xmm13, 264(%rax)
	movdqu	%xmm14, 280(%rax)
	movdqu	%xmm15, 296(%rax)
	movq	rsp_at_call(%rip), %rdx
	movq	32(%rdx), %rcx
	movq	%rcx, 312(%rax)
	movq	40(%rdx), %rcx
	movq	%rcx, 320(%rax)
	movq	48(%rdx), %rcx
	movq	%rcx, 328(%rax)
	movq	56(%rdx), %rcx
	movq	%rcx, 336(%rax)
	fnsave	344(%rax)		# no wait: a pending exception is recorded, not raised
	movq	rax_after(%rip), %rdx
	movq	%rdx, 48(%rax)
	movq	rsp_after(%rip), %rdx
	subq	rsp_at_call(%rip), %rdx
	movq	%rdx, 40(%rax)		# how far the callee moved RSP

	fldcw	caller_fcw(%rip)
	ldmxcsr	caller_mxcsr(%rip)
	movq	saved_rsp(%rip), %rsp
	movq	saved_gpr+0(%rip), %rbx
	movq	saved_gpr+8(%rip), %rbp
	movq	saved_gpr+16(%rip), %rdi
	movq	saved_gpr+24(%rip), %rsi
	movq	saved_gpr+32(%rip), %r12
	movq	saved_gpr+40(%rip), %r13
	movq	saved_gpr+48(%rip), %r14
	movq	saved_gpr+56(%rip), %r15
	movdqu	saved_xmm+0(%rip), %xmm6
	movdqu	saved_xmm+16(%rip), %xmm7
	movdqu	saved_xmm+32(%rip), %xmm8
	movdqu	saved_xmm+48(%rip), %xmm9
	movdqu	saved_xmm+64(%rip), %xmm10
	movdqu	saved_xmm+80(%rip), %xmm11
	movdqu	saved_xmm+96(%rip), %xmm12
	movdqu	saved_xmm+112(%rip), %xmm13
	movdqu	saved_xmm+128(%rip), %xmm14
	movdqu	saved_xmm+144(%rip), %xmm15
	ret
