/* What the DOS edition's files share: the calls into the assembly, the
 * fixed names, and what each file gives the others, whose calls run one
 * way: vocout.c (the run) above shell.c (the interpreter), room.c (its
 * memory, room.h) and line.asm or line.c (the lines), all above dosio.c
 * (DOS).
 *
 * C89 as Debian's dev86 takes it (bcc -ansi -Md makes a .COM file); its
 * prototypes are dropped before compiling, so every argument is passed in
 * the type the callee takes; int and size_t are 16 bits, so counts and
 * sizes that grow with the file are unsigned long. */
#ifndef VOCOUT_H
#define VOCOUT_H

#include "record.h"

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

#define DOS_READ 0x3f
#define DOS_WRITE 0x40

/* The program-wide files (vocout.c). */
extern int fp1;
extern int fp5;

/* dosio.c: DOS's handles, drives and memory. */
unsigned int move_bytes(unsigned int func, int handle, unsigned int seg, unsigned int off,
                        unsigned int len, int *failed);
unsigned int put_bytes(int handle, unsigned int seg, unsigned int off, unsigned int len);
int open_file(char *name, unsigned int mode);
int create_file(char *name);
int close_file(int handle);
/* What file_size gives when DOS will not say. */
#define NO_SIZE 0xffffffffUL
unsigned long file_size(int handle);
int seek_to(int handle, unsigned long pos);
int cut_file(int handle, unsigned long size);
unsigned int take_memory(unsigned int paras, unsigned int *largest);
void give_memory(unsigned int seg);
int drive_room(unsigned long *cluster_len, unsigned int *clusters);

/* line.c or line.asm: the lines of up to n records at inseg:inoff, one
 * after another from outseg:outoff, with the offset in outseg where line
 * i ends at endseg:endoff + 2 * i; a line is begun only at an offset no
 * greater than limit. Returns the records done. */
extern unsigned int put_block(unsigned int inseg, unsigned int inoff, unsigned int n,
                              unsigned int outseg, unsigned int outoff, unsigned int endseg,
                              unsigned int endoff, unsigned int limit);

/* shell.c: the result shown by the command interpreter. */
void list_file(void);
void pause_key(void);

#endif
