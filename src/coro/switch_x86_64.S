// Stack switching for coroutine.cpp (System V x86-64).
//
// A saved context is a stack pointer; above it lie, from low to high:
// MXCSR (4 bytes) and the x87 control word (2 bytes, then 2 spare), the six
// callee-saved registers r15, r14, r13, r12, rbx, rbp, and the return
// address. Every function here pushes its side in that layout before it
// switches and pops the other side's, so the frame description of the pops
// holds on either stack. MXCSR and the x87 control word are kept because the
// calling convention preserves them: a body that changes the rounding mode
// leaves its caller's alone, and finds its own again when resumed. (MXCSR is
// kept whole, its status flags included.)
//
// Control-flow enforcement: every entry begins with endbr64 (a no-op on
// processors without IBT), and the note at the end marks this object as
// IBT-ready. It does not claim shadow-stack support: a body's return
// addresses are copied off the stack and back at every switch, which a
// shadow stack cannot follow, so a program linked with this object is never
// marked for shadow stacks, whatever its other objects say.

    .text

// void coro_enter(Coroutine* co, void** caller_sp, uint8_t** stack_base, uint64_t gap,
//                 CoroBody trampoline)
// Saves the caller's context in *caller_sp, sets *stack_base to the address
// gap bytes below its own stack pointer (rounded down to 16), and calls
// trampoline(co) on the stack that starts there. Measured from here, the
// gap lies below every frame of the caller, whatever was inlined into it.
// The trampoline never returns here: it ends with a suspension that resumes
// *caller_sp.
    .globl coro_enter
    .type coro_enter, @function
coro_enter:
    .cfi_startproc
    endbr64
    pushq %rbp
    .cfi_adjust_cfa_offset 8
    pushq %rbx
    .cfi_adjust_cfa_offset 8
    pushq %r12
    .cfi_adjust_cfa_offset 8
    pushq %r13
    .cfi_adjust_cfa_offset 8
    pushq %r14
    .cfi_adjust_cfa_offset 8
    pushq %r15
    .cfi_adjust_cfa_offset 8
    subq $8, %rsp
    .cfi_adjust_cfa_offset 8
    stmxcsr (%rsp)
    fnstcw 4(%rsp)
    movq %rsp, (%rsi)
    movq %rsp, %rax
    subq %rcx, %rax
    andq $-16, %rax
    movq %rax, (%rdx)
    movq %rax, %rsp
    .cfi_undefined rip
    xorl %ebp, %ebp
    callq *%r8
    ud2
    .cfi_endproc
    .size coro_enter, .-coro_enter

// void coro_suspend(Coroutine* co, void** coro_sp, void** caller_sp, void (*save)(Coroutine*))
// Saves the body's context in *coro_sp, lets save(co) copy the live segment
// (it runs below the saved context), then resumes *caller_sp.
    .globl coro_suspend
    .type coro_suspend, @function
coro_suspend:
    .cfi_startproc
    endbr64
    pushq %rbp
    .cfi_adjust_cfa_offset 8
    pushq %rbx
    .cfi_adjust_cfa_offset 8
    pushq %r12
    .cfi_adjust_cfa_offset 8
    pushq %r13
    .cfi_adjust_cfa_offset 8
    pushq %r14
    .cfi_adjust_cfa_offset 8
    pushq %r15
    .cfi_adjust_cfa_offset 8
    subq $8, %rsp
    .cfi_adjust_cfa_offset 8
    stmxcsr (%rsp)
    fnstcw 4(%rsp)
    movq %rsp, (%rsi)
    movq %rdx, %rbx
    callq *%rcx
    movq (%rbx), %rsp
    ldmxcsr (%rsp)
    fldcw 4(%rsp)
    addq $8, %rsp
    .cfi_adjust_cfa_offset -8
    popq %r15
    .cfi_adjust_cfa_offset -8
    popq %r14
    .cfi_adjust_cfa_offset -8
    popq %r13
    .cfi_adjust_cfa_offset -8
    popq %r12
    .cfi_adjust_cfa_offset -8
    popq %rbx
    .cfi_adjust_cfa_offset -8
    popq %rbp
    .cfi_adjust_cfa_offset -8
    retq
    .cfi_endproc
    .size coro_suspend, .-coro_suspend

// void coro_resume(void** caller_sp, void* coro_sp)
// Saves the caller's context in *caller_sp and continues the body at coro_sp.
    .globl coro_resume
    .type coro_resume, @function
coro_resume:
    .cfi_startproc
    endbr64
    pushq %rbp
    .cfi_adjust_cfa_offset 8
    pushq %rbx
    .cfi_adjust_cfa_offset 8
    pushq %r12
    .cfi_adjust_cfa_offset 8
    pushq %r13
    .cfi_adjust_cfa_offset 8
    pushq %r14
    .cfi_adjust_cfa_offset 8
    pushq %r15
    .cfi_adjust_cfa_offset 8
    subq $8, %rsp
    .cfi_adjust_cfa_offset 8
    stmxcsr (%rsp)
    fnstcw 4(%rsp)
    movq %rsp, (%rdi)
    movq %rsi, %rsp
    ldmxcsr (%rsp)
    fldcw 4(%rsp)
    addq $8, %rsp
    .cfi_adjust_cfa_offset -8
    popq %r15
    .cfi_adjust_cfa_offset -8
    popq %r14
    .cfi_adjust_cfa_offset -8
    popq %r13
    .cfi_adjust_cfa_offset -8
    popq %r12
    .cfi_adjust_cfa_offset -8
    popq %rbx
    .cfi_adjust_cfa_offset -8
    popq %rbp
    .cfi_adjust_cfa_offset -8
    retq
    .cfi_endproc
    .size coro_resume, .-coro_resume

// void* coro_stack_pointer(void): the caller's stack pointer (just above the
// return address of this call).
    .globl coro_stack_pointer
    .type coro_stack_pointer, @function
coro_stack_pointer:
    .cfi_startproc
    endbr64
    leaq 8(%rsp), %rax
    retq
    .cfi_endproc
    .size coro_stack_pointer, .-coro_stack_pointer

    .section .note.GNU-stack,"",@progbits

// NT_GNU_PROPERTY_TYPE_0, GNU_PROPERTY_X86_FEATURE_1_AND = IBT only.
    .section .note.gnu.property,"a"
    .p2align 3
    .long 4           // name size ("GNU\0")
    .long 16          // descriptor size
    .long 5           // NT_GNU_PROPERTY_TYPE_0
    .asciz "GNU"
    .long 0xc0000002  // GNU_PROPERTY_X86_FEATURE_1_AND
    .long 4           // its data size
    .long 1           // GNU_PROPERTY_X86_FEATURE_1_IBT; SHSTK (2) left out
    .p2align 3
