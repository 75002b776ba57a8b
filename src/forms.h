// vocout-sheet's forms: each takes the records one at a time and writes
// them to an output that output.h has got ready. The driver knows a form
// only by this interface; adding a form is a writer here, its row in the
// table of forms (forms.cpp) and its extensions (sheet_args.cpp).
#ifndef VOCOUT_FORMS_H
#define VOCOUT_FORMS_H

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "output.h"
#include "record.h"
#include "sheet.h"

enum class Form { xlsx, csv, cards, apkg };

// A form's name on the command line, and the file it is written to where
// no other is given.
const char *form_name(Form f);
const char *default_file(Form f);
bool form_named(const std::string &name, Form &f);

// What a form writes to: a stream of its bytes (`o.f`), or a file that its
// library opens by name (`o.writer_path`).
bool writes_stream(Form f);

// Whether a form needs a scratch file beside its output (`o.scratch`).
bool needs_scratch(Form f);

// Whether a form is a flashcard one, whose notes go to a deck.
bool has_deck(Form f);

// What every conversion's forms take from the run.
struct FormRun {
    std::string deck;     // the flashcard deck's name
    std::int64_t now = 0; // the time of the conversion, in seconds since 1970
    // The flashcard package's: an earlier package's database to go by, and
    // the package of the changes alone with its database (empty: none).
    std::string earlier;
    std::function<bool()> earlier_ready; // waits for `earlier`: whether it is one
    std::function<bool()> earlier_done;  // whether it is ready, without waiting
    std::string changes_zip;
    std::string changes_db;
    std::string changes_name; // as the user will find it
};

class FormWriter {
  public:
    virtual ~FormWriter() = default;
    // Starts the file; `list_size` is the word list's length, or
    // UNKNOWN_SIZE for a list read from a pipe.
    virtual bool begin(Output &o, std::uint64_t list_size) = 0;
    // The `n` records at `recs` that are to be added next, one after the
    // other, so that a form can start on what it will need for them.
    virtual void ahead(const ImiDataRec *recs, std::size_t n) {
        (void)recs;
        (void)n;
    }
    // Adds the row of one record.
    virtual bool add(const ImiDataRec &rec, TextCounts &n) = 0;
    // Writes out what is left; the output itself is closed by output.h.
    virtual bool finish() = 0;
    // What failed, in words.
    virtual std::string error() const = 0;
    // Whether the form counts line breaks that it writes otherwise than
    // stored (a cell's LF for CR LF).
    virtual bool tells_breaks() const { return false; }
    // What a finished file is worth saying of, a line each.
    virtual std::vector<std::string> news() const { return {}; }
};

constexpr std::uint64_t UNKNOWN_SIZE = ~std::uint64_t{0};

std::unique_ptr<FormWriter> writer_for(Form f, const FormRun &run);

#endif
