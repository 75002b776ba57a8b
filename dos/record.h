/* The word record on disk, as src/record.h names it (the tests compare
 * the two): its offsets and widths are named here once. */
#ifndef VOCOUT_RECORD_H
#define VOCOUT_RECORD_H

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
#define CSV_LINE_MAX (LAST_LEN + GO_LEN + YOMI_LEN + IMI_LEN + 4 + 2)

#endif
