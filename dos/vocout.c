/* vocout for DOS: turns the word list "glossa.dat" into "vocout.csv",
 * lists the result and waits for a key, through the command interpreter.
 *
 * C89 as Debian's dev86 takes it (bcc -ansi -Md makes a .COM file), with
 * its own start (start.asm) and no C library beyond the string functions:
 * every file is a DOS handle and every call is one of DOS 2.0's. Its
 * prototypes are dropped before compiling, so every argument is passed in
 * the type the callee takes; int and size_t are 16 bits, so counts and
 * sizes that grow with the file are unsigned long.
 */
#include <string.h>

/* The registers of an INT 21h call, in the order start.asm takes them;
 * none of the calls here uses SI and DI, but the layout holds them. */
struct DosRegs {
    unsigned int ax, bx, cx, dx;
    /* cppcheck-suppress unusedStructMember */
    unsigned int si;
    /* cppcheck-suppress unusedStructMember */
    unsigned int di;
    unsigned int ds, es;
};

extern int dos_call(struct DosRegs *r);
extern int far_byte(unsigned int seg, unsigned int off);
extern unsigned int psp_seg(void);
extern unsigned int data_seg(void);
extern void catch_dos(void);
extern void uncatch_dos(void);
extern int stop_asked(void);
extern unsigned int stack_unused(void);
extern int exec(char *path, unsigned int *block);
extern void far_copy(unsigned int dseg, unsigned int doff, unsigned int sseg, unsigned int soff,
                     unsigned int len);

/* The on-disk word record. Offsets and widths are named once here. */
#define LAST_OFF 0
#define LAST_LEN 8
#define GO_OFF (LAST_OFF + LAST_LEN)
#define GO_LEN 21
#define YOMI_OFF (GO_OFF + GO_LEN)
#define YOMI_LEN 21
#define IMI_OFF (YOMI_OFF + YOMI_LEN)
#define IMI_LEN 255
#define CR_OFF (IMI_OFF + IMI_LEN)
#define CR_LEN 2
#define REC_LEN 307

typedef struct {
    char LAST[LAST_LEN];
    char GO[GO_LEN];
    char YOMI[YOMI_LEN];
    char IMI[IMI_LEN];
    char CR[CR_LEN];
} ImiDataRec;

/* Checks made by the compiler: a negative array size does not compile. */
typedef char fields_fill_the_record[(LAST_LEN + GO_LEN + YOMI_LEN + IMI_LEN + CR_LEN == REC_LEN &&
                                     CR_OFF + CR_LEN == REC_LEN)
                                        ? 1
                                        : -1];
typedef char record_is_the_disk_image[sizeof(ImiDataRec) == REC_LEN ? 1 : -1];

/* The longest line: four texts that fill their whole fields, four commas
 * and CR LF. */
/* The longest line: four texts that fill their whole fields, four commas
 * and CR LF. */
#define LINE_MAX (LAST_LEN + GO_LEN + YOMI_LEN + IMI_LEN + 4 + 2)

/* Records are read up to BIG_RECS at a time into a block of DOS's own
 * memory when it has the room (given back before the command interpreter
 * starts): a segment for the records, one for their lines, gathered over
 * blocks until the segment is full, and the ends of up to PEND_MAX lines. When it has not, MIN_RECS at a time into the program's
 * own data, so that the least memory the program runs in stays small. */
#define BIG_RECS 210
#define MIN_RECS 4
#define PEND_MAX 2048
#define OUT_CAP 65520U
/* Paragraphs for n bytes; n is unsigned long, as a block's bytes pass
 * what a 16-bit int holds. */
#define PARAS(n) ((unsigned int)(((n) + 15) / 16))
#define END_PARAS PARAS(PEND_MAX * 2UL)
#define BIG_PARAS (PARAS((unsigned long)BIG_RECS * REC_LEN) + PARAS(OUT_CAP + 0UL) + END_PARAS)

#define IN_NAME "glossa.dat"
#define OUT_NAME "vocout.csv"
#define IN_MODE 0x00  /* INT 21h 3Dh: read only */
#define OUT_MODE 0x00 /* INT 21h 3Ch: a plain file, emptied when it exists */
#define NO_FILE (-1)

/* The command tails handed to the command interpreter: a length byte, the
 * text, and CR. */
#define LIST_TAIL "\023 /C type vocout.csv\015"
#define PAUSE_TAIL "\011 /C PAUSE\015"

#define MSG_OPEN "open err\n"
#define MSG_GET "get err\n"
#define MSG_READ "read err\n"
#define MSG_WRITE "write err\n"

int fp1 = NO_FILE;
int fp5 = NO_FILE;
ImiDataRec Rec1[MIN_RECS];

/* Lines are built here when DOS has no room to spare; LineEnd[i] is where
 * line i ends (a text may hold CR LF itself, so the ends cannot be found
 * again by looking). */
static char Line1[MIN_RECS * LINE_MAX];
static unsigned int LineEnd[MIN_RECS];

/* Where the records of a block are read to, where their lines are built
 * and where the lines' ends are kept: a segment and an offset each; how
 * many records a block holds, and how many bytes and lines of lines wait
 * to be written. An end is the offset in OutSeg where its line ends. */
static unsigned int InSeg, InOff, OutSeg, OutOff, EndSeg, EndOff;
static unsigned int BlockRecs, OutCap, PendMax;
static unsigned int OutLen, Pending;
static unsigned int BigSeg; /* the block taken from DOS, 0 for none */

/* What one conversion saw. */
struct ConvResult {
    unsigned long lines; /* whole records turned into lines */
    int read_err;        /* the input failed, not merely ended */
    int partial;         /* the input ended inside a record */
    int write_err;       /* a write to the output failed */
    unsigned long bytes; /* written to the output, whole lines only */
};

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
unsigned int put_line(ImiDataRec *rec, char *line)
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

#ifdef VOCOUT_C_BUILDER
/* The lines of up to n records at inseg:inoff, one after another from
 * outseg:outoff, with the offset in outseg where line i ends at
 * endseg:endoff + 2 * i; a line is begun only at an offset no greater than
 * limit. Returns the records done: what line.asm does, record by record
 * through put_line(). */
static unsigned int put_block(unsigned int inseg, unsigned int inoff, unsigned int n,
                              unsigned int outseg, unsigned int outoff, unsigned int endseg,
                              unsigned int endoff, unsigned int limit)
{
    static ImiDataRec rec;
    static char line[LINE_MAX];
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
#else
extern unsigned int put_block(unsigned int inseg, unsigned int inoff, unsigned int n,
                              unsigned int outseg, unsigned int outoff, unsigned int endseg,
                              unsigned int endoff, unsigned int limit);
#endif

static unsigned int min_of(unsigned int a, unsigned int b)
{
    return a < b ? a : b;
}

/* Where waiting line i ends, counted from the first waiting line. */
static unsigned int line_end(unsigned int i)
{
    return (unsigned int)far_byte(EndSeg, EndOff + 2 * i) +
           ((unsigned int)far_byte(EndSeg, EndOff + 2 * i + 1) << 8) - OutOff;
}

#define DOS_READ 0x3f
#define DOS_WRITE 0x40

/* INT 21h 3Fh or 40h: up to len bytes between the handle and seg:off.
 * Returns how many DOS moved: 0 at the end of a read, or when the call
 * failed (then *failed is set). */
static unsigned int move_bytes(unsigned int func, int handle, unsigned int seg, unsigned int off,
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
static unsigned int put_bytes(int handle, unsigned int seg, unsigned int off, unsigned int len)
{
    int failed;

    failed = 0;
    return move_bytes(DOS_WRITE, handle, seg, off, len, &failed);
}

/* A message that cannot be shown loses no word. The console wants CR LF
 * where the texts say \n. */
static void say(char *msg)
{
    char *nl;

    nl = strchr(msg, '\n');
    (void)put_bytes(1, data_seg(), (unsigned int)msg, (unsigned int)(nl - msg));
    (void)put_bytes(1, data_seg(), (unsigned int)"\r\n", 2);
}

static int open_file(char *name, unsigned int mode)
{
    struct DosRegs r;

    r.ax = 0x3d00 | mode;
    r.dx = (unsigned int)name;
    r.ds = data_seg();
    r.es = data_seg();
    return dos_call(&r) ? NO_FILE : (int)r.ax;
}

static int close_file(int handle)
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
static unsigned long file_size(int handle)
{
    return move_to(handle, 2, 0L);
}

static int seek_to(int handle, unsigned long pos)
{
    return move_to(handle, 0, pos) == pos;
}

/* DOS ends a file where a write of no bytes is made; not every DOS does
 * (DOSBox's disk images ignore it), so the length is asked afterwards. */
static int cut_file(int handle, unsigned long size)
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

static void take_room(void)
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
        nrec = (unsigned int)(out_bytes / (REC_LEN + LINE_MAX));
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

static void give_room(void)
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
static unsigned long Room;
static unsigned long ClusterLen;
static int RoomKnown;

/* Asks DOS for the room on the current drive: the free clusters, and what
 * is left of the last cluster of the `written` bytes of the output. */
static void ask_room(unsigned long written)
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

/* Every write to the output goes through here, with the lines that wait,
 * so that a failure is seen once and nothing is written after it. A disk
 * that fills up takes part of a write, so DOS is asked for the file's
 * size, and the file is cut back to the end of the last line that reached
 * it whole, since a half line is a broken row to a CSV reader. */
static void put_out(int out, struct ConvResult *res)
{
    unsigned int len;
    unsigned int i;
    unsigned int nlines;
    unsigned long size;
    unsigned long done;
    unsigned int whole;
    int full;

    nlines = Pending;
    len = OutLen;
    Pending = 0;
    OutLen = 0;
    if (out == NO_FILE || res->write_err || nlines == 0)
        return;
    if (!RoomKnown || Room < len)
        ask_room(res->bytes);
    /* Not every DOS can cut a file back (DOSBox's disk images ignore the
     * cut): so only the whole lines that fit are written, and the disk is
     * full after them. */
    full = RoomKnown && Room < len;
    if (full) {
        whole = 0;
        for (i = 0; i < nlines && (unsigned long)line_end(i) <= Room; ++i)
            whole = line_end(i);
        len = whole;
    }
    if (len == 0 || put_bytes(out, OutSeg, OutOff, len) == len) {
        res->bytes += len;
        if (RoomKnown)
            Room -= len;
        res->write_err = full;
        return;
    }
    res->write_err = 1;
    size = file_size(out);
    done = size != 0xffffffffUL && size > res->bytes ? size - res->bytes : 0;
    whole = 0;
    for (i = 0; i < nlines && (unsigned long)line_end(i) <= done; ++i)
        whole = line_end(i);
    res->bytes += whole;
    if (!cut_file(out, res->bytes))
        (void)cut_file(out, res->bytes);
}

/* Fills the block as far as the input goes; a short count means the end
 * of the input or a failure. */
static unsigned int get_block(int in, struct ConvResult *res)
{
    unsigned int want;
    unsigned int got;
    unsigned int n;

    want = BlockRecs * REC_LEN;
    for (got = 0; got < want; got += n) {
        n = move_bytes(DOS_READ, in, InSeg, InOff + got, want - got, &res->read_err);
        if (n == 0)
            break;
    }
    return got;
}

/* Reads `in` to its end and writes one line per whole record to `out`.
 * With either of them missing nothing is read: no line could be kept, and
 * the input may never end. Ctrl-C ends it after the block in hand. */
void convert(int in, int out, struct ConvResult *res)
{
    int get_flg;

    memset(res, 0, sizeof *res);
    if (in == NO_FILE || out == NO_FILE)
        return;
    get_flg = 1;
    while (get_flg != 0) {
        unsigned int numread;
        unsigned int nrec;
        unsigned int done;
        unsigned int k;

        numread = get_block(in, res);
        nrec = numread / REC_LEN;
        /* The lines wait for a large write until the next could not fit
         * behind them. */
        for (done = 0; done < nrec && !res->write_err; done += k) {
            k = put_block(InSeg, InOff + done * REC_LEN, min_of(nrec - done, PendMax - Pending),
                          OutSeg, OutOff + OutLen, EndSeg, EndOff + 2 * Pending,
                          OutOff + (OutCap - LINE_MAX));
            if (k > 0) {
                Pending += k;
                OutLen = line_end(Pending - 1);
            }
            if (done + k < nrec)
                put_out(out, res);
        }
        res->lines += nrec;
        if (numread < BlockRecs * REC_LEN) {
            get_flg = 0;
            res->partial = numread % REC_LEN != 0;
        }
        if (stop_asked())
            get_flg = 0;
        /* Nothing read after a failed write could be kept. */
        if (res->write_err)
            get_flg = 0;
    }
    put_out(out, res);
}

static int open_in(void)
{
    fp1 = open_file(IN_NAME, IN_MODE);
    if (fp1 == NO_FILE) {
        say(MSG_OPEN);
        return 0;
    }
    return 1;
}

/* DOS cannot tell whether two names are one file, but it can see what
 * they hold: a vocout.csv as long as the word list that begins with the
 * same block is the word list under another name (a link, on a DOSBox
 * directory of the host), and creating it would empty the list. Two empty
 * files hold no word list to protect. */
static int holds_input(void)
{
    int b;
    unsigned long size;
    unsigned long want;
    unsigned long done;
    int same;
    int failed;

    if (fp1 == NO_FILE)
        return 0;
    b = open_file(OUT_NAME, 0);
    if (b == NO_FILE)
        return 0;
    size = file_size(fp1);
    same = size != 0xffffffffUL && size > 0 && file_size(b) == size && seek_to(b, 0L) &&
           seek_to(fp1, 0L);
    want = (unsigned long)BlockRecs * REC_LEN;
    failed = 0;
    for (done = 0; same && done < want && done < size; done += sizeof Rec1) {
        unsigned int n;

        n = move_bytes(DOS_READ, fp1, data_seg(), (unsigned int)Rec1, (unsigned int)sizeof Rec1,
                       &failed);
        same = n > 0 && move_bytes(DOS_READ, b, data_seg(), (unsigned int)Line1, n, &failed) == n &&
               !failed && memcmp((char *)Rec1, Line1, n) == 0;
    }
    (void)seek_to(fp1, 0L);
    (void)close_file(b);
    return same;
}

static int open_out(void)
{
    struct DosRegs r;

    if (holds_input()) {
        say(MSG_OPEN);
        return 0;
    }
    r.ax = 0x3c00;
    r.cx = OUT_MODE;
    r.dx = (unsigned int)OUT_NAME;
    r.ds = r.es = data_seg();
    if (dos_call(&r)) {
        say(MSG_OPEN);
        return 0;
    }
    fp5 = (int)r.ax;
    return 1;
}

/* A partial record at the end is not said: DOS tools often add a 0x1A
 * byte. It still counts against the run. */
static int say_end(struct ConvResult *res)
{
    say(MSG_GET);
    if (res->read_err)
        say(MSG_READ);
    return !res->read_err && !res->partial;
}

/* Every write has been checked as it was made; the close is the last
 * place DOS can refuse the file (writing its directory entry). */
static int close_files(struct ConvResult *res)
{
    int ok;

    ok = 1;
    if (fp1 != NO_FILE)
        (void)close_file(fp1);
    if (fp5 != NO_FILE) {
        int closed;

        closed = close_file(fp5);
        if (res->write_err || !closed) {
            say(MSG_WRITE);
            ok = 0;
        }
    }
    fp1 = NO_FILE;
    fp5 = NO_FILE;
    return ok;
}

/* The conversion as the program runs it. Returns 1 when every byte of the
 * word list became part of a line of a fully written output. DOS's
 * handlers for Ctrl-C and critical errors are the program's own while it
 * runs, so that neither can end it with the files half written; the
 * command interpreter gets DOS's back. */
int run(void)
{
    struct ConvResult res;
    int ok;

    catch_dos();
    take_room();
    ok = open_in();
    ok = open_out() && ok;
    convert(fp1, fp5, &res);
    ok = say_end(&res) && ok;
    ok = close_files(&res) && ok;
    give_room();
    uncatch_dos();
    return ok;
}

/* No system() here, so the command interpreter is found and started
 * directly: its path from COMSPEC in the environment, then EXEC with a
 * command tail. Its results are not looked at, as the command line's would
 * not be; when it cannot be started, nothing is shown. */
static char comspec[128];

static int find_comspec(void)
{
    unsigned int env;
    unsigned int off;
    unsigned int i;
    int c;
    static char key[] = "COMSPEC=";

    env = (unsigned int)far_byte(psp_seg(), 0x2c) | (unsigned int)far_byte(psp_seg(), 0x2d) << 8;
    off = 0;
    while (far_byte(env, off) != 0) {
        for (i = 0; key[i] != 0 && far_byte(env, off + i) == (unsigned char)key[i]; ++i)
            ;
        if (key[i] == 0) {
            off += i;
            for (i = 0; i < sizeof comspec - 1; ++i) {
                c = far_byte(env, off + i);
                if (c == 0)
                    break;
                comspec[i] = (char)c;
            }
            comspec[i] = 0;
            return i > 0;
        }
        while (far_byte(env, off) != 0)
            ++off;
        ++off;
    }
    return 0;
}

/* EXEC loads any file that is not an .EXE as a .COM image: a COMSPEC that
 * names a .BAT would run its text as code. */
static int runnable(char *path)
{
    unsigned int n;
    char *ext;

    n = strlen(path);
    if (n < 4 || path[n - 4] != '.')
        return 0;
    ext = path + n - 3;
    return ((ext[0] | 0x20) == 'c' && (ext[1] | 0x20) == 'o' && (ext[2] | 0x20) == 'm') ||
           ((ext[0] | 0x20) == 'e' && (ext[1] | 0x20) == 'x' && (ext[2] | 0x20) == 'e');
}

static void shell(char *tail)
{
    static unsigned int block[7];

    if (comspec[0] == 0 && !find_comspec())
        return;
    if (!runnable(comspec))
        return;
    block[0] = 0; /* the same environment */
    block[1] = (unsigned int)tail;
    block[2] = data_seg();
    block[3] = 0x5c; /* the default FCBs of our own PSP */
    block[4] = psp_seg();
    block[5] = 0x6c;
    block[6] = psp_seg();
    (void)exec(comspec, block);
}

void list_file(void)
{
    shell(LIST_TAIL);
}

void pause_key(void)
{
    shell(PAUSE_TAIL);
}

#ifdef VOCOUT_STACK_REPORT
/* How deep the stack went, for sizing it in start.asm (its STACK_BYTES). */
#define STACK_BYTES 512
static void say_stack(void)
{
    static char text[] = "stack used 00000\n";
    unsigned int n;
    int i;

    n = STACK_BYTES - 16 - stack_unused();
    for (i = 15; i >= 11; --i, n /= 10)
        text[i] = (char)('0' + n % 10);
    say(text);
}
#endif

int main(void)
{
    int ok;

    ok = run();
    /* Ctrl-C asked to stop: the words that were converted are kept, and
     * neither the listing nor the pause is wanted. */
    if (stop_asked())
        return 1;
    list_file();
    pause_key();
#ifdef VOCOUT_STACK_REPORT
    say_stack();
#endif
    return ok ? 0 : 1;
}
