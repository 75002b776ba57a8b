/* The DOS edition's line builder in C, beside line.asm: the same lines,
 * record by record through memchr and memcpy. The shipped VOCOUT.COM
 * takes line.asm's, which an 8086 runs faster; VOCOUTC.COM takes this
 * one, and the tests run both. */
#include <string.h>

#include "vocout.h"

/* Copies a field's text, up to its first NUL or the end of the field, and
 * the comma after it. */
static char *put_text(char *dst, char *field, unsigned int width)
{
    char *nul;
    unsigned int len;

    nul = (char *)memchr(field, 0, width);
    len = nul ? (unsigned int)(nul - field) : width;
    memcpy(dst, field, len);
    dst[len] = ',';
    return dst + len + 1;
}

/* Writes the line for one record to `line` and returns its length. */
static unsigned int put_line(ImiDataRec *rec, char *line)
{
    char *p;

    p = line;
    p = put_text(p, rec->LAST, LAST_LEN);
    p = put_text(p, rec->GO, GO_LEN);
    p = put_text(p, rec->YOMI, YOMI_LEN);
    p = put_text(p, rec->IMI, IMI_LEN);
    *p++ = '\r';
    *p++ = '\n';
    return (unsigned int)(p - line);
}

/* The lines of up to n records at inseg:inoff, one after another from
 * outseg:outoff, with the offset in outseg where line i ends at
 * endseg:endoff + 2 * i; a line is begun only at an offset no greater than
 * limit. Returns the records done: what line.asm does, record by record
 * through put_line(). */
unsigned int put_block(unsigned int inseg, unsigned int inoff, unsigned int n, unsigned int outseg,
                       unsigned int outoff, unsigned int endseg, unsigned int endoff,
                       unsigned int limit)
{
    static ImiDataRec rec;
    static char line[CSV_LINE_MAX];
    unsigned int i;

    for (i = 0; i < n && outoff <= limit; ++i) {
        unsigned int len;

        far_copy(data_seg(), (unsigned int)&rec, inseg, inoff + i * REC_LEN, REC_LEN);
        len = put_line(&rec, line);
        far_copy(outseg, outoff, data_seg(), (unsigned int)line, len);
        outoff += len;
        far_copy(endseg, endoff + 2 * i, data_seg(), (unsigned int)&outoff, 2);
    }
    return i;
}
