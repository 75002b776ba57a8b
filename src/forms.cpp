/*
 * Maps an output form to its fixed facts (name, default file, flags) and to the writer that
 * produces it. A writer is driven through begin, then add for each record, then finish, and error
 * gives the reason for a failure. The two text writers share one buffer, to which a subclass adds
 * a row through put and which goes to the file as it fills. The other two hand each record to an
 * Xlsx or Apkg object and pass on its result.
 */
#include "forms.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <iterator>
#include <utility>
#include <vector>

#include "anki_text.h"
#include "apkg.h"
#include "notes.h"
#include "platform.h"
#include "say.h"
#include "xlsx.h"

namespace {

// stream is set for the forms written through TextWriter, scratch for the one whose writer takes
// its database path from the output's scratch files, deck for those whose writers use the run's
// deck name.
struct FormInfo {
    Form form;
    const char *name;
    const char *file;
    bool stream;
    bool scratch;
    bool deck;
};

constexpr FormInfo FORMS[] = {
    {Form::xlsx, "xlsx", "vocout-sheet.xlsx", false, false, false},
    {Form::csv, "csv", "vocout-sheet.csv", true, false, false},
    {Form::cards, "cards", "vocout-cards.txt", true, false, true},
    {Form::apkg, "apkg", "vocout-cards.apkg", false, true, true},
};

// A form with no row in the table gets the first row, xlsx, which is also what writer_for falls
// back to; keep the two in step.
const FormInfo &info(Form f) {
    const FormInfo *i = std::find_if(std::begin(FORMS), std::end(FORMS),
                                     [f](const FormInfo &x) { return x.form == f; });
    return i != std::end(FORMS) ? *i : FORMS[0];
}

// Rows are written in pieces of about this size: every write costs the
// file system more than its bytes.
constexpr std::size_t WRITE_BYTES = std::size_t{1} << 20;

// The text forms: whole rows gathered in a buffer and written unbuffered,
// so that a failed write is seen at once.
class TextWriter : public FormWriter {
  public:
    // A row is put only while used_ is below WRITE_BYTES, so row_max spare bytes are enough: at
    // 1048575 bytes used, the longest row still ends one byte before the buffer does. The head's
    // size counts too, as a long deck name goes into it. head_ must stay declared before buf_,
    // whose size is taken from it.
    TextWriter(std::string head, std::size_t row_max)
        : head_(std::move(head)), buf_(std::max(WRITE_BYTES + row_max, head_.size())) {}

    bool begin(Output &o, std::uint64_t list_size) override {
        f_ = o.f;
        // A file that is put in place once whole is synced then.
        synced_ = o.temp && !o.copy;
        (void)std::setvbuf(f_, nullptr, _IONBF, 0);
        start(list_size);
        std::memcpy(buf_.data(), head_.data(), head_.size());
        return wrote(buf_.data() + head_.size());
    }
    bool add(const ImiDataRec &rec, TextCounts &n) override {
        return wrote(put(buf_.data() + used_, rec, n));
    }
    bool finish() override { return flush(); }
    std::string error() const override { return reason(err_); }

  protected:
    // Writes the row of `rec` at `dst` and returns its end.
    virtual char *put(char *dst, const ImiDataRec &rec, TextCounts &n) = 0;
    virtual void start(std::uint64_t) {}

  private:
    // True may mean only that the bytes are buffered, so a write error can show up at a later row
    // or at finish.
    bool wrote(const char *end) {
        used_ = static_cast<std::size_t>(end - buf_.data());
        return used_ < WRITE_BYTES || flush();
    }
    // The buffer is emptied even when the write fails, and a later write that succeeds clears
    // err_, so the caller has to stop at the first false and ask for the error then.
    bool flush() {
        errno = 0;
        const bool ok = write_out(f_, buf_.data(), used_) == used_;
        err_ = ok ? 0 : errno;
        if (ok && synced_)
            start_writeback(f_, at_, used_);
        // Moved on only after start_writeback, which needs the offset where these bytes began.
        at_ += used_;
        used_ = 0;
        return ok;
    }

    std::string head_;
    std::vector<char> buf_;
    std::size_t used_ = 0;
    std::uint64_t at_ = 0; // where the next write goes in the file
    bool synced_ = false;
    std::FILE *f_ = nullptr;
    int err_ = 0;
};

class CsvWriter : public TextWriter {
  public:
    CsvWriter() : TextWriter(std::string(SHEET_HEAD, SHEET_HEAD_LEN), ROW_MAX) {}

  protected:
    char *put(char *dst, const ImiDataRec &rec, TextCounts &n) override {
        return put_row(dst, rec, n);
    }
};

// The card deck's first lines tell flashcard programs how to read it:
// tab-separated, HTML in the fields, the deck, the tags in the fourth
// column and the note's id in the fifth, so that a second import updates
// the notes of the first.
std::string cards_head(const std::string &deck) {
    return "#separator:tab\n#html:true\n#deck:" + deck + "\n#tags column:4\n#guid column:5\n";
}

class CardsWriter : public TextWriter {
  public:
    explicit CardsWriter(const FormRun &run) : TextWriter(cards_head(run.deck), CARD_MAX) {}

  protected:
    void start(std::uint64_t list_size) override {
        if (list_size != UNKNOWN_SIZE)
            seen_.expect(list_size / REC_LEN);
    }
    void ahead(const ImiDataRec *recs, std::size_t n) override { ahead_.take(recs, n, seen_); }
    // Returning dst unchanged adds no bytes, which is how a record without text leaves no row.
    char *put(char *dst, const ImiDataRec &rec, TextCounts &n) override {
        // Asked before the test for text, so that it is called for records that give no row as
        // well.
        const Lookahead::Note *made = ahead_.next_of(rec);
        if (!has_text(rec)) {
            ++n.empty;
            return dst;
        }
        // The tag is decoded here alone, so counted here.
        char plain[CELL_MAX];
        (void)put_plain(plain, rec, Text::tag, n);
        // With a note made ahead, its texts and count are used as they are; otherwise seen_ does
        // the counting now.
        const NoteId note =
            made != nullptr ? note_id(rec, made->texts, made->count) : note_id(rec, seen_);
        return put_card(dst, rec, anki_tag(plain).c_str(), note.guid, n);
    }

  private:
    Occurrences seen_;
    Lookahead ahead_;
};

class XlsxWriter : public FormWriter {
  public:
    bool begin(Output &o, std::uint64_t list_size) override {
        return book_.open(o.writer_path, o.writer_dir, list_size);
    }
    bool add(const ImiDataRec &rec, TextCounts &n) override { return book_.add(rec, n); }
    bool finish() override { return book_.close(); }
    std::string error() const override { return book_.error(); }
    bool tells_breaks() const override { return true; }

  private:
    Xlsx book_;
};

class ApkgWriter : public FormWriter {
  public:
    explicit ApkgWriter(const FormRun &run) : run_(run) {}
    bool begin(Output &o, std::uint64_t list_size) override {
        ApkgPlace place;
        place.zip = o.writer_path;
        place.db = o.scratches.empty() ? "" : o.scratches.front().path;
        place.earlier = run_.earlier;
        place.earlier_ready = run_.earlier_ready;
        place.earlier_done = run_.earlier_done;
        place.changes_zip = run_.changes_zip;
        place.changes_db = run_.changes_db;
        // Holds o by reference, so the Output must outlive the package's use of this function.
        place.unname = [&o](const std::string &path) { return unname_scratch(o, path); };
        // An unknown size is passed as 0 records, which Apkg::open takes as not known.
        return apkg_.open(place, run_.deck, run_.now,
                          list_size == UNKNOWN_SIZE ? 0 : list_size / REC_LEN);
    }
    bool add(const ImiDataRec &rec, TextCounts &n) override { return apkg_.add(rec, n); }
    bool finish() override { return apkg_.close(); }
    std::string error() const override { return apkg_.error(); }
    std::vector<std::string> news() const override {
        return news_lines(apkg_.news(), run_.changes_zip.empty() ? "" : run_.changes_name);
    }

  private:
    FormRun run_;
    Apkg apkg_;
};

} // namespace

const char *form_name(Form f) { return info(f).name; }

const char *default_file(Form f) { return info(f).file; }

bool writes_stream(Form f) { return info(f).stream; }

bool needs_scratch(Form f) { return info(f).scratch; }

bool has_deck(Form f) { return info(f).deck; }

// The match is exact, case included; f is left as it was when no name fits.
bool form_named(const std::string &name, Form &f) {
    const FormInfo *i = std::find_if(std::begin(FORMS), std::end(FORMS),
                                     [&name](const FormInfo &x) { return name == x.name; });
    if (i == std::end(FORMS))
        return false;
    f = i->form;
    return true;
}

std::unique_ptr<FormWriter> writer_for(Form f, const FormRun &run) {
    switch (f) {
    case Form::csv:
        return std::make_unique<CsvWriter>();
    case Form::cards:
        return std::make_unique<CardsWriter>(run);
    case Form::apkg:
        return std::make_unique<ApkgWriter>(run);
    case Form::xlsx:
        // Leaves the switch for the return below, which also serves a value outside the cases, so
        // that a writer is returned for it too.
        break;
    }
    return std::make_unique<XlsxWriter>();
}
