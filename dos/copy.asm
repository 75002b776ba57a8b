; A copy between segments, for the C line builder (line.c): linked only
; into VOCOUTC.COM, which has it.
;
; Built with: nasm -f as86 -o copy.o copy.asm

        section .text

        global  _far_copy

; void far_copy(unsigned dseg, unsigned doff, unsigned sseg, unsigned soff,
;               unsigned len): len bytes from sseg:soff to dseg:doff, the
; two not overlapping.
; Stack arguments, above the caller's BP and the return address.
%define arg_dseg        [bp+4]
%define arg_doff        [bp+6]
%define arg_sseg        [bp+8]
%define arg_soff        [bp+10]
%define arg_len         [bp+12]
_far_copy:
        push    bp
        mov     bp, sp
        push    si
        push    di
        push    ds
        push    es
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
        pop     es
        pop     ds
        pop     di
        pop     si
        pop     bp
        ret
