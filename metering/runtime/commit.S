// __commit_tls: moves the calling thread's pending fuel and signature into the
// shared budget and signature. Every metered function calls it before each
// return, so it is written by hand, for x86-64, to cost what its two locked
// operations cost and little more:
//
//  * It preserves every register but r11 and the flags (the pass calls it with
//    the preserve_all convention), so callers keep their return value and
//    everything else live across it without saving a register of their own.
//  * The fuel is charged right here, one locked subtract; __check_fuel is
//    called only when that overdraws the budget.
//  * The pending fuel is reached as the thread pointer plus an offset read
//    from the GOT (initial-exec), or through a TLS descriptor when the build
//    asks for those (VUMO_METERING_TLS_DESCRIPTORS); a descriptor call
//    clobbers only rax, which is saved here anyway. The pending signature is
//    the next word of the runtime's pending block (at
//    VUMO_METERING_PENDING_SIGNATURE_OFFSET, 8; runtime.cpp defines the
//    two in that order, in assembly), so the one offset reaches both.
//
// Order and rules: fuel first, then the signature, so that the signature an
// exhausted budget prints does not yet hold this commit's constants. Pending
// fuel below 1 charges nothing and tests nothing; a pending signature of 0 is
// not XORed. Each counter that was moved is cleared.

#ifndef VUMO_METERING_TLS_DESCRIPTORS
#error "VUMO_METERING_TLS_DESCRIPTORS must be set by the build"
#endif

// r11 = the offset of thread-local `symbol` from the thread pointer. May
// clobber rax.
#if VUMO_METERING_TLS_DESCRIPTORS
#define TLS_OFFSET_TO_R11(symbol)             \
  leaq symbol@tlsdesc(%rip), %rax;            \
  call *symbol@tlscall(%rax);                 \
  movq %rax, %r11
#else
#define TLS_OFFSET_TO_R11(symbol) movq symbol@gottpoff(%rip), %r11
#endif

        .text
        .p2align 4
        .globl  __commit_tls
        .hidden __commit_tls
        .type   __commit_tls,@function
__commit_tls:
        .cfi_startproc
        pushq   %rax
        .cfi_adjust_cfa_offset 8
        TLS_OFFSET_TO_R11(__thread_local_fuel_used)
        movq    %fs:(%r11), %rax
        testq   %rax, %rax
        jle     .Lsignature
        lock subq %rax, g_fuel_remaining(%rip)
        js      .Loverdrawn
.Lcharged:
        movq    $0, %fs:(%r11)
.Lsignature:
        movq    %fs:8(%r11), %rax
        testq   %rax, %rax
        je      .Ldone
        lock xorq %rax, g_runtime_signature(%rip)
        movq    $0, %fs:8(%r11)
.Ldone:
        popq    %rax
        .cfi_adjust_cfa_offset -8
        ret

        // The charge overdrew the budget: __check_fuel(0) ends the process
        // with the signature committed so far. It comes back only if the host
        // raised the budget meanwhile; then the commit goes on as charged.
        // It is an ordinary C function, so everything it may clobber is saved
        // (the general registers and xmm0-15; the frame keeps rsp 16-aligned
        // at the call).
.Loverdrawn:
        .cfi_adjust_cfa_offset 8
        pushq   %rcx
        .cfi_adjust_cfa_offset 8
        pushq   %rdx
        .cfi_adjust_cfa_offset 8
        pushq   %rsi
        .cfi_adjust_cfa_offset 8
        pushq   %rdi
        .cfi_adjust_cfa_offset 8
        pushq   %r8
        .cfi_adjust_cfa_offset 8
        pushq   %r9
        .cfi_adjust_cfa_offset 8
        pushq   %r10
        .cfi_adjust_cfa_offset 8
        subq    $264, %rsp
        .cfi_adjust_cfa_offset 264
        movdqu  %xmm0, 0(%rsp)
        movdqu  %xmm1, 16(%rsp)
        movdqu  %xmm2, 32(%rsp)
        movdqu  %xmm3, 48(%rsp)
        movdqu  %xmm4, 64(%rsp)
        movdqu  %xmm5, 80(%rsp)
        movdqu  %xmm6, 96(%rsp)
        movdqu  %xmm7, 112(%rsp)
        movdqu  %xmm8, 128(%rsp)
        movdqu  %xmm9, 144(%rsp)
        movdqu  %xmm10, 160(%rsp)
        movdqu  %xmm11, 176(%rsp)
        movdqu  %xmm12, 192(%rsp)
        movdqu  %xmm13, 208(%rsp)
        movdqu  %xmm14, 224(%rsp)
        movdqu  %xmm15, 240(%rsp)
        xorl    %edi, %edi
        call    __check_fuel
        movdqu  0(%rsp), %xmm0
        movdqu  16(%rsp), %xmm1
        movdqu  32(%rsp), %xmm2
        movdqu  48(%rsp), %xmm3
        movdqu  64(%rsp), %xmm4
        movdqu  80(%rsp), %xmm5
        movdqu  96(%rsp), %xmm6
        movdqu  112(%rsp), %xmm7
        movdqu  128(%rsp), %xmm8
        movdqu  144(%rsp), %xmm9
        movdqu  160(%rsp), %xmm10
        movdqu  176(%rsp), %xmm11
        movdqu  192(%rsp), %xmm12
        movdqu  208(%rsp), %xmm13
        movdqu  224(%rsp), %xmm14
        movdqu  240(%rsp), %xmm15
        addq    $264, %rsp
        .cfi_adjust_cfa_offset -264
        popq    %r10
        .cfi_adjust_cfa_offset -8
        popq    %r9
        .cfi_adjust_cfa_offset -8
        popq    %r8
        .cfi_adjust_cfa_offset -8
        popq    %rdi
        .cfi_adjust_cfa_offset -8
        popq    %rsi
        .cfi_adjust_cfa_offset -8
        popq    %rdx
        .cfi_adjust_cfa_offset -8
        popq    %rcx
        .cfi_adjust_cfa_offset -8
        TLS_OFFSET_TO_R11(__thread_local_fuel_used)
        jmp     .Lcharged
        .cfi_endproc
        .size   __commit_tls, .-__commit_tls

        .section .note.GNU-stack,"",@progbits
