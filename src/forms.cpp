#include "forms.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <iterator>
#include <vector>

#include "platform.h"
#include "say.h"
#include "xlsx.h"

namespace {

struct FormInfo {
    Form form;
    const char *name;
    const char *file;
    bool stream;
};

constexpr FormInfo FORMS[] = {
    {Form::xlsx, "xlsx", "vocout-sheet.xlsx", false},
    {Form::csv, "csv", "vocout-sheet.csv", true},
    {Form::cards, "cards", "vocout-cards.txt", true},
};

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
    using Put = char *(*)(char *, const ImiDataRec &, TextCounts &);
    TextWriter(const char *head, std::size_t head_len, std::size_t row_max, Put put)
        : head_(head), head_len_(head_len), put_(put), buf_(WRITE_BYTES + row_max) {}

    bool begin(const Output &o, std::uint64_t) override {
        f_ = o.f;
        (void)std::setvbuf(f_, nullptr, _IONBF, 0);
        std::memcpy(buf_.data(), head_, head_len_);
        return wrote(buf_.data() + head_len_);
    }
    bool add(const ImiDataRec &rec, TextCounts &n) override {
        return wrote(put_(buf_.data() + used_, rec, n));
    }
    bool finish() override { return flush(); }
    std::string error() const override { return reason(err_); }

  private:
    bool wrote(const char *end) {
        used_ = static_cast<std::size_t>(end - buf_.data());
        return used_ < WRITE_BYTES || flush();
    }
    bool flush() {
        errno = 0;
        const bool ok = write_out(f_, buf_.data(), used_) == used_;
        err_ = ok ? 0 : errno;
        used_ = 0;
        return ok;
    }

    const char *head_;
    std::size_t head_len_;
    Put put_;
    std::vector<char> buf_;
    std::size_t used_ = 0;
    std::FILE *f_ = nullptr;
    int err_ = 0;
};

class XlsxWriter : public FormWriter {
  public:
    bool begin(const Output &o, std::uint64_t list_size) override {
        return book_.open(o.writer_path, o.writer_dir, list_size);
    }
    bool add(const ImiDataRec &rec, TextCounts &n) override { return book_.add(rec, n); }
    bool finish() override { return book_.close(); }
    std::string error() const override { return book_.error(); }
    bool tells_breaks() const override { return true; }

  private:
    Xlsx book_;
};

} // namespace

const char *form_name(Form f) { return info(f).name; }

const char *default_file(Form f) { return info(f).file; }

bool writes_stream(Form f) { return info(f).stream; }

bool form_named(const std::string &name, Form &f) {
    const FormInfo *i = std::find_if(std::begin(FORMS), std::end(FORMS),
                                     [&name](const FormInfo &x) { return name == x.name; });
    if (i == std::end(FORMS))
        return false;
    f = i->form;
    return true;
}

std::unique_ptr<FormWriter> writer_for(Form f) {
    switch (f) {
    case Form::csv:
        return std::make_unique<TextWriter>(SHEET_HEAD, SHEET_HEAD_LEN, ROW_MAX, put_row);
    case Form::cards:
        return std::make_unique<TextWriter>(CARDS_HEAD, CARDS_HEAD_LEN, CARD_MAX, put_card);
    case Form::xlsx:
        break;
    }
    return std::make_unique<XlsxWriter>();
}
