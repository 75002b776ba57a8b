/* The memory the conversion works in (room.c): its sizes, and where the
 * records, their lines and the lines' ends are for the block in hand.
 * C89 for dev86, as vocout.h says. */
#ifndef VOCOUT_ROOM_H
#define VOCOUT_ROOM_H

#include "record.h"

/* Records are read up to BIG_RECS at a time into a block of DOS's own
 * memory when it has the room (given back before the command interpreter
 * starts): a segment for the records, one for their lines, gathered over
 * blocks until the segment is full, and the ends of up to PEND_MAX lines. When it has not, MIN_RECS
 * at a time into the program's own data, so that the least memory the program runs in stays small.
 */
#define BIG_RECS 210
#define MIN_RECS 4
#define PEND_MAX 2048
#define OUT_CAP 65520U
/* Paragraphs for n bytes; n is unsigned long, as a block's bytes pass
 * what a 16-bit int holds. */
#define PARAS(n) ((unsigned int)(((n) + 15) / 16))
#define END_PARAS PARAS(PEND_MAX * 2UL)
#define BIG_PARAS (PARAS((unsigned long)BIG_RECS * REC_LEN) + PARAS(OUT_CAP + 0UL) + END_PARAS)

/* The records' own room in the program: */
extern ImiDataRec Rec1[MIN_RECS];

/* Lines are built here when DOS has no room to spare; LineEnd[i] is where
 * line i ends (a text may hold CR LF itself, so the ends cannot be found
 * again by looking). */
extern char Line1[MIN_RECS * CSV_LINE_MAX];
extern unsigned int LineEnd[MIN_RECS];

/* Where the records of a block are read to, where their lines are built
 * and where the lines' ends are kept: a segment and an offset each; how
 * many records a block holds, and how many bytes and lines of lines wait
 * to be written. An end is the offset in OutSeg where its line ends. */
extern unsigned int InSeg, InOff, OutSeg, OutOff, EndSeg, EndOff;
extern unsigned int BlockRecs, OutCap, PendMax;
void take_room(void);
void give_room(void);

#endif
