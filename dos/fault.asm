; FAULT.COM W N / FAULT.COM R N: a resident test helper that makes DOS
; fail as a full disk or a bad sector does, after N more bytes. It hooks
; INT 21h for handles 5 and up, the files a program opens itself, so the
; console and redirected standard input and output are left alone.
;
; W: writes (AH=40h) go through until N bytes are used up; the write that
; crosses the limit writes only what fits, and every later one writes
; nothing and returns AX=0 with the carry clear, just as DOS does on a full
; disk. A write of no bytes, which truncates the file, always goes through.
; R: reads (AH=3Fh) likewise, but once N bytes are used up a read fails
; with the carry set and AX=1Eh (read fault).
;
; Built with: nasm -f bin -o FAULT.COM fault.asm

        org     100h

start:  jmp     install

old21   dd      0
left    dd      0               ; bytes that may still be moved
func    db      40h             ; the function that fails: 40h or 3Fh

handler:
        cmp     ah, [cs:func]
        jne     .chain
        cmp     bx, 5
        jb      .chain
        jcxz    .chain
        cmp     word [cs:left+2], 0
        jne     .whole
        cmp     [cs:left], cx
        jae     .whole
        ; Only part of this write fits, perhaps none of it.
        push    cx
        mov     cx, [cs:left]
        mov     word [cs:left], 0
        jcxz    .nothing
        pushf
        call    far [cs:old21]
        pop     cx
        retf    2               ; with the flags DOS returned
.nothing:
        pop     cx
        cmp     byte [cs:func], 3Fh
        je      .fault
        xor     ax, ax
        clc
        retf    2
.fault: mov     ax, 1Eh
        stc
        retf    2
.whole:
        sub     [cs:left], cx
        sbb     word [cs:left+2], 0
.chain:
        jmp     far [cs:old21]

resident_end:

; Reads the letter and N, in decimal, from the command tail.
install:
        mov     si, 81h
.blank: cmp     byte [si], ' '
        jne     .mode
        inc     si
        jmp     .blank
.mode:  mov     bl, [si]
        and     bl, 0DFh        ; either case
        cmp     bl, 'R'
        jne     .write
        mov     byte [func], 3Fh
.write: inc     si
        xor     ax, ax          ; dx:ax = N
        xor     dx, dx
.skip:  mov     bl, [si]
        cmp     bl, ' '
        jne     .digit
        inc     si
        jmp     .skip
.digit: mov     bl, [si]
        sub     bl, '0'
        cmp     bl, 9
        ja      .done
        ; dx:ax = dx:ax * 10 + bl
        push    bx
        mov     cx, dx
        mov     bx, 10
        mul     bx              ; dx:ax = ax * 10
        push    ax
        push    dx
        mov     ax, cx
        mul     bx              ; high word * 10
        pop     dx
        add     dx, ax
        pop     ax
        pop     bx
        xor     bh, bh
        add     ax, bx
        adc     dx, 0
        inc     si
        jmp     .digit
.done:  mov     [left], ax
        mov     [left+2], dx

        mov     ax, 3521h       ; the vector as it was
        int     21h
        mov     [old21], bx
        mov     [old21+2], es
        mov     ax, 2521h
        mov     dx, handler
        int     21h

        mov     dx, (resident_end - start + 100h + 15) / 16
        mov     ax, 3100h       ; stay resident
        int     21h
