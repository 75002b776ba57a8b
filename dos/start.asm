; The DOS edition's start, its calls to DOS, and its handlers for Ctrl-C
; and critical errors.
;
; The library's own start keeps a whole 64 KiB data segment whatever the
; program needs and never checks that DOS gave it that much, so a machine
; with little memory free got a program writing past its own block. This
; start keeps only code, data and a stack of STACK_BYTES, and gives the
; rest back to DOS, for the command interpreter that lists the file.
;
; Built with: nasm -f as86 -o start.o start.asm (linked by ld86 with the
; C code; bcc's C puts "_" before every name).
;
; The C code calls these with bcc's convention: arguments pushed from the
; last, the caller takes them off; AX is the result; BP, SI, DI, DS, ES and
; SS are kept.

; The deepest the program's stack goes, measured under DOSBox with a build
; that reports the untouched part of a painted stack (bcc
; -DVOCOUT_STACK_REPORT): 132 bytes for a whole run with its listing and
; pause, 150 when writes meet critical errors. The rest is room for the
; machine's interrupts and its resident programs, which run on whatever
; stack is current: 512 bytes leaves them more than twice what the
; program itself was seen to use.
STACK_BYTES     equ     512
PAINT           equ     0A5h

%include "cframe.inc"

        section .text

        global  ___cstartup
        global  _dos_call
        global  _far_byte
        global  _psp_seg
        global  _data_seg
        global  _catch_dos
        global  _uncatch_dos
        global  _stop_asked
        global  _stack_unused
        extern  _main
        extern  __segoff
        extern  __edata
        extern  __end

; The program's block once the start has run, from its PSP up:
;
;   CS:0000          +----------------------------------+
;                    | PSP, 256 bytes                   |
;   CS:0100          +----------------------------------+
;                    | code                             |
;   DS:0000          +----------------------------------+  DS = ES = SS
;                    | data with its values             |    = CS + __segoff
;   DS:__edata       +----------------------------------+
;                    | data without, zeroed here        |
;   DS:__end         +----------------------------------+
;                    | stack, STACK_BYTES, painted      |
;   DS:__end+STACK_BYTES +------------------------------+  SP at the start
;                    (the rest given back to DOS, 4Ah)
;
; The conversion's own block of DOS memory is drawn in dosio.c.

; ___cstartup: entered from the jump at 100h with CS = DS = ES = SS = the
; PSP, as DOS starts a .COM file. Needs the block DOS gave to hold the code,
; data and stack (from the PSP's word at 2, the first paragraph past the
; block); when it does not, writes "not enough memory" to standard output
; and ends with ERRORLEVEL 1 before anything is opened. Otherwise shrinks
; the block to that size (INT 21h 4Ah), sets DS = ES = SS to the data,
; zeroes the uninitialised data, paints the stack, calls main() and ends
; with its result as the ERRORLEVEL (INT 21h 4Ch). DOS 1 has no handles
; and no 4Ch: the program ends there at once, as the library's start did.
___cstartup:
        mov     ah, 30h
        int     21h
        cmp     al, 2
        jae     .dos2
        int     20h
.dos2:  ; Fail (AL=3 from a critical-error handler) came with DOS 3.10.
        cmp     al, 3
        ja      .fail
        jb      .keep
        cmp     ah, 10
        jb      .keep
.fail:  mov     byte [cs:can_fail], 1
.keep:  mov     bx, __end
        add     bx, STACK_BYTES + 15
        jc      .short
        mov     cl, 4
        shr     bx, cl
        add     bx, __segoff    ; paragraphs from the PSP
        mov     ax, [2]
        mov     dx, cs
        sub     ax, dx
        cmp     ax, bx
        jb      .short
        mov     ah, 4Ah         ; ES is the PSP
        int     21h
        jc      .short
        mov     ax, cs
        add     ax, __segoff
        cli
        mov     ss, ax
        mov     sp, __end + STACK_BYTES
        sti
        mov     ds, ax
        mov     es, ax
        cld
        mov     di, __edata
        mov     cx, __end
        sub     cx, di
        xor     al, al
        rep     stosb
        mov     di, __end
        mov     cx, STACK_BYTES - 16    ; what the call to main needs stays
        mov     al, PAINT
        rep     stosb
        call    _main
        mov     ah, 4Ch
        int     21h
.short: mov     dx, no_room
        mov     cx, no_room_len
        mov     bx, 1
        mov     ah, 40h
        int     21h
        mov     ax, 4C01h
        int     21h

no_room         db      "not enough memory", 13, 10
no_room_len     equ     $ - no_room

can_fail        db      0       ; DOS takes Fail from a critical-error handler
crit            db      0       ; a critical error came during the last call
stop            db      0       ; Ctrl-C or Ctrl-Break was pressed
caught          db      0       ; between catch_dos() and uncatch_dos()
old1b           dd      0
old23           dd      0
old24           dd      0

; int dos_call(struct DosRegs *r): INT 21h with AX, BX, CX, DX, SI, DI, DS
; and ES from *r (in that order, a word each), the registers DOS returns
; stored back. Returns 1 when the call failed: the carry set, or a
; critical error during it (then r->ax is 0: nothing is known to have been
; moved, since DOS 2 can only be told to ignore the error and go on).
; Returns AX; destroys BX, CX, DX.
%define arg_regs        [bp+4]
_dos_call:
        c_entry si, di, es
        mov     bx, arg_regs
        mov     ax, [bx]
        mov     cx, [bx+4]
        mov     dx, [bx+6]
        mov     si, [bx+8]
        mov     di, [bx+10]
        mov     es, [bx+14]
        push    word [bx+12]
        mov     bx, [bx+2]
        mov     byte [cs:crit], 0
        pop     ds
        int     21h
        push    ss              ; neither moves the carry
        pop     ds
        push    bx
        mov     bx, arg_regs
        mov     [bx], ax
        pop     word [bx+2]
        mov     [bx+4], cx
        mov     [bx+6], dx
        mov     [bx+8], si
        mov     [bx+10], di
        mov     [bx+14], es
        mov     ax, 0
        adc     ax, 0
        cmp     byte [cs:crit], 0
        je      .done
        mov     word [bx], 0
        mov     ax, 1
.done:  c_exit  si, di, es

; int far_byte(unsigned seg, unsigned off): the byte at seg:off.
; Returns AX (AH 0); destroys BX.
%define arg_seg         [bp+4]
%define arg_off         [bp+6]
_far_byte:
        c_entry es
        mov     es, arg_seg
        mov     bx, arg_off
        mov     al, [es:bx]
        xor     ah, ah
        c_exit  es

; unsigned psp_seg(void): the program's PSP, which is also its code.
; Returns AX; destroys nothing else.
_psp_seg:
        mov     ax, cs
        ret

; unsigned data_seg(void): the segment of the program's data and stack.
; Returns AX; destroys nothing else.
_data_seg:
        mov     ax, ds
        ret

; void catch_dos(void): from now on Ctrl-C (INT 23h) and Ctrl-Break (INT 1Bh,
; which the BIOS calls for it) only mark that they were pressed, for
; stop_asked(), and a critical error (INT 24h) fails the call that met it
; (Fail on DOS 3.10 and later, Ignore before, the call marked failed by
; dos_call) instead of asking Abort, Retry, Ignore.
; void uncatch_dos(void): the handlers as before catch_dos(). DOS puts
; back INT 23h and 24h when a program ends, but not INT 1Bh, so this must
; run before the program ends or starts another one.
; Both return nothing; destroy AX, BX, DX.
_catch_dos:
        push    es
        mov     ax, 351Bh
        int     21h
        mov     [cs:old1b], bx
        mov     [cs:old1b+2], es
        mov     ax, 3523h
        int     21h
        mov     [cs:old23], bx
        mov     [cs:old23+2], es
        mov     ax, 3524h
        int     21h
        mov     [cs:old24], bx
        mov     [cs:old24+2], es
        pop     es
        push    ds
        push    cs
        pop     ds
        mov     dx, on_ctrl_break
        mov     ax, 251Bh
        int     21h
        mov     dx, on_break
        mov     ax, 2523h
        int     21h
        mov     dx, on_critical
        mov     ax, 2524h
        int     21h
        pop     ds
        mov     byte [cs:caught], 1
        ret

_uncatch_dos:
        mov     byte [cs:caught], 0
        push    ds
        lds     dx, [cs:old1b]
        mov     ax, 251Bh
        int     21h
        lds     dx, [cs:old23]
        mov     ax, 2523h
        int     21h
        lds     dx, [cs:old24]
        mov     ax, 2524h
        int     21h
        pop     ds
        ret

; int stop_asked(void): 1 once Ctrl-C or Ctrl-Break was pressed while
; caught. A DOS that looks at the keyboard only in console calls (DOSBox
; does so whatever BREAK says) raises no INT 23h while the program reads
; and writes files, so while caught the BIOS keyboard buffer is looked
; through too, from its head to its tail: the first Ctrl-C (AL = 03h) or
; the 0000h that the BIOS leaves for Ctrl-Break is taken out and counts;
; the keys before and after it stay, in their order, for whoever reads the
; keyboard next (a key typed ahead would otherwise hide the Ctrl-C behind
; it). The buffer's bounds are the BIOS's own words at 0040:0080 and
; 0040:0082, which buffer extenders move; the scan and the change run with
; interrupts off, so that the keyboard interrupt never sees half of it.
; Returns AX; destroys BX, DX (flags as they were).
_stop_asked:
        cmp     byte [cs:caught], 0
        je      .ret
        push    ds
        push    si
        push    di
        mov     ax, 40h
        mov     ds, ax
        pushf
        cli
        mov     bx, [80h]               ; the buffer's first slot
        mov     dx, [82h]               ; and the end of its last
        cmp     bx, dx
        jb      .scan_from_head
        mov     bx, 1Eh                 ; a BIOS that does not say: its own
        mov     dx, 3Eh
.scan_from_head:
        mov     si, [1Ah]
.scan:  cmp     si, [1Ch]
        je      .done                   ; the tail: no stop key waiting
        mov     ax, [si]
        cmp     al, 3
        je      .take
        test    ax, ax
        jz      .take
        add     si, 2
        cmp     si, dx
        jb      .scan
        mov     si, bx
        jmp     .scan
.take:  mov     di, si                  ; each later key one slot back
.shift: mov     si, di
        add     si, 2
        cmp     si, dx
        jb      .moved
        mov     si, bx
.moved: cmp     si, [1Ch]
        je      .cut
        mov     ax, [si]
        mov     [di], ax
        mov     di, si
        jmp     .shift
.cut:   mov     [1Ch], di               ; the tail one slot back
        mov     byte [cs:stop], 1
.done:  popf
        pop     di
        pop     si
        pop     ds
.ret:   mov     al, [cs:stop]
        xor     ah, ah
        ret

; unsigned stack_unused(void): the bytes at the bottom of the stack that
; nothing has written since the start. Returns AX; destroys CX.
_stack_unused:
        push    di
        mov     di, __end
        mov     cx, STACK_BYTES - 16
        mov     al, PAINT
        repe    scasb
        mov     ax, di
        sub     ax, __end + 1
        pop     di
        ret

; INT 1Bh: the BIOS calls it from the keyboard interrupt for Ctrl-Break;
; DOS's own would have DOS raise INT 23h later, in some console call.
on_ctrl_break:
        mov     byte [cs:stop], 1
        iret

; INT 23h: DOS calls it when Ctrl-C is seen; returning with IRET goes on
; with the call it interrupted.
on_break:
        mov     byte [cs:stop], 1
        iret

; INT 24h: may not call DOS beyond its console functions; AL = 3 fails the
; call, AL = 0 ignores the error.
on_critical:
        mov     byte [cs:crit], 1
        mov     al, 3
        cmp     byte [cs:can_fail], 0
        jne     .ret
        xor     al, al
.ret:   iret
