// The word record on disk. Its offsets and widths are named here once;
// every other piece of code takes them from these constants.
#ifndef VOCOUT_RECORD_H
#define VOCOUT_RECORD_H

#include <cstddef>

constexpr std::size_t LAST_OFF = 0;
constexpr std::size_t LAST_LEN = 8;
constexpr std::size_t GO_OFF = LAST_OFF + LAST_LEN;
constexpr std::size_t GO_LEN = 21;
constexpr std::size_t YOMI_OFF = GO_OFF + GO_LEN;
constexpr std::size_t YOMI_LEN = 21;
constexpr std::size_t IMI_OFF = YOMI_OFF + YOMI_LEN;
constexpr std::size_t IMI_LEN = 255;
constexpr std::size_t CR_OFF = IMI_OFF + IMI_LEN;
constexpr std::size_t CR_LEN = 2;
constexpr std::size_t REC_LEN = 307;

static_assert(LAST_LEN + GO_LEN + YOMI_LEN + IMI_LEN + CR_LEN == REC_LEN,
              "the five fields must fill a 307-byte record");
static_assert(CR_OFF + CR_LEN == REC_LEN, "nothing may follow the CR field");

struct ImiDataRec {
    char LAST[LAST_LEN];
    char GO[GO_LEN];
    char YOMI[YOMI_LEN];
    char IMI[IMI_LEN];
    char CR[CR_LEN];
};

static_assert(sizeof(ImiDataRec) == REC_LEN, "ImiDataRec must be the exact disk image");
static_assert(alignof(ImiDataRec) == 1, "an array of records must be the bytes of the file");
static_assert(offsetof(ImiDataRec, GO) == GO_OFF && offsetof(ImiDataRec, YOMI) == YOMI_OFF &&
                  offsetof(ImiDataRec, IMI) == IMI_OFF && offsetof(ImiDataRec, CR) == CR_OFF,
              "field offsets must match the disk layout");

// The word list's name, where no other is given.
constexpr const char *IN_NAME = "glossa.dat";

// The longest line: four texts that fill their whole fields (no NUL in
// them), four commas and CR LF. The record's own CR field is never copied.
constexpr std::size_t CSV_LINE_MAX = LAST_LEN + GO_LEN + YOMI_LEN + IMI_LEN + 4 + 2;

#endif
