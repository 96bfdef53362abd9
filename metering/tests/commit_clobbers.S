// vumo_commit_clobbers(): calls __commit_tls with every general register but
// rsp and r11 and every xmm register holding a known pattern, and returns a
// mask of those that came back changed: bit i for the i-th general register
// of the list below, bit 32 + i for xmm i. Metered code calls the commit with
// the preserve_all convention and keeps values live across it, so the mask
// must be 0. Written in assembly: no compiler would let a test fill them all.
        .text
        .p2align 4
        .globl  vumo_commit_clobbers
        .type   vumo_commit_clobbers,@function
vumo_commit_clobbers:
        pushq   %rbx
        pushq   %rbp
        pushq   %r12
        pushq   %r13
        pushq   %r14
        pushq   %r15
        subq    $8, %rsp
        movabsq $0x8101010101010101, %rax
        movabsq $0x8202020202020202, %rbx
        movabsq $0x8303030303030303, %rcx
        movabsq $0x8404040404040404, %rdx
        movabsq $0x8505050505050505, %rsi
        movabsq $0x8606060606060606, %rdi
        movabsq $0x8707070707070707, %rbp
        movabsq $0x8808080808080808, %r8
        movabsq $0x8909090909090909, %r9
        movabsq $0x8a0a0a0a0a0a0a0a, %r10
        movabsq $0x8b0b0b0b0b0b0b0b, %r12
        movabsq $0x8c0c0c0c0c0c0c0c, %r13
        movabsq $0x8d0d0d0d0d0d0d0d, %r14
        movabsq $0x8e0e0e0e0e0e0e0e, %r15
        movabsq $0xa121212121212121, %r11
        movq    %r11, %xmm0
        punpcklqdq %xmm0, %xmm0
        movabsq $0xa222222222222222, %r11
        movq    %r11, %xmm1
        punpcklqdq %xmm1, %xmm1
        movabsq $0xa323232323232323, %r11
        movq    %r11, %xmm2
        punpcklqdq %xmm2, %xmm2
        movabsq $0xa424242424242424, %r11
        movq    %r11, %xmm3
        punpcklqdq %xmm3, %xmm3
        movabsq $0xa525252525252525, %r11
        movq    %r11, %xmm4
        punpcklqdq %xmm4, %xmm4
        movabsq $0xa626262626262626, %r11
        movq    %r11, %xmm5
        punpcklqdq %xmm5, %xmm5
        movabsq $0xa727272727272727, %r11
        movq    %r11, %xmm6
        punpcklqdq %xmm6, %xmm6
        movabsq $0xa828282828282828, %r11
        movq    %r11, %xmm7
        punpcklqdq %xmm7, %xmm7
        movabsq $0xa929292929292929, %r11
        movq    %r11, %xmm8
        punpcklqdq %xmm8, %xmm8
        movabsq $0xaa2a2a2a2a2a2a2a, %r11
        movq    %r11, %xmm9
        punpcklqdq %xmm9, %xmm9
        movabsq $0xab2b2b2b2b2b2b2b, %r11
        movq    %r11, %xmm10
        punpcklqdq %xmm10, %xmm10
        movabsq $0xac2c2c2c2c2c2c2c, %r11
        movq    %r11, %xmm11
        punpcklqdq %xmm11, %xmm11
        movabsq $0xad2d2d2d2d2d2d2d, %r11
        movq    %r11, %xmm12
        punpcklqdq %xmm12, %xmm12
        movabsq $0xae2e2e2e2e2e2e2e, %r11
        movq    %r11, %xmm13
        punpcklqdq %xmm13, %xmm13
        movabsq $0xaf2f2f2f2f2f2f2f, %r11
        movq    %r11, %xmm14
        punpcklqdq %xmm14, %xmm14
        movabsq $0xb030303030303030, %r11
        movq    %r11, %xmm15
        punpcklqdq %xmm15, %xmm15
        call    __commit_tls
        movq    $0, (%rsp)
        movabsq $0x8101010101010101, %r11
        cmpq    %r11, %rax
        je      1f
        btsq    $0, (%rsp)
1:
        movabsq $0x8202020202020202, %r11
        cmpq    %r11, %rbx
        je      1f
        btsq    $1, (%rsp)
1:
        movabsq $0x8303030303030303, %r11
        cmpq    %r11, %rcx
        je      1f
        btsq    $2, (%rsp)
1:
        movabsq $0x8404040404040404, %r11
        cmpq    %r11, %rdx
        je      1f
        btsq    $3, (%rsp)
1:
        movabsq $0x8505050505050505, %r11
        cmpq    %r11, %rsi
        je      1f
        btsq    $4, (%rsp)
1:
        movabsq $0x8606060606060606, %r11
        cmpq    %r11, %rdi
        je      1f
        btsq    $5, (%rsp)
1:
        movabsq $0x8707070707070707, %r11
        cmpq    %r11, %rbp
        je      1f
        btsq    $6, (%rsp)
1:
        movabsq $0x8808080808080808, %r11
        cmpq    %r11, %r8
        je      1f
        btsq    $7, (%rsp)
1:
        movabsq $0x8909090909090909, %r11
        cmpq    %r11, %r9
        je      1f
        btsq    $8, (%rsp)
1:
        movabsq $0x8a0a0a0a0a0a0a0a, %r11
        cmpq    %r11, %r10
        je      1f
        btsq    $9, (%rsp)
1:
        movabsq $0x8b0b0b0b0b0b0b0b, %r11
        cmpq    %r11, %r12
        je      1f
        btsq    $10, (%rsp)
1:
        movabsq $0x8c0c0c0c0c0c0c0c, %r11
        cmpq    %r11, %r13
        je      1f
        btsq    $11, (%rsp)
1:
        movabsq $0x8d0d0d0d0d0d0d0d, %r11
        cmpq    %r11, %r14
        je      1f
        btsq    $12, (%rsp)
1:
        movabsq $0x8e0e0e0e0e0e0e0e, %r11
        cmpq    %r11, %r15
        je      1f
        btsq    $13, (%rsp)
1:
        movq    %xmm0, %rax
        movabsq $0xa121212121212121, %r11
        cmpq    %r11, %rax
        je      1f
        btsq    $32, (%rsp)
1:
        pshufd  $0xee, %xmm0, %xmm0
        movq    %xmm0, %rax
        movabsq $0xa121212121212121, %r11
        cmpq    %r11, %rax
        je      1f
        btsq    $32, (%rsp)
1:
        movq    %xmm1, %rax
        movabsq $0xa222222222222222, %r11
        cmpq    %r11, %rax
        je      1f
        btsq    $33, (%rsp)
1:
        pshufd  $0xee, %xmm1, %xmm1
        movq    %xmm1, %rax
        movabsq $0xa222222222222222, %r11
        cmpq    %r11, %rax
        je      1f
        btsq    $33, (%rsp)
1:
        movq    %xmm2, %rax
        movabsq $0xa323232323232323, %r11
        cmpq    %r11, %rax
        je      1f
        btsq    $34, (%rsp)
1:
        pshufd  $0xee, %xmm2, %xmm2
        movq    %xmm2, %rax
        movabsq $0xa323232323232323, %r11
        cmpq    %r11, %rax
        je      1f
        btsq    $34, (%rsp)
1:
        movq    %xmm3, %rax
        movabsq $0xa424242424242424, %r11
        cmpq    %r11, %rax
        je      1f
        btsq    $35, (%rsp)
1:
        pshufd  $0xee, %xmm3, %xmm3
        movq    %xmm3, %rax
        movabsq $0xa424242424242424, %r11
        cmpq    %r11, %rax
        je      1f
        btsq    $35, (%rsp)
1:
        movq    %xmm4, %rax
        movabsq $0xa525252525252525, %r11
        cmpq    %r11, %rax
        je      1f
        btsq    $36, (%rsp)
1:
        pshufd  $0xee, %xmm4, %xmm4
        movq    %xmm4, %rax
        movabsq $0xa525252525252525, %r11
        cmpq    %r11, %rax
        je      1f
        btsq    $36, (%rsp)
1:
        movq    %xmm5, %rax
        movabsq $0xa626262626262626, %r11
        cmpq    %r11, %rax
        je      1f
        btsq    $37, (%rsp)
1:
        pshufd  $0xee, %xmm5, %xmm5
        movq    %xmm5, %rax
        movabsq $0xa626262626262626, %r11
        cmpq    %r11, %rax
        je      1f
        btsq    $37, (%rsp)
1:
        movq    %xmm6, %rax
        movabsq $0xa727272727272727, %r11
        cmpq    %r11, %rax
        je      1f
        btsq    $38, (%rsp)
1:
        pshufd  $0xee, %xmm6, %xmm6
        movq    %xmm6, %rax
        movabsq $0xa727272727272727, %r11
        cmpq    %r11, %rax
        je      1f
        btsq    $38, (%rsp)
1:
        movq    %xmm7, %rax
        movabsq $0xa828282828282828, %r11
        cmpq    %r11, %rax
        je      1f
        btsq    $39, (%rsp)
1:
        pshufd  $0xee, %xmm7, %xmm7
        movq    %xmm7, %rax
        movabsq $0xa828282828282828, %r11
        cmpq    %r11, %rax
        je      1f
        btsq    $39, (%rsp)
1:
        movq    %xmm8, %rax
        movabsq $0xa929292929292929, %r11
        cmpq    %r11, %rax
        je      1f
        btsq    $40, (%rsp)
1:
        pshufd  $0xee, %xmm8, %xmm8
        movq    %xmm8, %rax
        movabsq $0xa929292929292929, %r11
        cmpq    %r11, %rax
        je      1f
        btsq    $40, (%rsp)
1:
        movq    %xmm9, %rax
        movabsq $0xaa2a2a2a2a2a2a2a, %r11
        cmpq    %r11, %rax
        je      1f
        btsq    $41, (%rsp)
1:
        pshufd  $0xee, %xmm9, %xmm9
        movq    %xmm9, %rax
        movabsq $0xaa2a2a2a2a2a2a2a, %r11
        cmpq    %r11, %rax
        je      1f
        btsq    $41, (%rsp)
1:
        movq    %xmm10, %rax
        movabsq $0xab2b2b2b2b2b2b2b, %r11
        cmpq    %r11, %rax
        je      1f
        btsq    $42, (%rsp)
1:
        pshufd  $0xee, %xmm10, %xmm10
        movq    %xmm10, %rax
        movabsq $0xab2b2b2b2b2b2b2b, %r11
        cmpq    %r11, %rax
        je      1f
        btsq    $42, (%rsp)
1:
        movq    %xmm11, %rax
        movabsq $0xac2c2c2c2c2c2c2c, %r11
        cmpq    %r11, %rax
        je      1f
        btsq    $43, (%rsp)
1:
        pshufd  $0xee, %xmm11, %xmm11
        movq    %xmm11, %rax
        movabsq $0xac2c2c2c2c2c2c2c, %r11
        cmpq    %r11, %rax
        je      1f
        btsq    $43, (%rsp)
1:
        movq    %xmm12, %rax
        movabsq $0xad2d2d2d2d2d2d2d, %r11
        cmpq    %r11, %rax
        je      1f
        btsq    $44, (%rsp)
1:
        pshufd  $0xee, %xmm12, %xmm12
        movq    %xmm12, %rax
        movabsq $0xad2d2d2d2d2d2d2d, %r11
        cmpq    %r11, %rax
        je      1f
        btsq    $44, (%rsp)
1:
        movq    %xmm13, %rax
        movabsq $0xae2e2e2e2e2e2e2e, %r11
        cmpq    %r11, %rax
        je      1f
        btsq    $45, (%rsp)
1:
        pshufd  $0xee, %xmm13, %xmm13
        movq    %xmm13, %rax
        movabsq $0xae2e2e2e2e2e2e2e, %r11
        cmpq    %r11, %rax
        je      1f
        btsq    $45, (%rsp)
1:
        movq    %xmm14, %rax
        movabsq $0xaf2f2f2f2f2f2f2f, %r11
        cmpq    %r11, %rax
        je      1f
        btsq    $46, (%rsp)
1:
        pshufd  $0xee, %xmm14, %xmm14
        movq    %xmm14, %rax
        movabsq $0xaf2f2f2f2f2f2f2f, %r11
        cmpq    %r11, %rax
        je      1f
        btsq    $46, (%rsp)
1:
        movq    %xmm15, %rax
        movabsq $0xb030303030303030, %r11
        cmpq    %r11, %rax
        je      1f
        btsq    $47, (%rsp)
1:
        pshufd  $0xee, %xmm15, %xmm15
        movq    %xmm15, %rax
        movabsq $0xb030303030303030, %r11
        cmpq    %r11, %rax
        je      1f
        btsq    $47, (%rsp)
1:
        movq    (%rsp), %rax
        addq    $8, %rsp
        popq    %r15
        popq    %r14
        popq    %r13
        popq    %r12
        popq    %rbp
        popq    %rbx
        ret
        .size   vumo_commit_clobbers, .-vumo_commit_clobbers

        .section .note.GNU-stack,"",@progbits
