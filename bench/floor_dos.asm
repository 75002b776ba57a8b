; FLOORDOS.COM N: the DOS floor, the least any DOS program must do for
; vocout's run: read glossa.dat in 60 KB INT 21h calls, write N bytes (the
; size of the vocout.csv that the list gives) to vocout.csv from the same
; buffer, then have the command interpreter (COMSPEC) list the file and
; pause, as vocout does. It converts nothing; the bytes it writes are
; whatever it read. Not the native floor program (bench/floor.c).
;
; Built with: nasm -f bin -o FLOORDOS.COM floor_dos.asm

        org     100h

CHUNK   equ     61440

start:  mov     sp, stack_top
        mov     bx, 1000h       ; keep 64 KiB, give the rest to the interpreter
        mov     ah, 4Ah
        int     21h
        ; N, in decimal, from the command tail into left
        mov     si, 81h
        xor     ax, ax
        xor     dx, dx
.blank: cmp     byte [si], ' '
        jne     .digit
        inc     si
        jmp     .blank
.digit: mov     bl, [si]
        sub     bl, '0'
        cmp     bl, 9
        ja      .parsed
        xor     bh, bh
        push    bx
        mov     cx, dx
        mov     bx, 10
        mul     bx
        push    ax
        push    dx
        mov     ax, cx
        mul     bx
        pop     dx
        add     dx, ax
        pop     ax
        pop     bx
        add     ax, bx
        adc     dx, 0
        inc     si
        jmp     .digit
.parsed:
        mov     [left], ax
        mov     [left+2], dx

        mov     dx, in_name
        mov     ax, 3D00h
        int     21h
        jc      .listing
        mov     [in_h], ax
        mov     dx, out_name
        xor     cx, cx
        mov     ah, 3Ch
        int     21h
        jc      .listing
        mov     [out_h], ax
.read:  mov     bx, [in_h]
        mov     cx, CHUNK
        mov     dx, buf
        mov     ah, 3Fh
        int     21h
        jc      .rest
        or      ax, ax
        jz      .rest
        call    put
        jmp     .read
.rest:  ; what the lines need beyond what was read
        mov     ax, CHUNK
        call    put
        cmp     word [left], 0
        jne     .rest
        cmp     word [left+2], 0
        jne     .rest
        mov     bx, [out_h]
        mov     ah, 3Eh
        int     21h
        mov     bx, [in_h]
        mov     ah, 3Eh
        int     21h

.listing:
        call    comspec
        mov     word [block+2], list_tail
        call    shell
        mov     word [block+2], pause_tail
        call    shell
        mov     ax, 4C00h
        int     21h

; put: writes min(AX, left) bytes of buf to the output; left goes down.
put:    cmp     word [left+2], 0
        jne     .all
        cmp     ax, [left]
        jbe     .all
        mov     ax, [left]
.all:   mov     cx, ax
        sub     [left], ax
        sbb     word [left+2], 0
        jcxz    .none
        mov     bx, [out_h]
        mov     dx, buf
        mov     ah, 40h
        int     21h
.none:  ret

; comspec: copies the value of COMSPEC from the environment to path.
comspec:
        push    ds
        mov     es, [2Ch]
        xor     di, di
.var:   cmp     byte [es:di], 0
        je      .none
        mov     si, key
        mov     cx, key_len
        push    di
        repe    cmpsb
        je      .found
        pop     di
.skip:  inc     di
        cmp     byte [es:di-1], 0
        jne     .skip
        jmp     .var
.found: pop     ax
        push    es
        pop     ds
        mov     si, di
        push    cs
        pop     es
        mov     di, path
.copy:  lodsb
        stosb
        or      al, al
        jnz     .copy
.none:  pop     ds
        push    cs
        pop     es
        ret

; shell: EXEC of path with the parameter block. DOSBox's EXEC keeps the
; registers; the stack is put back all the same.
shell:  mov     [block+4], cs
        mov     [block+8], cs
        mov     [block+12], cs
        mov     [save_sp], sp
        mov     dx, path
        mov     bx, block
        mov     ax, 4B00h
        int     21h
        mov     ax, cs
        cli
        mov     ss, ax
        mov     sp, [cs:save_sp]
        sti
        mov     ds, ax
        mov     es, ax
        ret

in_name         db      "glossa.dat", 0
out_name        db      "vocout.csv", 0
key             db      "COMSPEC="
key_len         equ     $ - key
list_tail       db      19, " /C type vocout.csv", 13
pause_tail      db      9, " /C PAUSE", 13
block           dw      0, 0, 0, 5Ch, 0, 6Ch, 0
left            dd      0
in_h            dw      0
out_h           dw      0
save_sp         dw      0
path            times 80 db 0
                times 256 db 0
stack_top:
buf:
