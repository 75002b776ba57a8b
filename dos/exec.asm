; The EXEC that starts the command interpreter for the listing and the
; pause.
;
; DOS 2 returns from EXEC (INT 21h 4B00h) with every register lost but
; CS:IP, the stack included, so the registers that matter are kept where
; the code segment can find them and put back before anything else runs.
;
; Built with: nasm -f as86 -o exec.o exec.asm

%include "cframe.inc"

        section .text

        global  _exec

saved_ss        dw      0
saved_sp        dw      0

; int exec(char *path, unsigned *block): runs the program at path (in the
; data segment) with the EXEC parameter block at block (also there), and
; waits for it to end. Returns 1 when DOS could not start it, else 0.
; Keeps SS:SP, BP, SI, DI, DS and ES whatever DOS does to them; the
; program's memory must already have been made small enough for the
; child to load. Returns AX; destroys BX, CX, DX.
%define arg_path        [bp+4]
%define arg_block       [bp+6]
_exec:
        c_entry si, di, ds, es
        mov     dx, arg_path
        mov     bx, arg_block
        push    ds
        pop     es
        mov     [cs:saved_ss], ss
        mov     [cs:saved_sp], sp
        mov     ax, 4B00h
        int     21h
        cli                     ; none of these moves the carry
        mov     ss, [cs:saved_ss]
        mov     sp, [cs:saved_sp]
        sti
        mov     ax, 0
        adc     ax, 0
        c_exit  si, di, ds, es
