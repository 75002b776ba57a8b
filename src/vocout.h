// vocout: turns the word list "glossa.dat" into "vocout.csv".
#ifndef VOCOUT_H
#define VOCOUT_H

#include <cstddef>
#include <cstdint>
#include <cstdio>

// The on-disk word record. Offsets and widths are named once here; every
// other piece of code takes them from these constants.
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

// The longest line: four texts that fill their whole fields (no NUL in
// them), four commas and CR LF. The record's own CR field is never copied.
constexpr std::size_t LINE_MAX = LAST_LEN + GO_LEN + YOMI_LEN + IMI_LEN + 4 + 2;

// Records are read this many at a time: a block and its lines stay in a
// core's own cache (512 KiB on the machine measured), which a larger block
// that the kernel copies in would push out before it is converted.
constexpr std::size_t BLOCK_RECS = 1024;

// Lines are gathered over several blocks and written once about 1 MiB of
// them, or this many lines, have been gathered: every write to a file
// costs the file system more than its bytes (measured on ext4: a run with
// a write every 256 KiB of lines took 5 % longer). Much more than 1 MiB
// no longer stays in the caches, and that costs more again.
constexpr std::size_t WRITE_BYTES = std::size_t{1} << 20;
constexpr std::size_t WRITE_RECS = 16 * BLOCK_RECS;

// The first blocks are smaller, until this much has been read, so that a
// short list touches only the first pages of the buffers: for a list of a
// few thousand records the page faults cost more than the system calls.
constexpr std::size_t FIRST_BLOCK_RECS = 256;
constexpr std::size_t SMALL_BLOCKS_BYTES = std::size_t{4} << 20;

// Fixed names and modes. The word list is only ever read, so it is opened
// read-only; both files are binary so no byte is translated.
constexpr const char *IN_NAME = "glossa.dat";
constexpr const char *OUT_NAME = "vocout.csv";
constexpr const char *IN_MODE = "rb";
constexpr const char *OUT_MODE = "wb";

// Where a command interpreter shows the result, these are its two commands.
constexpr const char *LIST_CMD = "type vocout.csv";
constexpr const char *PAUSE_CMD = "PAUSE";

constexpr const char *MSG_OPEN = "open err\n";
constexpr const char *MSG_GET = "get err\n";
constexpr const char *MSG_READ = "read err\n";
constexpr const char *MSG_WRITE = "write err\n";

// The program-wide objects of the run: the input and output streams and the
// block of records the input is read into.
extern std::FILE *fp1;
extern std::FILE *fp5;
extern ImiDataRec Rec1[BLOCK_RECS];

// Writes the line for one record to `line` and returns its length. `line`
// needs room for LINE_MAX bytes; what lies past the returned length may be
// overwritten. A text ends at its first NUL or at the end of its field,
// whichever comes first.
std::size_t put_line(const ImiDataRec &rec, char *line);

// The length of a field's text: up to its first NUL, or the whole field
// when it holds none.
std::size_t text_len(const char *field, std::size_t width);

// Writes the four texts of one record to `out`, each followed by a NUL,
// and returns the bytes written (at most LINE_MAX). A NUL is the one byte
// that no text holds, and it ends a double-byte character that a text
// leaves open, so a reader can take the texts apart again after decoding
// them all at once.
std::size_t put_texts(const ImiDataRec &rec, char *out);

// What one conversion saw.
struct ConvResult {
    std::uint64_t lines = 0; // whole records turned into lines
    bool read_err = false;   // the input failed, not merely ended
    bool partial = false;    // the input ended inside a record
    bool write_err = false;  // a write to the output failed
    std::uint64_t bytes = 0; // written to the output, whole lines only
    int stopped = 0;         // the signal that stopped it, or 0
};

// Reads `in` to its end and writes one line per whole record to `out`.
// With either of them null nothing is read: no line could be kept, and the
// input may never end. A failed write ends the conversion: the output is
// cut back to the last line that was written whole, and nothing more is
// read. For that cut to be exact `out` must be unbuffered. A signal that
// asks the run to stop ends it after the block being written.
ConvResult convert(std::FILE *in, std::FILE *out);

// The conversion as the program runs it: opens both files, converts, writes
// the messages to standard output and closes both files. Returns true when
// every byte of the word list became part of a line of a fully written
// output.
bool run();

// Says "vocout: NAME: WHY" on standard error, unless that leads to one of
// the run's files.
void complain(const char *name, const char *why);

// After the run: whether its result may be shown on standard output (not
// when that leads to one of its files), and the name the output had.
bool shown();
const char *out_name();

#endif
