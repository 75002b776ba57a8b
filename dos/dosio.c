/* The DOS edition's calls to DOS: reads and writes by handle, opening,
 * closing, seeking and cutting files, the free room on the drive, and the
 * block of DOS's memory that the conversion takes while it runs. */
#include "vocout.h"

ImiDataRec Rec1[MIN_RECS];
char Line1[MIN_RECS * CSV_LINE_MAX];
unsigned int LineEnd[MIN_RECS];
unsigned int InSeg, InOff, OutSeg, OutOff, EndSeg, EndOff;
unsigned int BlockRecs, OutCap, PendMax;
unsigned int OutLen, Pending;
static unsigned int BigSeg; /* the block taken from DOS, 0 for none */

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
 * 0xffffffff when DOS refused. */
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
        return 0xffffffffUL;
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
    (void)put_bytes(handle, data_seg(), (unsigned int)Line1, 0);
    return file_size(handle) == size;
}

/* The records of a block go to a block of DOS's memory when it has room
 * for more than MIN_RECS of them, so that each call to DOS moves much:
 * an emulator charges a call by its bytes up to a time slice, and a real
 * disk reads whole tracks. */
static void small_room(void)
{
    InSeg = OutSeg = EndSeg = data_seg();
    InOff = (unsigned int)Rec1;
    OutOff = (unsigned int)Line1;
    EndOff = (unsigned int)LineEnd;
    BlockRecs = MIN_RECS;
    OutCap = sizeof Line1;
    PendMax = MIN_RECS;
}

/* The block take_room() asks DOS for, when DOS has it (BIG_PARAS
 * paragraphs, about 131 KB); with less, the same three parts share what
 * there is:
 *
 *   BigSeg:0 = InSeg:InOff  +-------------------------------+
 *                           | records read: BIG_RECS x 307  |
 *   OutSeg:0                +-------------------------------+
 *                           | lines gathered: OUT_CAP bytes |
 *   EndSeg:0                +-------------------------------+
 *                           | line ends: PEND_MAX words     |
 *                           +-------------------------------+
 *
 * Each part starts on a paragraph of its own, so that a segment and an
 * offset of 0 address it whole. */
void take_room(void)
{
    struct DosRegs r;
    unsigned int nrec;
    unsigned long out_bytes;

    small_room();
    nrec = BIG_RECS;
    out_bytes = OUT_CAP;
    r.ax = 0x4800;
    r.bx = BIG_PARAS;
    r.ds = r.es = data_seg();
    if (dos_call(&r)) {
        /* Less than that: the largest block DOS has, shared alike between
         * the records and their lines. */
        if (r.ax != 8 || r.bx <= END_PARAS + 2)
            return;
        out_bytes = (unsigned long)(r.bx - END_PARAS - 2) * 16;
        nrec = (unsigned int)(out_bytes / (REC_LEN + CSV_LINE_MAX));
        if (nrec <= MIN_RECS)
            return;
        if (nrec > BIG_RECS)
            nrec = BIG_RECS;
        out_bytes -= (unsigned long)nrec * REC_LEN;
        if (out_bytes > OUT_CAP)
            out_bytes = OUT_CAP;
        r.ax = 0x4800;
        if (dos_call(&r))
            return;
    }
    BigSeg = r.ax;
    InSeg = BigSeg;
    InOff = 0;
    OutSeg = BigSeg + PARAS((unsigned long)nrec * REC_LEN);
    OutOff = 0;
    EndSeg = OutSeg + PARAS(out_bytes);
    EndOff = 0;
    BlockRecs = nrec;
    OutCap = (unsigned int)out_bytes;
    PendMax = PEND_MAX;
}

void give_room(void)
{
    struct DosRegs r;

    if (BigSeg == 0)
        return;
    r.ax = 0x4900;
    r.ds = data_seg();
    r.es = BigSeg;
    (void)dos_call(&r);
    BigSeg = 0;
    small_room();
}

/* The room on the drive of the output, as DOS last told it (INT 21h 36h),
 * less what was written since, and the size of a cluster there. DOS may
 * count the free clusters in the FAT for the answer, which is slow on a
 * real PC, and DOSBox gives a fixed figure for a directory of the host, so
 * it is asked at the start and again only when the room known would not
 * hold the next block: a block is never refused on an old figure. */
unsigned long Room;
unsigned long ClusterLen;
int RoomKnown;

/* Asks DOS for the room on the current drive: the free clusters, and what
 * is left of the last cluster of the `written` bytes of the output. */
void ask_room(unsigned long written)
{
    struct DosRegs r;
    unsigned long clusters;

    r.ax = 0x3600;
    r.dx = 0;
    r.ds = r.es = data_seg();
    (void)dos_call(&r);
    RoomKnown = r.ax != 0xffff && r.ax != 0 && r.cx != 0;
    if (!RoomKnown)
        return;
    ClusterLen = (unsigned long)r.ax * r.cx;
    clusters = r.bx;
    Room = clusters > 0xffffffffUL / ClusterLen ? 0xffffffffUL : clusters * ClusterLen;
    if (written % ClusterLen != 0 && Room < 0xffffffffUL - ClusterLen)
        Room += ClusterLen - written % ClusterLen;
}
