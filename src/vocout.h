// The run of vocout: the fixed names and messages, the program-wide
// objects, and the conversion that the driver, the tests and the
// benchmarks call.
#ifndef VOCOUT_H
#define VOCOUT_H

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "line.h"
#include "record.h"

// Records are read this many at a time (1.2 MiB): fewer reads cost the
// kernel less than the block and its lines leaving a core's own cache
// costs the builders.
constexpr std::size_t BLOCK_RECS = 4096;

// Lines are gathered over several blocks and written once WRITE_BYTES of
// them, or WRITE_RECS lines, have been gathered: every write to a file
// costs the file system more than its bytes, and lines gathered past what
// the caches hold cost more again. docs/performance.md has the figures
// these sizes were chosen by.
constexpr std::size_t WRITE_BYTES = std::size_t{1} << 20;
constexpr std::size_t WRITE_RECS = 16384;

// The first blocks are smaller, until this much has been read, so that a
// short list touches only the first pages of the buffers: for a list of a
// few thousand records the page faults cost more than the system calls.
constexpr std::size_t FIRST_BLOCK_RECS = 256;
constexpr std::size_t SMALL_BLOCKS_BYTES = std::size_t{4} << 20;

// Fixed names. The word list is only ever read, so it is opened read-only;
// both files are binary so no byte is translated.
constexpr const char *OUT_NAME = "vocout.csv";
constexpr const char *IN_MODE = "rb";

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

// After the run: whether its result may be shown on standard output (not
// when that leads to one of its files), and the name the output had.
bool shown();
const char *out_name();

#endif
