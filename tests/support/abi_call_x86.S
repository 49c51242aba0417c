# abi_call for 32-bit x86: calls a routine the way a foreign host would and
# records what the routine left behind.  See abi_call.h for the record's
# layout.
#
# The arguments are laid out so that ESP % 16 equals the requested value at
# the call instruction, the callee-saved registers hold sentinels, the x87
# control word, its exception flags and MXCSR hold the requested values,
# and DF is clear.  Right after the return the registers, flags, ESP,
# MXCSR, XINUSE when asked for (xgetbv 1) and the whole x87 state (FNSAVE,
# which also empties the register stack) are stored, and the caller's
# control word and MXCSR are restored.
#
# The scratch words below make this not reentrant: one call at a time.

	.data
	.balign 4
saved_esp:	.long 0
record:		.long 0
callee:		.long 0
esp_at_call:	.long 0
esp_after:	.long 0
eax_after:	.long 0
caller_fcw:	.long 0
caller_mxcsr:	.long 0
x87_env:	.space 28

	.text
	.globl	_abi_call
	.def	_abi_call;	.scl 2;	.type 32;	.endef
_abi_call:
	pushl	%ebp
	pushl	%ebx
	pushl	%esi
	pushl	%edi
	movl	20(%esp), %eax		# the record
	movl	%eax, record
	movl	%esp, saved_esp
	fnstcw	caller_fcw
	stmxcsr	caller_mxcsr
	movl	(%eax), %edx
	movl	%edx, callee

	movl	8(%eax), %ecx		# argument words
	leal	-256(%esp), %edx
	andl	$-16, %edx
	addl	12(%eax), %edx		# where ESP must stand at the call
	leal	(%edx,%ecx,4), %esp
	movl	4(%eax), %esi
1:	decl	%ecx			# push the last argument first
	js	2f
	pushl	(%esi,%ecx,4)
	jmp	1b
2:	movl	%esp, esp_at_call

	ldmxcsr	20(%eax)
	fnclex				# no flag the caller left may trap once unmasked
	fldcw	16(%eax)
	fnstenv	x87_env			# the flags asked for: no instruction loads the status word alone
	movl	176(%eax), %ecx
	orw	%cx, x87_env+4
	fldenv	x87_env
	movl	$0xB0B0B0B0, %ebx
	movl	$0x51515151, %esi
	movl	$0xD1D1D1D1, %edi
	movl	$0xE0E0E0E0, %ebp
	movl	$0xA0A0A0A0, %eax
	movl	$0xC0C0C0C0, %ecx
	movl	$0xDDDDDDDD, %edx
	cld
	call	*callee

	movl	%eax, eax_after
	movl	%esp, esp_after
	movl	record, %eax
	movl	%edx, 32(%eax)
	movl	%ebx, 36(%eax)
	movl	%esi, 40(%eax)
	movl	%edi, 44(%eax)
	movl	%ebp, 48(%eax)
	pushfl
	popl	52(%eax)
	stmxcsr	56(%eax)
	cmpl	$0, 168(%eax)
	je	3f
	movl	%eax, %esi
	movl	$1, %ecx		# XINUSE: which register states are in use
	xgetbv
	movl	%eax, 172(%esi)
	movl	%esi, %eax
3:
	fnsave	60(%eax)		# no wait: a pending exception is recorded, not raised
	movl	eax_after, %edx
	movl	%edx, 28(%eax)
	movl	esp_after, %edx
	subl	esp_at_call, %edx
	movl	%edx, 24(%eax)		# bytes the callee removed

	fldcw	caller_fcw
	ldmxcsr	caller_mxcsr
	movl	saved_esp, %esp
	popl	%edi
	popl	%esi
	popl	%ebx
	popl	%ebp
	ret
