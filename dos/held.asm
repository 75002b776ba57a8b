; HELD.COM: a stand-in command interpreter for the tests. Started by a
; program through COMSPEC, it writes "held N" and CR LF to standard
; output, N the bytes of the memory block of the program that started it
; (its parent, whose PSP is the word at 16h of its own; a block starts one
; paragraph below its PSP, with its size in paragraphs at offset 3 of that
; header), and ends with ERRORLEVEL 0. The command tail is not looked at.
;
; Built with: nasm -f bin -o HELD.COM held.asm

        org     100h

        mov     ax, [16h]
        dec     ax
        mov     es, ax
        mov     ax, [es:3]
        mov     cx, 16
        mul     cx              ; dx:ax = the block's bytes
        mov     di, digits_end
        mov     bx, 10
.digit: ; dx:ax /= 10, the remainder as the next digit from the right
        mov     cx, ax
        mov     ax, dx
        xor     dx, dx
        div     bx
        xchg    ax, cx
        div     bx
        add     dl, '0'
        dec     di
        mov     [di], dl
        mov     dx, cx
        or      cx, ax
        jnz     .digit
        push    cs
        pop     es
        mov     si, di
        mov     di, text_end
        mov     cx, digits_end
        sub     cx, si
        rep     movsb
        mov     word [di], 0A0Dh
        add     di, 2
        mov     cx, di
        mov     dx, text
        sub     cx, dx
        mov     bx, 1
        mov     ah, 40h
        int     21h
        mov     ax, 4C00h
        int     21h

digits  times   8 db 0
digits_end:
text    db      "held "
text_end:
