/* vocout for DOS: turns the word list "glossa.dat" into "vocout.csv",
 * lists the result and waits for a key, through the command interpreter.
 *
 * C89 as Debian's dev86 takes it (bcc -ansi -Md makes a .COM file). Its
 * prototypes are dropped before compiling, so every argument is passed in
 * the type the callee takes; int and size_t are 16 bits, so counts and
 * sizes that grow with the file are unsigned long.
 */
#include <stdio.h>
#include <string.h>
#include <dos.h>

/* Not declared in this library's stdio.h. */
extern unsigned int fread();
extern unsigned int fwrite();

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
#define LINE_MAX (LAST_LEN + GO_LEN + YOMI_LEN + IMI_LEN + 4 + 2)

/* Records are read this many at a time. Code, data and stack share one
 * 64 KiB segment here, and the command interpreter needs the memory that
 * is left, so a block stays small; it still cuts the calls to DOS by this
 * factor. */
#define BLOCK_RECS 32

#define IN_NAME "glossa.dat"
#define OUT_NAME "vocout.csv"
#define IN_MODE "rb"
#define OUT_MODE "wb"

/* The command tails handed to the command interpreter: a length byte, the
 * text, and CR. */
#define LIST_TAIL "\023 /C type vocout.csv\015"
#define PAUSE_TAIL "\011 /C PAUSE\015"

#define MSG_OPEN "open err\n"
#define MSG_GET "get err\n"
#define MSG_READ "read err\n"
#define MSG_WRITE "write err\n"

FILE *fp1;
FILE *fp5;
ImiDataRec Rec1[BLOCK_RECS];

/* Lines are built here before they are written; LineEnd[i] is where line
 * i ends in Line1 (a text may hold CR LF itself, so the ends cannot be
 * found again by looking). */
static char Line1[BLOCK_RECS * LINE_MAX];
static unsigned int LineEnd[BLOCK_RECS];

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

/* A message that cannot be shown loses no word. The console wants CR LF,
 * which the library's formatted output gives. */
static void say(char *msg)
{
    printf("%s", msg);
}

/* The size of the file open on `handle`, from DOS itself, and a cut of it
 * at `size`: DOS ends a file where a write of no bytes is made. */
static unsigned long file_size(int handle)
{
    union REGS r;

    r.x.ax = 0x4202;
    r.x.bx = handle;
    r.x.cx = 0;
    r.x.dx = 0;
    int86(0x21, &r, &r);
    if (r.x.cflag)
        return 0;
    return ((unsigned long)r.x.dx << 16) | r.x.ax;
}

/* Moves the file pointer of `handle` to `pos`. */
static int seek_to(int handle, unsigned long pos)
{
    union REGS r;

    r.x.ax = 0x4200;
    r.x.bx = handle;
    r.x.cx = (unsigned int)(pos >> 16);
    r.x.dx = (unsigned int)(pos & 0xffff);
    int86(0x21, &r, &r);
    return !r.x.cflag;
}

static int cut_file(int handle, unsigned long size)
{
    union REGS r;

    if (!seek_to(handle, size))
        return 0;
    r.x.ax = 0x4000;
    r.x.bx = handle;
    r.x.cx = 0;
    r.x.dx = 0;
    int86(0x21, &r, &r);
    return !r.x.cflag;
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
    union REGS r;
    unsigned long clusters;

    r.h.ah = 0x36;
    r.h.dl = 0;
    int86(0x21, &r, &r);
    RoomKnown = r.x.ax != 0xffff && r.x.ax != 0 && r.x.cx != 0;
    if (!RoomKnown)
        return;
    ClusterLen = (unsigned long)r.x.ax * r.x.cx;
    clusters = r.x.bx;
    Room = clusters > 0xffffffffUL / ClusterLen ? 0xffffffffUL : clusters * ClusterLen;
    if (written % ClusterLen != 0 && Room < 0xffffffffUL - ClusterLen)
        Room += ClusterLen - written % ClusterLen;
}

/* Every write to the output goes through here, so that a failure is seen
 * once and nothing is written after it. A disk that fills up takes part
 * of a write, and the library does not say how much, so DOS is asked for
 * the file's size; the file is then cut back to the end of the last line
 * that reached it whole, since a half line is a broken row to a CSV
 * reader. */
static void put_out(FILE *out, unsigned int nlines, struct ConvResult *res)
{
    unsigned int len;
    unsigned int i;
    unsigned long size;
    unsigned long done;
    unsigned int whole;
    int ok;
    int full;

    if (out == NULL || res->write_err || nlines == 0)
        return;
    len = LineEnd[nlines - 1];
    if (!RoomKnown || Room < len)
        ask_room(res->bytes);
    /* A disk that fills takes part of a write, and not every DOS can cut
     * a file back (DOSBox's disk images ignore the cut): so only the
     * whole lines that fit are written, and the disk is full after them. */
    full = RoomKnown && Room < len;
    if (full) {
        whole = 0;
        for (i = 0; i < nlines && (unsigned long)LineEnd[i] <= Room; ++i)
            whole = LineEnd[i];
        len = whole;
    }
    /* Flushed every time, so that nothing is left in the stream's buffer
     * that a later flush could put behind the cut. */
    ok = len == 0 || fwrite(Line1, 1, len, out) == len;
    ok = fflush(out) == 0 && !ferror(out) && ok;
    if (ok) {
        res->bytes += len;
        if (RoomKnown)
            Room -= len;
        res->write_err = full;
        return;
    }
    res->write_err = 1;
    size = file_size(out->fd);
    done = size > res->bytes ? size - res->bytes : 0;
    whole = 0;
    for (i = 0; i < nlines && (unsigned long)LineEnd[i] <= done; ++i)
        whole = LineEnd[i];
    res->bytes += whole;
    (void)cut_file(out->fd, res->bytes);
}

/* Fills the block as far as the input goes; a short count means the end
 * of the input or a failure. */
static unsigned int get_block(FILE *in)
{
    char *blk;
    unsigned int got;

    blk = (char *)Rec1;
    got = 0;
    while (got < sizeof Rec1) {
        unsigned int n;

        n = fread(blk + got, 1, sizeof Rec1 - got, in);
        if (n == 0)
            break;
        got += n;
    }
    return got;
}

/* Reads `in` to its end and writes one line per whole record to `out`.
 * With either of them missing nothing is read: no line could be kept, and
 * the input may never end. */
void convert(FILE *in, FILE *out, struct ConvResult *res)
{
    int get_flg;

    memset(res, 0, sizeof *res);
    if (in == NULL || out == NULL)
        return;
    get_flg = 1;
    while (get_flg != 0) {
        unsigned int numread;
        unsigned int nrec;
        unsigned int end;
        unsigned int i;

        numread = get_block(in);
        nrec = numread / REC_LEN;
        end = 0;
        for (i = 0; i < nrec; ++i) {
            end += put_line(&Rec1[i], Line1 + end);
            LineEnd[i] = end;
        }
        put_out(out, nrec, res);
        res->lines += nrec;
        if (numread < sizeof Rec1) {
            get_flg = 0;
            res->read_err = ferror(in) != 0;
            res->partial = numread % REC_LEN != 0;
        }
        /* Nothing read after a failed write could be kept. */
        if (res->write_err)
            get_flg = 0;
    }
}

/* The library may let fclose succeed after its last flush failed, so the
 * flush is checked on its own first. */
static int close_out(FILE *out)
{
    int flushed;

    flushed = fflush(out) == 0 && ferror(out) == 0;
    return fclose(out) == 0 && flushed;
}

static int open_in(void)
{
    fp1 = fopen(IN_NAME, IN_MODE);
    if (fp1 == NULL) {
        say(MSG_OPEN);
        return 0;
    }
    return 1;
}

/* DOS cannot tell whether two names are one file, but it can see what
 * they hold: a vocout.csv as long as the word list that begins with the
 * same block is the word list under another name (a link, on a DOSBox
 * directory of the host), and creating it would empty the list. Two empty
 * files hold no word list to protect. Both are opened on their own, so
 * that the input stream is not moved. */
static int holds_input(void)
{
    FILE *a;
    FILE *b;
    unsigned long size;
    int same;

    if (fp1 == NULL)
        return 0;
    b = fopen(OUT_NAME, "rb");
    if (b == NULL)
        return 0;
    a = fopen(IN_NAME, "rb");
    same = 0;
    size = a != NULL ? file_size(a->fd) : 0;
    if (size > 0 && file_size(b->fd) == size && seek_to(a->fd, 0L) && seek_to(b->fd, 0L)) {
        unsigned int n;

        n = fread((char *)Rec1, 1, sizeof Rec1, a);
        same = n > 0 && fread(Line1, 1, n, b) == n && memcmp((char *)Rec1, Line1, n) == 0;
    }
    if (a != NULL)
        (void)fclose(a);
    (void)fclose(b);
    return same;
}

static int open_out(void)
{
    if (holds_input()) {
        say(MSG_OPEN);
        return 0;
    }
    fp5 = fopen(OUT_NAME, OUT_MODE);
    if (fp5 == NULL) {
        say(MSG_OPEN);
        return 0;
    }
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

static int close_files(struct ConvResult *res)
{
    int ok;

    ok = 1;
    if (fp1 != NULL)
        (void)fclose(fp1);
    if (fp5 != NULL) {
        int closed;

        closed = close_out(fp5);
        if (res->write_err || !closed) {
            say(MSG_WRITE);
            ok = 0;
        }
    }
    fp1 = NULL;
    fp5 = NULL;
    return ok;
}

/* The conversion as the program runs it. Returns 1 when every byte of the
 * word list became part of a line of a fully written output. */
int run(void)
{
    struct ConvResult res;
    int ok;

    ok = open_in();
    ok = open_out() && ok;
    convert(fp1, fp5, &res);
    ok = say_end(&res) && ok;
    ok = close_files(&res) && ok;
    return ok;
}

/* The library has no system(), so the command interpreter is found and
 * started here: its path from COMSPEC in the environment, then EXEC with
 * a command tail. Its results are not looked at, as the command line's
 * would not be. */
static char comspec[128];

static int find_comspec(void)
{
    unsigned int off;
    unsigned int i;
    int c;
    static char key[] = "COMSPEC=";

    __set_es(__envseg);
    off = 0;
    while (__peek_es(off) & 0xff) {
        for (i = 0; key[i] != 0 && (__peek_es(off + i) & 0xff) == (unsigned char)key[i]; ++i)
            ;
        if (key[i] == 0) {
            off += i;
            for (i = 0; i < sizeof comspec - 1; ++i) {
                c = __peek_es(off + i) & 0xff;
                if (c == 0)
                    break;
                comspec[i] = (char)c;
            }
            comspec[i] = 0;
            return i > 0;
        }
        while (__peek_es(off) & 0xff)
            ++off;
        ++off;
    }
    return 0;
}

static void shell(char *tail)
{
    static unsigned int block[7];
    union REGS r;
    struct SREGS s;

    /* What is still in the buffer must stand above what the command
     * writes. */
    (void)fflush(stdout);
    if (comspec[0] == 0 && !find_comspec())
        return;
    segread(&s);
    block[0] = 0; /* the same environment */
    block[1] = (unsigned int)tail;
    block[2] = s.ds;
    block[3] = 0x5c; /* the default FCBs of our own PSP */
    block[4] = __psp;
    block[5] = 0x6c;
    block[6] = __psp;
    r.x.ax = 0x4b00;
    r.x.dx = (unsigned int)comspec;
    r.x.bx = (unsigned int)block;
    s.es = s.ds;
    int86x(0x21, &r, &r, &s);
}

void list_file(void)
{
    shell(LIST_TAIL);
}

void pause_key(void)
{
    shell(PAUSE_TAIL);
}

int main(void)
{
    int ok;

    ok = run();
    list_file();
    pause_key();
    return ok ? 0 : 1;
}
