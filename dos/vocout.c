/* vocout for DOS: turns the word list "glossa.dat" into "vocout.csv",
 * lists the result and waits for a key, through the command interpreter.
 * This file is the run: the conversion and its messages; DOS's calls are
 * in dosio.c, the memory the conversion works in in room.c, the command
 * interpreter in shell.c, the line builder in line.asm (or line.c).
 *
 * C89 as Debian's dev86 takes it (bcc -ansi -Md makes a .COM file), with
 * its own start (start.asm) and no C library beyond the string functions:
 * every file is a DOS handle and every call is one of DOS 2.0's. Its
 * prototypes are dropped before compiling, so every argument is passed in
 * the type the callee takes; int and size_t are 16 bits, so counts and
 * sizes that grow with the file are unsigned long.
 */
#include <string.h>

#include "room.h"
#include "vocout.h"

int fp1 = NO_FILE;
int fp5 = NO_FILE;

/* What one conversion saw. */
struct ConvResult {
    unsigned long lines; /* whole records turned into lines */
    int read_err;        /* the input failed, not merely ended */
    int partial;         /* the input ended inside a record */
    int write_err;       /* a write to the output failed */
    unsigned long bytes; /* written to the output, whole lines only */
};

/* The lines that wait to be written: their bytes from OutSeg:OutOff, and
 * how many there are. */
static unsigned int OutLen;
static unsigned int Pending;

/* The room on the drive of the output, as DOS last told it, less what was
 * written since, and the size of a cluster there. DOS may count the free
 * clusters in the FAT for the answer, which is slow on a real PC, and
 * DOSBox gives a fixed figure for a directory of the host, so it is asked
 * at the start and again only when the room known would not hold the next
 * block: a block is never refused on an old figure. */
static unsigned long Room;
static unsigned long ClusterLen;
static int RoomKnown;

/* Asks DOS for the room on the current drive: the free clusters, and what
 * is left of the last cluster of the `written` bytes of the output. */
static void ask_room(unsigned long written)
{
    unsigned int clusters;

    RoomKnown = drive_room(&ClusterLen, &clusters);
    if (!RoomKnown)
        return;
    Room = (unsigned long)clusters > 0xffffffffUL / ClusterLen
               ? 0xffffffffUL
               : (unsigned long)clusters * ClusterLen;
    if (written % ClusterLen != 0 && Room < 0xffffffffUL - ClusterLen)
        Room += ClusterLen - written % ClusterLen;
}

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

/* A message that cannot be shown loses no word. The console wants CR LF
 * where the texts say \n. */
static void say(char *msg)
{
    char *nl;

    nl = strchr(msg, '\n');
    (void)put_bytes(1, data_seg(), (unsigned int)msg, (unsigned int)(nl - msg));
    (void)put_bytes(1, data_seg(), (unsigned int)"\r\n", 2);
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
    done = size != NO_SIZE && size > res->bytes ? size - res->bytes : 0;
    whole = 0;
    for (i = 0; i < nlines && (unsigned long)line_end(i) <= done; ++i)
        whole = line_end(i);
    res->bytes += whole;
    if (!cut_file(out, res->bytes))
        (void)cut_file(out, res->bytes);
}

/* A block read that meets a bad sector fails whole, and the good records
 * before the sector with it: the block is read again from its first record
 * not yet had, one record at a time, up to the first that fails. `at` is
 * where the block began in the file. */
static unsigned int read_again(int in, unsigned long at, unsigned int got, unsigned int want)
{
    unsigned int whole;
    int failed;

    whole = got / REC_LEN * REC_LEN;
    if (!seek_to(in, at + whole))
        return got;
    failed = 0;
    while (whole + REC_LEN <= want) {
        unsigned int n;

        n = move_bytes(DOS_READ, in, InSeg, InOff + whole, REC_LEN, &failed);
        if (n != REC_LEN)
            return whole + n;
        whole += REC_LEN;
    }
    return whole;
}

/* Fills the block as far as the input goes; a short count means the end
 * of the input or a failure. */
static unsigned int get_block(int in, struct ConvResult *res)
{
    unsigned int want;
    unsigned int got;
    unsigned int n;
    int failed;

    want = BlockRecs * REC_LEN;
    failed = 0;
    for (got = 0; got < want; got += n) {
        n = move_bytes(DOS_READ, in, InSeg, InOff + got, want - got, &failed);
        if (n == 0)
            break;
    }
    if (failed) {
        /* Told of at the end whatever the second reading gives. */
        res->read_err = 1;
        got = read_again(in, res->lines * REC_LEN, got, want);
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
                          OutOff + (OutCap - CSV_LINE_MAX));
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
 * files hold no word list to protect. A step of the comparison that fails
 * (a bad sector, a size DOS will not give) tells nothing, and then
 * vocout.csv may be the list: it is left alone. */
static int holds_input(void)
{
    int b;
    unsigned long size;
    unsigned long want;
    unsigned long done;
    int differ;
    int failed;

    if (fp1 == NO_FILE)
        return 0;
    b = open_file(OUT_NAME, 0);
    if (b == NO_FILE)
        return 0;
    size = file_size(fp1);
    done = file_size(b);
    failed = size == NO_SIZE || done == NO_SIZE;
    differ = !failed && (size == 0 || done != size);
    if (!failed && !differ)
        failed = !seek_to(b, 0L) || !seek_to(fp1, 0L);
    want = (unsigned long)BlockRecs * REC_LEN;
    for (done = 0; !failed && !differ && done < want && done < size;) {
        unsigned int n;

        n = move_bytes(DOS_READ, fp1, data_seg(), (unsigned int)Rec1, (unsigned int)sizeof Rec1,
                       &failed);
        /* Fewer bytes than its size promised: a read that did not come. */
        if (!failed &&
            (n == 0 || move_bytes(DOS_READ, b, data_seg(), (unsigned int)Line1, n, &failed) != n))
            failed = 1;
        if (!failed && memcmp((char *)Rec1, Line1, n) != 0)
            differ = 1;
        done += n;
    }
    if (!seek_to(fp1, 0L))
        failed = 1;
    (void)close_file(b);
    return failed || !differ;
}

static int open_out(void)
{
    if (holds_input()) {
        say(MSG_OPEN);
        return 0;
    }
    fp5 = create_file(OUT_NAME);
    if (fp5 == NO_FILE) {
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
