; The DOS edition's hot loop: the lines of a block of records.
;
; On an 8086 the C builder's call chain (a memchr and a memcpy for each
; text) costs more than the bytes it moves; the string instructions find
; the NUL and copy the text in one go each. line.c keeps the C builder
; beside this one (in VOCOUTC.COM), and the tests run both.
;
; Built with: nasm -f as86 -o line.o line.asm

%include "cframe.inc"

        section .text

        global  _put_block

; The record's layout, as record.h in src/ names it (the tests compare the
; two).
LAST_OFF        equ     0
LAST_LEN        equ     8
GO_OFF          equ     8
GO_LEN          equ     21
YOMI_OFF        equ     29
YOMI_LEN        equ     21
IMI_OFF         equ     50
IMI_LEN         equ     255
CR_OFF          equ     305
CR_LEN          equ     2
REC_LEN         equ     307

total           dw      0       ; records asked for
left            dw      0       ; records still to do
ends            dw      0       ; where the next line's end is stored
end_seg         dw      0
in_seg          dw      0
limit           dw      0       ; no line is begun past this
text_end        dw      0, 0, 0, 0

; Where the text of the field at BX+%1 (%2 wide) ends: at its first NUL or
; at the field's end, stored in text_end+%3. ES is the records' segment,
; AL is 0; CX and DI are lost.
%macro FIND 3
        lea     di, [bx+%1]
        mov     cx, %2
        repne   scasb
        jne     %%full
        dec     di              ; the NUL itself is not copied
%%full: mov     [cs:text_end+%3], di
%endmacro

; Copies that text from DS to ES:DI, then the comma in AL; CX and SI are
; lost. %4 nonzero: a long text, moved a word at a time.
%macro COPY 4
        lea     si, [bx+%1]
        mov     cx, [cs:text_end+%3]
        sub     cx, si
%if %4
        shr     cx, 1
        rep     movsw
        adc     cx, cx
%endif
        rep     movsb
        stosb
%endmacro

; unsigned put_block(unsigned inseg, unsigned inoff, unsigned n,
;                    unsigned outseg, unsigned outoff,
;                    unsigned endseg, unsigned endoff, unsigned limit):
; the lines of up to n records at inseg:inoff, one after another from
; outseg:outoff, each the four texts of its record (tag, word, reading,
; meaning) with a comma after each, then CR LF: what put_line() in
; line.c makes of one record. The word at endseg:endoff + 2 * i is set
; to the offset in outseg where line i ends. A line is begun only at an
; offset no greater than limit, so that limit + 311 (the longest line)
; bounds the lines. Returns the records done. No block may cross the end
; of its segment. The ends of a record's four texts are found
; first and the texts copied after, so that the segment registers change
; twice a record, not eight times.
; Returns AX; destroys BX, CX, DX.
%define arg_inseg       [bp+4]
%define arg_inoff       [bp+6]
%define arg_n           [bp+8]
%define arg_outseg      [bp+10]
%define arg_outoff      [bp+12]
%define arg_endseg      [bp+14]
%define arg_endoff      [bp+16]
%define arg_limit       [bp+18]
_put_block:
        c_entry si, di, ds, es
        mov     ax, arg_n
        mov     [cs:left], ax
        mov     [cs:total], ax
        mov     ax, arg_limit
        mov     [cs:limit], ax
        mov     ax, arg_endseg
        mov     [cs:end_seg], ax
        mov     ax, arg_endoff
        mov     [cs:ends], ax
        mov     ax, arg_inseg
        mov     [cs:in_seg], ax
        mov     dx, arg_outseg
        mov     bx, arg_inoff
        mov     ds, ax
        mov     bp, arg_outoff
        cld
        cmp     word [cs:left], 0
        je      .done
.rec:   cmp     bp, [cs:limit]
        ja      .done
        mov     es, [cs:in_seg]
        xor     al, al
        FIND    LAST_OFF, LAST_LEN, 0
        FIND    GO_OFF, GO_LEN, 2
        FIND    YOMI_OFF, YOMI_LEN, 4
        FIND    IMI_OFF, IMI_LEN, 6
        mov     es, dx
        mov     di, bp
        mov     al, ','
        COPY    LAST_OFF, LAST_LEN, 0, 0
        COPY    GO_OFF, GO_LEN, 2, 0
        COPY    YOMI_OFF, YOMI_LEN, 4, 0
        COPY    IMI_OFF, IMI_LEN, 6, 1
        mov     ax, 0A0Dh
        stosw
        mov     bp, di
        mov     es, [cs:end_seg]
        mov     si, [cs:ends]
        mov     [es:si], di
        add     word [cs:ends], 2
        add     bx, REC_LEN
        dec     word [cs:left]
        jnz     .rec
.done:  mov     ax, [cs:total]
        sub     ax, [cs:left]
        c_exit  si, di, ds, es
