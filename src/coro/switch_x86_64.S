// Stack switching for coroutine.cpp (System V x86-64).
// Each side keeps the callee-saved registers on its own stack above the
// saved stack pointer, so a saved pointer is a complete resume point.
// MXCSR and the x87 control word are not switched: nothing here changes them.
// After a switch the same six registers lie above the new stack pointer, so
// the frame description of the pops holds on either stack.

    .text

// void coro_enter(Coroutine* co, void** caller_sp, void* stack_top, CoroBody trampoline)
// Saves the caller's context in *caller_sp and calls trampoline(co) on the
// stack that starts at stack_top (16-byte aligned). The trampoline never
// returns here: it ends with a suspension that resumes *caller_sp.
    .globl coro_enter
    .type coro_enter, @function
coro_enter:
    .cfi_startproc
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
    movq %rsp, (%rsi)
    movq %rdx, %rsp
    .cfi_undefined rip
    xorl %ebp, %ebp
    callq *%rcx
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
    movq %rsp, (%rsi)
    movq %rdx, %rbx
    subq $8, %rsp
    .cfi_adjust_cfa_offset 8
    callq *%rcx
    movq (%rbx), %rsp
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
    movq %rsp, (%rdi)
    movq %rsi, %rsp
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

    .section .note.GNU-stack,"",@progbits
