; KEYS.COM: a test helper that writes the keys waiting in the BIOS keyboard
; buffer to standard output, each as its ASCII byte, in their order, and
; takes them out; ends with ERRORLEVEL 0. It shows which keys a program
; left for the next one.
;
; Built with: nasm -f bin -o KEYS.COM keys.asm

        org     100h

.next:  mov     ah, 1           ; a key waiting?
        int     16h
        jz      .done
        xor     ah, ah          ; take it: AL its ASCII byte
        int     16h
        mov     dl, al
        mov     ah, 2           ; and write it
        int     21h
        jmp     .next
.done:  mov     ax, 4C00h
        int     21h
