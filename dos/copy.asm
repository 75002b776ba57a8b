; A copy between segments, for the C line builder (line.c): linked only
; into VOCOUTC.COM, which has it.
;
; Built with: nasm -f as86 -o copy.o copy.asm

%include "cframe.inc"

        section .text

        global  _far_copy

; void far_copy(unsigned dseg, unsigned doff, unsigned sseg, unsigned soff,
;               unsigned len): len bytes from sseg:soff to dseg:doff, the
; two not overlapping. Returns nothing; destroys CX.
%define arg_dseg        [bp+4]
%define arg_doff        [bp+6]
%define arg_sseg        [bp+8]
%define arg_soff        [bp+10]
%define arg_len         [bp+12]
_far_copy:
        c_entry si, di, ds, es
        mov     es, arg_dseg
        mov     di, arg_doff
        mov     si, arg_soff
        mov     cx, arg_len
        mov     ds, arg_sseg
        cld
        shr     cx, 1
        rep     movsw
        adc     cx, cx
        rep     movsb
        c_exit  si, di, ds, es
