/* The DOS edition's calls to DOS (INT 21h) and nothing else: reads and
 * writes by handle, opening, closing, seeking and cutting files, the free
 * room on a drive, and blocks of DOS's memory. */
#include "vocout.h"

/* INT 21h 3Fh or 40h: up to len bytes between the handle and seg:off.
 * Returns how many DOS moved: 0 at the end of a read, or when the call
 * failed (then *failed is set). */
unsigned int move_bytes(unsigned int func, int handle, unsigned int seg, unsigned int off,
                        unsigned int len, int *failed)
{
    struct DosRegs r;

    r.ax = func << 8;
    r.bx = (unsigned int)handle;
    r.cx = len;
    r.dx = off;
    r.ds = seg;
    r.es = data_seg();
    if (dos_call(&r)) {
        *failed = 1;
        return 0;
    }
    return r.ax;
}

/* A write is judged by the count DOS took. */
unsigned int put_bytes(int handle, unsigned int seg, unsigned int off, unsigned int len)
{
    int failed;

    failed = 0;
    return move_bytes(DOS_WRITE, handle, seg, off, len, &failed);
}

int open_file(char *name, unsigned int mode)
{
    struct DosRegs r;

    r.ax = 0x3d00 | mode;
    r.dx = (unsigned int)name;
    r.ds = data_seg();
    r.es = data_seg();
    return dos_call(&r) ? NO_FILE : (int)r.ax;
}

/* INT 21h 3Ch: creates the file, or empties it when it exists. */
int create_file(char *name)
{
    struct DosRegs r;

    r.ax = 0x3c00;
    r.cx = OUT_MODE;
    r.dx = (unsigned int)name;
    r.ds = r.es = data_seg();
    return dos_call(&r) ? NO_FILE : (int)r.ax;
}

int close_file(int handle)
{
    struct DosRegs r;

    r.ax = 0x3e00;
    r.bx = (unsigned int)handle;
    r.ds = data_seg();
    r.es = data_seg();
    return !dos_call(&r);
}

/* Moves the file pointer of `handle` (INT 21h 42h, from the start when
 * `how` is 0, from the end when it is 2); returns the new position, or
 * NO_SIZE when DOS refused. */
static unsigned long move_to(int handle, unsigned int how, unsigned long pos)
{
    struct DosRegs r;

    r.ax = 0x4200 | how;
    r.bx = (unsigned int)handle;
    r.cx = (unsigned int)(pos >> 16);
    r.dx = (unsigned int)(pos & 0xffff);
    r.ds = data_seg();
    r.es = data_seg();
    if (dos_call(&r))
        return NO_SIZE;
    return ((unsigned long)r.dx << 16) | r.ax;
}

/* The size of the file open on `handle`, from DOS itself; the file
 * pointer is left at the end. */
unsigned long file_size(int handle)
{
    return move_to(handle, 2, 0L);
}

int seek_to(int handle, unsigned long pos)
{
    return move_to(handle, 0, pos) == pos;
}

/* DOS ends a file where a write of no bytes is made; not every DOS does
 * (DOSBox's disk images ignore it), so the length is asked afterwards. */
int cut_file(int handle, unsigned long size)
{
    if (!seek_to(handle, size))
        return 0;
    (void)put_bytes(handle, data_seg(), 0, 0);
    return file_size(handle) == size;
}

/* INT 21h 48h: a block of `paras` paragraphs; returns its segment, or 0
 * with the largest block DOS has in *largest (0 when the call failed for
 * another reason than the room). */
unsigned int take_memory(unsigned int paras, unsigned int *largest)
{
    struct DosRegs r;

    r.ax = 0x4800;
    r.bx = paras;
    r.ds = r.es = data_seg();
    if (!dos_call(&r))
        return r.ax;
    *largest = r.ax == 8 ? r.bx : 0;
    return 0;
}

/* INT 21h 49h: gives back a block that take_memory() took. */
void give_memory(unsigned int seg)
{
    struct DosRegs r;

    r.ax = 0x4900;
    r.ds = data_seg();
    r.es = seg;
    (void)dos_call(&r);
}

/* INT 21h 36h on the current drive: the bytes of a cluster there and the
 * free clusters; false where DOS does not know (an invalid drive, or a
 * network drive that gives no figure). */
int drive_room(unsigned long *cluster_len, unsigned int *clusters)
{
    struct DosRegs r;

    r.ax = 0x3600;
    r.dx = 0;
    r.ds = r.es = data_seg();
    (void)dos_call(&r);
    if (r.ax == 0xffff || r.ax == 0 || r.cx == 0)
        return 0;
    *cluster_len = (unsigned long)r.ax * r.cx;
    *clusters = r.bx;
    return 1;
}
