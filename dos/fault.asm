; FAULT.COM L N: a resident test helper that makes DOS misbehave as a
; real PC or an old DOS does, where DOSBox cannot be made to. Each copy
; loaded does one thing (letter L); several may be loaded at once. The
; byte-counted modes hook INT 21h for handles 5 and up, the files a program
; opens itself, so the console and redirected standard input and output
; are left alone, and act on the call that crosses N bytes moved.
;
; W: writes (AH=40h) go through until N bytes are used up; the write that
; crosses the limit writes only what fits, and every later one writes
; nothing and returns AX=0 with the carry clear, just as DOS does on a full
; disk. A write of no bytes, which truncates the file, always goes through.
; R: reads (AH=3Fh) likewise, but once N bytes are used up a read fails
; with the carry set and AX=1Eh (read fault).
; E: the write that crosses N bytes, and every later one, meets a critical
; error (write-protected disk): INT 24h is raised as DOS raises it, and its
; answer is taken as DOS takes it: Ignore returns as if all was written,
; Fail returns the carry set and AX=53h, Retry tries once more and then
; fails, Abort ends the program (INT 21h 4C00h, as DOS does).
; B: the same for reads, but as a bad sector N bytes into what is read: a
; read that crosses N bytes meets the critical error, and reads that stay
; before it (smaller ones, from where the failed one began) go through.
; C: Ctrl-C is pressed during the write that crosses N bytes: INT 23h is
; raised once, as DOS raises it; when the handler returns, the write goes
; on, and when it returns with RETF and the carry set, the program ends.
; V: INT 21h 30h says DOS 2.11.
; X: EXEC (4B00h) returns as DOS 2 does, with every register but CS:IP
; lost: SS:SP on a stack of the helper's, the rest filled with junk, only
; the carry as DOS left it.
; M: takes memory and stays resident so that N bytes (rounded down to
; paragraphs) are left free for the next program; no hook.
;
; Built with: nasm -f bin -o FAULT.COM fault.asm

        org     100h

start:  jmp     install

old21   dd      0
left    dd      0               ; bytes that may still be moved
func    db      40h             ; the function counted: 40h or 3Fh
mode    db      'W'
tries   db      0
ret_ip  dw      0
ret_cs  dw      0
ret_fl  dw      0
dos_fl  dw      0

handler:
        cmp     byte [cs:mode], 'V'
        je      .version
        cmp     byte [cs:mode], 'X'
        je      .exec
        cmp     ah, [cs:func]
        jne     .chain
        cmp     bx, 5
        jb      .chain
        jcxz    .chain
        cmp     word [cs:left+2], 0
        jne     .whole
        cmp     [cs:left], cx
        jae     .whole
        cmp     byte [cs:mode], 'C'
        je      .break
        cmp     byte [cs:mode], 'E'
        je      .critical
        cmp     byte [cs:mode], 'B'
        je      .critical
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

.break: ; Once only: the count is put out of reach.
        mov     word [cs:left+2], 0FFFFh
        int     23h
        jmp     far [cs:old21]

.critical:
        cmp     byte [cs:mode], 'B'
        je      .bad_spot
        mov     word [cs:left], 0
.bad_spot:
        mov     byte [cs:tries], 0
.again: push    ax
        push    bx
        push    cx
        push    dx
        push    si
        push    di
        push    bp
        push    ds
        push    es
        mov     ah, 39h         ; a disk; Fail, Retry and Ignore allowed; write
        mov     di, 0           ; write-protected
        cmp     byte [cs:mode], 'E'
        je      .raise
        mov     ah, 38h         ; the same, read
        mov     di, 0Bh         ; read fault
.raise: mov     al, 2           ; drive C:
        int     24h
        mov     [cs:dos_fl], ax
        pop     es
        pop     ds
        pop     bp
        pop     di
        pop     si
        pop     dx
        pop     cx
        pop     bx
        pop     ax
        cmp     byte [cs:dos_fl], 0
        je      .ignore
        cmp     byte [cs:dos_fl], 2
        je      .abort
        cmp     byte [cs:dos_fl], 1
        jne     .failed
        inc     byte [cs:tries]
        cmp     byte [cs:tries], 2
        jb      .again
.failed:
        mov     ax, 53h
        stc
        retf    2
.ignore:
        mov     ax, cx
        clc
        retf    2
.abort: mov     ax, 4C00h
        jmp     far [cs:old21]

.version:
        cmp     ah, 30h
        jne     .chain
        mov     ax, 0B02h
        xor     bx, bx
        xor     cx, cx
        iret

.exec:  cmp     ax, 4B00h
        jne     .chain
        pushf
        call    far [cs:old21]
        pushf
        pop     word [cs:dos_fl]
        pop     word [cs:ret_ip]
        pop     word [cs:ret_cs]
        pop     word [cs:ret_fl]
        cli
        mov     ax, cs
        mov     ss, ax
        mov     sp, stack_top
        sti
        mov     ax, [cs:ret_fl]
        and     ax, 0FFFEh
        mov     bx, [cs:dos_fl]
        and     bx, 1
        or      ax, bx
        push    ax
        push    word [cs:ret_cs]
        push    word [cs:ret_ip]
        mov     ax, 0DEADh
        mov     bx, ax
        mov     cx, ax
        mov     dx, ax
        mov     si, ax
        mov     di, ax
        mov     bp, ax
        mov     ds, ax
        mov     es, ax
        iret

        times   64 dw 0
stack_top:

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
        mov     [mode], bl
        cmp     bl, 'R'
        je      .read
        cmp     bl, 'B'
        jne     .write
.read:  mov     byte [func], 3Fh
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
        cmp     byte [mode], 'M'
        je      take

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

; M: this program's block is the largest there was; it keeps all of it but
; N bytes and the header of the block that is left free.
take:   mov     cl, 4
.shift: shr     dx, 1
        rcr     ax, 1
        dec     cl
        jnz     .shift          ; ax = N in paragraphs (N < 1 MB)
        mov     bx, cs
        dec     bx
        mov     es, bx
        mov     dx, [es:3]      ; this block's paragraphs
        sub     dx, ax
        jb      .least
        sub     dx, 1
        jb      .least
        cmp     dx, (install - start + 100h + 15) / 16
        jae     .keep
.least: mov     dx, (install - start + 100h + 15) / 16
.keep:  mov     ax, 3100h
        int     21h
