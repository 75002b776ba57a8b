/* The memory the conversion works in: a block of DOS's own memory for the
 * records, their lines and the lines' ends when DOS has the room (given
 * back before the command interpreter starts), else a little of the
 * program's own data, so that the least memory it runs in stays small. */
#include "room.h"
#include "vocout.h"

ImiDataRec Rec1[MIN_RECS];
char Line1[MIN_RECS * CSV_LINE_MAX];
unsigned int LineEnd[MIN_RECS];
unsigned int InSeg, InOff, OutSeg, OutOff, EndSeg, EndOff;
unsigned int BlockRecs, OutCap, PendMax;
static unsigned int BigSeg; /* the block taken from DOS, 0 for none */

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
    unsigned int nrec;
    unsigned int paras;
    unsigned long out_bytes;

    small_room();
    nrec = BIG_RECS;
    out_bytes = OUT_CAP;
    paras = 0;
    BigSeg = take_memory(BIG_PARAS, &paras);
    if (BigSeg == 0) {
        /* Less than that: the largest block DOS has, shared alike between
         * the records and their lines. */
        if (paras <= END_PARAS + 2)
            return;
        out_bytes = (unsigned long)(paras - END_PARAS - 2) * 16;
        nrec = (unsigned int)(out_bytes / (REC_LEN + CSV_LINE_MAX));
        if (nrec <= MIN_RECS)
            return;
        if (nrec > BIG_RECS)
            nrec = BIG_RECS;
        out_bytes -= (unsigned long)nrec * REC_LEN;
        if (out_bytes > OUT_CAP)
            out_bytes = OUT_CAP;
        BigSeg = take_memory(paras, &paras);
        if (BigSeg == 0)
            return;
    }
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
    if (BigSeg == 0)
        return;
    give_memory(BigSeg);
    BigSeg = 0;
    small_room();
}
