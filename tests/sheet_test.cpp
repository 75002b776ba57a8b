// vocout-sheet as a process: each form of each list against a model of the
// form written here from its definition, and the program's behaviour at
// its edges (options, names, the output put in place whole or not at all).
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/xattr.h>
#include <thread>
#include <unistd.h>

#include "checks.h"
#include "harness.h"
#include "records.h"
#include "sha1.h"
#include "sheet.h"

namespace {

// The text read_file is expected to give for a file that is not there, so that absence is checked
// by the same comparison as content. Kept also decides by it whether an old output stands to be
// replaced.
const std::string MISSING = "<missing>";

// The model: a text decoded as the WHATWG Shift_JIS decoder says, byte by
// byte, from the table that the browser test checks against Chromium.
void utf8(std::string &out, std::uint32_t cp) {
    // Three lengths are enough: the code points come from 16-bit table entries or are U+FFFD, so
    // none needs four bytes. U+3042 takes the last branch: 0x3042 >> 12 is 3, giving E3, then the
    // middle six bits are 1, giving 81, and the low six are 2, giving 82.
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xc0 | cp >> 6);
        out += static_cast<char>(0x80 | (cp & 0x3f));
    } else {
        out += static_cast<char>(0xe0 | cp >> 12);
        out += static_cast<char>(0x80 | (cp >> 6 & 0x3f));
        out += static_cast<char>(0x80 | (cp & 0x3f));
    }
}

// `bad` counts the bytes that become U+FFFD.
std::string decode(const std::string &s, std::size_t &bad) {
    std::string out;
    // Zero means that no lead byte is waiting. It cannot be mistaken for one, since Shift JIS lead
    // bytes begin at 0x81.
    unsigned lead = 0;
    for (std::size_t i = 0; i < s.size(); ++i) {
        const auto b = static_cast<unsigned char>(s[i]);
        if (lead != 0) {
            // The table is flat, 256 entries to a lead byte, with 0xffff where a pair has no
            // character. The bytes 82 A0 read the entry at 0xa0 in the row of 82 and give U+3042.
            const std::uint16_t v =
                SjisPair[lead_index(static_cast<unsigned char>(lead)) * 256 + b];
            // Cleared before the result is looked at, so that whichever way the pair ends the next
            // byte starts afresh. An ASCII byte that is read again below must not find the old
            // lead still waiting.
            lead = 0;
            if (v != 0xffff) {
                utf8(out, v);
                continue;
            }
            utf8(out, 0xfffd);
            ++bad;
            // One U+FFFD can stand for two bytes, so `bad` counts bytes and not replacement
            // characters. 82 FF gives one U+FFFD and adds 2, while 82 20 gives one U+FFFD, adds 1,
            // and then yields the space as itself.
            if (b >= 0x80) {
                ++bad; // the second byte is taken into the U+FFFD
                continue;
            }
            // An ASCII byte after it is read again, as itself.
        }
        if (is_lead(b)) {
            lead = b;
        } else if (SjisSingle[b] != 0xffff) {
            utf8(out, SjisSingle[b]);
        } else {
            utf8(out, 0xfffd);
            ++bad;
        }
    }
    // A text that ends on a lead byte still owes a character. 82 A0 82 decodes to U+3042 and
    // U+FFFD, with 1 added to `bad`.
    if (lead != 0) {
        utf8(out, 0xfffd);
        ++bad;
    }
    return out;
}

// The search goes on after the inserted text, so a replacement that contains `from` is not found
// again: "&" to "&amp;" would never end otherwise. `from` must not be empty, because an empty text
// is found at any position and the loop would not stop.
std::string replace_all(std::string s, const std::string &from, const std::string &to) {
    for (std::size_t at = 0; (at = s.find(from, at)) != std::string::npos; at += to.size())
        s.replace(at, from.size(), to);
    return s;
}

// The four texts of each record: up to the first NUL of each field.
std::vector<std::vector<std::string>> texts_of(const std::string &list) {
    std::vector<std::vector<std::string>> recs;
    // Stops at the last whole record, so bytes of a partial one at the end are left out, and a
    // list shorter than FORMAT_LEN gives no records at all.
    for (std::size_t at = 0; at + FORMAT_LEN <= list.size(); at += FORMAT_LEN) {
        std::vector<std::string> t;
        for (int f = 0; f < 4; ++f) {
            const std::string field = list.substr(at + FORMAT[f].off, FORMAT[f].width);
            // A field filled to its last byte has no NUL. find then returns npos, and substr with
            // that length keeps the whole field.
            t.push_back(field.substr(0, field.find('\0')));
        }
        recs.push_back(t);
    }
    return recs;
}

std::string model_csv(const std::string &list) {
    // The file opens with the UTF-8 byte order mark. The escape \xbf ends there only because the
    // "t" after it is no hexadecimal digit; a header that began with a letter from a to f would be
    // drawn into it.
    std::string out = "\xef\xbb\xbftag,word,reading,meaning\r\n";
    std::size_t bad = 0;
    for (const auto &t : texts_of(list)) {
        // Quotes stand round every field, empty ones too, and a quote inside is doubled: say "hi"
        // becomes "say ""hi""". Commas and line breaks can then stay in the text as they are. The
        // count in `bad` is not used here; model_bad has its own.
        for (int f = 0; f < 4; ++f)
            out += (f ? ",\"" : "\"") + replace_all(decode(t[f], bad), "\"", "\"\"") + "\"";
        out += "\r\n";
    }
    return out;
}

std::string card_text(const std::string &s) {
    // The ampersand goes first. Were it replaced after the others, the "&" of a fresh "&lt;" would
    // be escaped again and show as text.
    std::string t = replace_all(s, "&", "&amp;");
    t = replace_all(replace_all(replace_all(t, "<", "&lt;"), ">", "&gt;"), "\"", "&quot;");
    // CR LF must be taken as a pair before the single characters, or one line break would become
    // two <br>. "one\r\n\r\n" ends in exactly two of them.
    t = replace_all(replace_all(replace_all(t, "\r\n", "<br>"), "\r", "<br>"), "\n", "<br>");
    // A tab separates the columns of the card file, and 0x1F separates the fields of a note in
    // model_notes, so neither may stay in a text. The tab leaves a space behind; the unit
    // separator leaves nothing, and model_card_notes counts it.
    return replace_all(replace_all(t, "\t", " "), "\x1f", "");
}

// A tag as Anki's rules keep it, from their definition: Unicode's white
// space, the ASCII control characters, the quote and "::" as "_".
std::string anki_tag_model(const std::string &s) {
    // Sequences of several bytes are replaced whole, so each such space becomes a single "_" and
    // not one for each of its bytes. U+2000 to U+200A differ only in their last byte and are done
    // by the loop further down.
    static const char *const spaces[] = {"\xc2\x85",     "\xc2\xa0",     "\xe1\x9a\x80",
                                         "\xe2\x80\xa8", "\xe2\x80\xa9", "\xe2\x80\xaf",
                                         "\xe2\x81\x9f", "\xe3\x80\x80"};
    // "::" marks levels in a tag, so a::b has to become a_b to stay one tag. The search runs from
    // the left: three colons become "_:".
    std::string t = replace_all(s, "::", "_");
    for (const char *sp : spaces)
        t = replace_all(t, sp, "_");
    for (unsigned c = 0x80; c <= 0x8a; ++c)
        t = replace_all(t, std::string("\xe2\x80") + static_cast<char>(c), "_");
    // Going byte by byte cannot damage a longer character, because in UTF-8 the bytes of those are
    // all 0x80 or above and none of them meets these tests.
    for (char &c : t) {
        const auto b = static_cast<unsigned char>(c);
        if (b < 0x20 || b == 0x7f || b == ' ' || b == '"')
            c = '_';
    }
    return t;
}

// A note's id as the flashcard forms define it: the first 8 bytes of the
// SHA-1 of the tag, word and reading as stored (each with a NUL after it),
// with "#N" after them for the Nth record before it with the same three.
std::string model_guid(const std::vector<std::string> &t, std::map<std::string, int> &seen) {
    // Made from the stored bytes, not the decoded text, so two words that both decode to U+FFFD
    // still get different ids. The NULs keep "ab" with "c" apart from "a" with "bc". The meaning
    // is left out, so changing it does not change the id.
    std::string key = t[0] + '\0' + t[1] + '\0' + t[2] + '\0';
    // The count before this record, 0 for a key not met yet. `seen` belongs to the caller and has
    // to last for one whole list, with one call for each record in the list's order; a second call
    // for the same record would shift the ids that follow.
    const int n = seen[key]++;
    // The suffix is added after the plain key was counted, so like records share one counter. The
    // first keeps the hash of its bare key, the second hashes the key with "#1" and the third with
    // "#2".
    if (n > 0)
        key += "#" + std::to_string(n);
    const Sha1Digest d = sha1(key.data(), key.size());
    static const char digits[] = "0123456789abcdef";
    std::string g;
    // Eight bytes, high half first, make an id of 16 hexadecimal digits.
    for (int i = 0; i < 8; ++i) {
        g += digits[d[static_cast<std::size_t>(i)] >> 4];
        g += digits[d[static_cast<std::size_t>(i)] & 15];
    }
    return g;
}

// Looks at the stored texts, so a field that begins with NUL is empty whatever follows it. A
// record with nothing but a tag is not empty and still makes a note.
bool is_empty_record(const std::vector<std::string> &t) {
    return t[0].empty() && t[1].empty() && t[2].empty() && t[3].empty();
}

// The deck's name in a model that is written before the folder it is
// made in is known: `for_dir` puts the folder's name in its place.
constexpr const char *DIR_DECK = "@DIR@";

// A text without the marker comes back unchanged, which is why SheetRuns can pass all its expected
// files through here, the CSV ones and MISSING among them.
std::string for_dir(const std::string &want, const ScratchDir &d) {
    return replace_all(want, DIR_DECK, std::filesystem::path(d.path()).filename().string());
}

std::string model_cards(const std::string &list, const std::string &deck = DIR_DECK) {
    // The column numbers in this header have to agree with the order in which the rows are put
    // together below: word, reading, meaning, then the tag as the fourth and the id as the fifth.
    std::string out =
        "#separator:tab\n#html:true\n#deck:" + deck + "\n#tags column:4\n#guid column:5\n";
    std::size_t bad = 0;
    std::map<std::string, int> seen;
    for (const auto &t : texts_of(list)) {
        // Skipped before model_guid is called, so empty records are not counted among the repeats.
        if (is_empty_record(t))
            continue;
        // Anki takes a text line that begins with "#" for a comment or a header. The sign is
        // therefore written as an entity: "#N/A" becomes "&#35;N/A". This comes after card_text,
        // which would otherwise escape the "&" of the entity itself.
        std::string word = card_text(decode(t[1], bad));
        if (!word.empty() && word[0] == '#')
            word = "&#35;" + word.substr(1);
        out += word + "\t" + card_text(decode(t[2], bad)) + "\t" + card_text(decode(t[3], bad)) +
               "\t" + anki_tag_model(decode(t[0], bad)) + "\t" + model_guid(t, seen) + "\n";
    }
    return out;
}

// What a flashcard form says of a list beside the undecodable bytes: the
// unit separators left out and the records with no text.
std::string model_card_notes(const std::string &list) {
    // Counting raw bytes agrees with the decoded text: 0x1F is no second byte of any Shift JIS
    // pair, so after a lead byte it is given back as itself.
    std::size_t separators = 0;
    std::size_t empty = 0;
    for (const auto &t : texts_of(list)) {
        empty += is_empty_record(t) ? 1 : 0;
        for (const auto &x : t)
            separators += static_cast<std::size_t>(std::count(x.begin(), x.end(), '\x1f'));
    }
    // The two notes are joined by "|", which is not part of either message. MatchTheModel splits
    // there and looks for each note by itself, so their order and what stands between them on
    // standard error are left open.
    std::string said;
    if (separators > 0)
        said += std::to_string(separators) +
                (separators == 1 ? " unit separator (0x1F) was" : " unit separators (0x1F) were") +
                " left out of the texts";
    if (empty > 0)
        said += (said.empty() ? "" : "|") + std::to_string(empty) +
                (empty == 1 ? " record has" : " records have") + " no text and made no note";
    return said;
}

// An empty text becomes "-", since the cells of a line are separated by spaces and an empty one
// would vanish between them. No other text can give "-", as hexadecimal has no such digit.
std::string hex(const std::string &s) {
    static const char digits[] = "0123456789abcdef";
    std::string h;
    for (const char c : s) {
        h += digits[static_cast<unsigned char>(c) >> 4];
        h += digits[static_cast<unsigned char>(c) & 15];
    }
    return h.empty() ? "-" : h;
}

// The cells as tests/xlsx_cells.py prints them: each text as it was
// decoded, its line breaks LF.
std::string model_cells(const std::string &list) {
    // The header row is built like any other, so a wrong or missing heading shows as a difference
    // in the first line: "tag" stands there as 746167.
    std::string out =
        "1 " + hex("tag") + " " + hex("word") + " " + hex("reading") + " " + hex("meaning") + "\n";
    std::size_t bad = 0;
    for (const auto &t : texts_of(list)) {
        out += "1";
        // CR LF is turned first, so that it gives one LF and not two. Records without text are not
        // skipped here, unlike in the flashcard models: they are rows of four "-".
        for (int f = 0; f < 4; ++f)
            out += " " + hex(replace_all(replace_all(decode(t[f], bad), "\r\n", "\n"), "\r", "\n"));
        out += "\n";
    }
    return out;
}

// decode adds to the count it is given, so one variable sums the whole list. The fields are
// decoded one at a time, and a lead byte at the end of one counts as undecodable even if the next
// field begins with a fitting second byte.
std::size_t model_bad(const std::string &list) {
    std::size_t bad = 0;
    for (const auto &t : texts_of(list))
        for (const auto &s : t)
            (void)decode(s, bad);
    return bad;
}

// What vocout-sheet says of those bytes: how many, and the records that
// hold them, counted from 1, the first five by number.
std::string model_bad_message(const std::string &list) {
    std::size_t bad = 0;
    std::vector<std::size_t> recs;
    std::size_t n = 0;
    for (const auto &t : texts_of(list)) {
        ++n;
        // A record is listed when the running count moved while its four texts were decoded.
        // However many bytes it adds, it is listed once.
        const std::size_t before = bad;
        for (const auto &s : t)
            (void)decode(s, bad);
        if (bad != before)
            recs.push_back(n);
    }
    if (bad == 0)
        return "";
    std::string m = std::to_string(bad) + (bad == 1 ? " byte that is" : " bytes that are") +
                    " no Shift JIS character became U+FFFD, in record" +
                    (recs.size() == 1 ? " " : "s ");
    // With no more than five records they are all named, with "and" before the last: "records 1, 2
    // and 3". With seven the "and" is saved for the rest: "records 1, 2, 3, 4, 5 and 2 more".
    const std::size_t named = std::min<std::size_t>(recs.size(), 5);
    for (std::size_t i = 0; i < named; ++i)
        m += (i == 0                                   ? ""
              : i + 1 == named && named == recs.size() ? " and "
                                                       : ", ") +
             std::to_string(recs[i]);
    if (recs.size() > named)
        m += " and " + std::to_string(recs.size() - named) + " more";
    // The list's name is fixed in the message, so this fits only runs that read their list as
    // glossa.dat, as those of MatchTheModel do.
    return "vocout-sheet: glossa.dat: " + m;
}

// What the shell command `cmd` writes on its standard output.
std::string command_output(const std::string &cmd, int &status) {
    // The command goes through the shell, so its redirections and && work, and its quoting is the
    // caller's business.
    std::FILE *p = ::popen(cmd.c_str(), "r");
    if (p == nullptr) {
        status = -1;
        return "";
    }
    // Read to the end before pclose, which waits for the command: one with more output than the
    // pipe holds could not finish if nobody read it. `status` is the raw wait status, to be
    // compared with 0 and not taken for an exit code.
    const std::string out = read_all(p);
    status = ::pclose(p);
    return out;
}

// What a reader of the workbook sees: tests/xlsx_cells.py run by Debian's
// Python, which has openpyxl.
std::string read_cells(const std::string &path) {
    // The path stands in single quotes and so must not contain one. Standard error is joined to
    // the output, so that a Python traceback appears in the failed comparison.
    const std::string cmd =
        "/usr/bin/python3 " VOCOUT_SOURCE_DIR "/tests/xlsx_cells.py '" + path + "' 2>&1";
    int status = 0;
    const std::string out = command_output(cmd, status);
    // The prefix makes a failed reader unlike any model, even if it had printed some right lines
    // before it stopped.
    return status == 0 ? out : "<xlsx_cells.py failed> " + out;
}

// A flashcard package's notes as tests/apkg_notes.py prints them.
std::string read_notes(const std::string &path) {
    int status = 0;
    // The interpreter is found through PATH here, while read_cells names Debian's own because of
    // the module it needs.
    const std::string out = command_output(
        "python3 " VOCOUT_SOURCE_DIR "/tests/apkg_notes.py '" + path + "' 2>&1", status);
    return status == 0 ? out : "<apkg_notes.py failed> " + out;
}

// The same from the list: each record with a text, its fields as HTML.
// A field as Anki's card rules see it empty: ASCII white space and <br>
// or <div> tags alone.
bool anki_sees_empty(std::string html) {
    std::transform(html.begin(), html.end(), html.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    for (const char *tag : {"<br>", "<br/>", "<br />", "</br>", "</br/>", "</br />", "<div>",
                            "<div/>", "<div />", "</div>", "</div/>", "</div />"})
        html = replace_all(html, tag, "");
    return html.find_first_not_of(" \t\n\v\f\r") == std::string::npos;
}

std::string model_notes(const std::string &list) {
    std::vector<std::string> notes;
    std::size_t bad = 0;
    for (const auto &t : texts_of(list)) {
        if (is_empty_record(t))
            continue;
        const std::string word = card_text(decode(t[1], bad));
        const std::string meaning = card_text(decode(t[3], bad));
        // No card would ask anything of a note with neither.
        if (anki_sees_empty(word) && anki_sees_empty(meaning))
            continue;
        const std::string flds = word + "\x1f" + card_text(decode(t[2], bad)) + "\x1f" + meaning +
                                 "\x1f" + card_text(decode(t[0], bad));
        notes.push_back(hex(flds) + "\n");
    }
    std::sort(notes.begin(), notes.end());
    std::string out;
    for (const auto &n : notes)
        out += n;
    return out;
}

// Lists that each show something of the decoding or of the forms.
std::string every_byte() {
    // Each byte alone as a word, and before an ASCII letter in the
    // meaning: a lead byte then takes the letter, or gives it back.
    std::string l;
    // Starts at 1, because a NUL would end the text and the byte would never be seen.
    for (int b = 1; b < 256; ++b) {
        const std::string c(1, static_cast<char>(b));
        // The same byte comes alone, doubled and round a letter. For 0x82 the word is a lead byte
        // with nothing after it, and the reading is the pair 82 82, the fullwidth letter b.
        l += record("b", c, c + c, c + "A" + c);
    }
    return l;
}

std::string every_pair() {
    // Every lead byte with every second byte, each pair then a space.
    std::string l;
    // Filled with groups of three bytes and written out as a record's meaning when another group
    // would not fit. A group is thus never split between two fields, where its lead byte would
    // lose its second byte.
    std::string meaning;
    for (int lead = 0x81; lead <= 0xfc; ++lead) {
        if (!is_lead(static_cast<unsigned char>(lead)))
            continue;
        // NUL is left out as a second byte: it would end the meaning there and hide the pairs
        // behind it.
        for (int t = 1; t < 256; ++t) {
            meaning += std::string{static_cast<char>(lead), static_cast<char>(t), ' '};
            if (meaning.size() + 3 > FORMAT[3].width) {
                l += record("pair", "", "", meaning);
                meaning.clear();
            }
        }
    }
    // What is left over after the last full meaning goes into a record of its own. Without it the
    // last pairs would not be tested.
    return l + record("pair", "", "", meaning);
}

std::string hard_words() {
    std::string l;
    // For the CSV form: quotes at the ends and inside, and a comma, which must neither end a field
    // nor be lost.
    l += record("q", "\"quoted\"", "say \"hi\"", "\"a meaning\", with a comma");
    // The three kinds of line break in one text, with an empty line at the end. The forms treat
    // them differently: CSV keeps them, the cards make <br> of them and the workbook's cells are
    // compared with LF.
    l += record("br", "w", "r", "line one\r\nline two\ra lone CR\na lone LF\r\n\r\n");
    l += record("tab", "a\tb", "\t", "to hang;\tto multiply");
    l += record("html", "<b>&amp;</b>", "a < b > c", "Tom & Jerry \"&lt;\"");
    l += record("#tag", "#N/A", "#", "# not a comment");
    // This record and the next hold texts that a spreadsheet likes to turn into numbers, a formula
    // or truth values. They have to come back as they were written, "0012" with its zeros.
    l += record("num", "0012", "1E3", "=1+1");
    l += record("na", "NA", "TRUE", "null");
    // In a workbook's XML, _x0041_ stands for the character "A". A text that happens to look like
    // that must be escaped when written, or it would be read back as another text. The meaning has
    // one after a letter and two in a row.
    l += record("code", "_x0041_", "_x00e9_ _X1_", "a_x0041_b__x0041__x0042_");
    // XML 1.0 cannot hold these control characters directly, so the workbook has to carry them in
    // another way, and they must still come back in the cells.
    l += record("ctl", "\x01\x02\x1a", "\x1b[0m", "bell\x07 and form feed\x0c");
    // Spaces at the ends and in runs, which XML readers and spreadsheets may drop unless they are
    // told to keep them.
    l += record("sp", " lead", "trail ", "  two  spaces  ");
    // A record with no text: still a row in the CSV file and the workbook, but no note in the
    // flashcard forms, which say so.
    l += record("", "", "", "");
    l += record("lead", "\x82\xa0\x82", "\x82", "\x81\x40\xfa\x40\xed\x40\x87\x40");
    // Fields filled to their last byte, with no NUL: a lead byte there
    // ends its text (the next field's first byte, a second byte here, is
    // not its pair); an escape that ends the field is still one; a card
    // word that begins with "#" keeps its last byte.
    l += record("1234567\x82", "\xa0" + std::string(19, 'w') + "\x82", "\xa0reading", "\x82");
    l += record("a_x0041_", "#" + std::string(19, 'w') + "z", "_x0041_", "m");
    return l;
}

// The list is kept as a function and built inside the test that uses it, so that listing the cases
// does not build all the lists, once for each form.
struct FormList {
    const char *name;
    std::function<std::string()> make;
    // 1 where the list ends inside a record. The output is compared in those cases too: the run
    // fails, yet it must write the whole records.
    int status;
};

// The two lists that end inside a record differ in what comes before it: one has whole records to
// keep, the other has none, and its output is the form's heading or header and nothing more.
std::vector<FormList> form_lists() {
    return {
        {"empty", [] { return std::string(); }, 0},
        {"sample", [] { return sample_list().in; }, 0},
        {"partial_record", [] { return sample_list().in + "tail"; }, 1},
        {"only_partial", [] { return std::string(FORMAT_LEN - 1, 'x'); }, 1},
        {"full_fields_no_nul", [] { return full_list(3).in; }, 0},
        {"hard_words", hard_words, 0},
        {"every_byte", every_byte, 0},
        {"every_pair", every_pair, 0},
    };
}

// These are the values for -f and also the ends of the test names, so they can hold only letters,
// digits and underscores. Eight lists by four forms make 32 cases.
const std::vector<std::string> FORMS = {"csv", "cards", "xlsx", "apkg"};

void PrintTo(const FormList &c, std::ostream *os) { *os << c.name; }

class Forms : public ::testing::TestWithParam<std::tuple<FormList, std::string>> {};

TEST_P(Forms, MatchTheModel) {
    const FormList &c = std::get<0>(GetParam());
    const std::string form = std::get<1>(GetParam());
    ScratchDir d;
    const std::string list = c.make();
    write_file(d / "glossa.dat", list);
    RunOptions opt;
    opt.exe = sheet_exe();
    opt.args = {"-f", form};
    const RunResult r = run_vocout(d.path(), opt);
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_EQ(r.out, "");
    const std::size_t bad = model_bad(list);
    if (bad > 0) {
        // The whole line (it ends in CR LF on Windows).
        const std::string said = model_bad_message(list);
        const std::size_t at = r.err.find(said);
        EXPECT_TRUE(at != std::string::npos &&
                    std::string("\r\n").find(r.err[at + said.size()]) != std::string::npos)
            << r.err;
    }
    if (list.size() % FORMAT_LEN != 0) {
        EXPECT_NE(r.err.find("ends inside a record: the last " +
                             std::to_string(list.size() % FORMAT_LEN)),
                  std::string::npos)
            << r.err;
    }
    const std::string card_notes = form == "cards" || form == "apkg" ? model_card_notes(list) : "";
    for (std::size_t at = 0, bar = 0; at < card_notes.size(); at = bar + 1) {
        bar = card_notes.find('|', at);
        bar = bar == std::string::npos ? card_notes.size() : bar;
        EXPECT_NE(r.err.find(card_notes.substr(at, bar - at)), std::string::npos) << r.err;
    }
    if (bad == 0 && list.size() % FORMAT_LEN == 0 && card_notes.empty() &&
        (form != "xlsx" || list.find('\r') == std::string::npos)) {
        EXPECT_EQ(r.err, "");
    }
    if (form == "csv")
        EXPECT_TRUE(same_bytes(read_file(d / "vocout-sheet.csv"), model_csv(list)));
    else if (form == "cards")
        EXPECT_TRUE(same_bytes(read_file(d / "vocout-cards.txt"), for_dir(model_cards(list), d)));
    else if (form == "apkg")
        EXPECT_EQ(read_notes(d / "vocout-cards.apkg"), model_notes(list));
    else
        EXPECT_EQ(read_cells(d / "vocout-sheet.xlsx"), model_cells(list));
}

// Names such as hard_words_xlsx. They must be unique within the suite, which holds as long as
// neither the lists nor the forms repeat a name.
INSTANTIATE_TEST_SUITE_P(
    Lists, Forms, ::testing::Combine(::testing::ValuesIn(form_lists()), ::testing::ValuesIn(FORMS)),
    [](const auto &info) {
        return std::string(std::get<0>(info.param).name) + "_" + std::get<1>(info.param);
    });

// The program's behaviour at its edges: what it says, its status, and
// the files afterwards, each given by name (MISSING: not there).
struct SheetRun {
    const char *name;
    // Runs in the fresh scratch directory before the program does, and is always called, so a case
    // that needs nothing gives an empty function and not nullptr.
    std::function<void(const ScratchDir &)> setup;
    std::vector<std::string> args;
    int status;
    std::string err_has; // standard error holds this; empty: says nothing
    // Compared as whole contents, so a case shows both what was written and what was left alone.
    // Files not listed here are not looked at, apart from leftover temporary ones.
    std::vector<std::pair<std::string, std::string>> files;
    bool posix_only = false; // links, modes, FIFOs, signals, /dev
    // Further checks after the others, for what a file's content cannot show: standard output,
    // modes and links. Null means that there are none.
    std::function<void(const ScratchDir &, const RunResult &)> also = nullptr;
    // The test puts in the program and the arguments itself, so a case sets only the rest, such as
    // its input or where the standard streams go.
    RunOptions opt = {};
};

std::string sample_csv() { return model_csv(sample_list().in); }

auto sample_as(const std::string &name) {
    // The name is captured by value because the function is called long after sample_as has
    // returned.
    return [name](const ScratchDir &d) { write_file(d / name, sample_list().in); };
}

// Puts a file under the output's name beside the list. A run that fails must leave those bytes,
// and one that succeeds must replace them.
auto with_old(const std::string &name, const std::string &bytes) {
    return [name, bytes](const ScratchDir &d) {
        write_file(d / "glossa.dat", sample_list().in);
        write_file(d / name, bytes);
    };
}

mode_t mode_of(const std::string &path) {
    // lstat looks at the name itself, so a link is reported as a link and not as its target. The
    // result has the type bits as well as the permissions, and 0 for a name that is not there.
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 ? st.st_mode : 0;
}

std::vector<SheetRun> sheet_runs() {
    const std::string list = sample_list().in;
    const std::string csv = sample_csv();
    const std::string cards = model_cards(list);
    std::vector<SheetRun> v;
    v.push_back({"help",
                 sample_as("glossa.dat"),
                 {"--help"},
                 0,
                 "",
                 {{"vocout-sheet.xlsx", MISSING}},
                 false,
                 [](const ScratchDir &, const RunResult &r) {
                     EXPECT_EQ(r.out.rfind("usage: vocout-sheet [", 0), 0u) << r.out;
                 }});
    v.push_back({"version",
                 sample_as("glossa.dat"),
                 {"--version"},
                 0,
                 "",
                 {},
                 false,
                 [](const ScratchDir &, const RunResult &r) {
                     EXPECT_EQ(r.out.rfind("vocout-sheet ", 0), 0u) << r.out;
                 }});
    v.push_back({"unknown_option",
                 sample_as("glossa.dat"),
                 {"-x"},
                 2,
                 "vocout-sheet: unknown option -x",
                 {{"vocout-sheet.xlsx", MISSING}}});
    v.push_back({"unknown_form",
                 sample_as("glossa.dat"),
                 {"-f", "pdf"},
                 2,
                 "vocout-sheet: -f pdf: the forms are xlsx, csv, cards and apkg",
                 {}});
    v.push_back({"option_without_value",
                 sample_as("glossa.dat"),
                 {"-o"},
                 2,
                 "vocout-sheet: option -o needs a value",
                 {}});
    v.push_back({"two_lists",
                 sample_as("glossa.dat"),
                 {"glossa.dat", "other.dat"},
                 2,
                 "one word list at a time",
                 {{"vocout-sheet.xlsx", MISSING}}});
    v.push_back({"missing_list",
                 [](const ScratchDir &) {},
                 {"-f", "csv"},
                 1,
                 "vocout-sheet: glossa.dat: No such file or directory",
                 {{"vocout-sheet.csv", MISSING}}});
    v.push_back({"missing_list_keeps_old_output",
                 with_old("vocout-sheet.csv", "old"),
                 {"-f", "csv", "nothing.dat"},
                 1,
                 "vocout-sheet: nothing.dat: ",
                 {{"vocout-sheet.csv", "old"}}});
    v.push_back({"list_is_directory",
                 [](const ScratchDir &d) { ::mkdir((d / "glossa.dat").c_str(), 0755); },
                 {"-f", "csv"},
                 1,
                 "vocout-sheet: glossa.dat: is a directory",
                 {{"vocout-sheet.csv", MISSING}}});
    v.push_back({"list_from_dos_disk",
                 sample_as("GLOSSA.DAT"),
                 {"-f", "csv"},
                 0,
                 "",
                 {{"vocout-sheet.csv", csv}}});
    v.push_back({"list_named",
                 sample_as("words.dat"),
                 {"-f", "cards", "words.dat"},
                 0,
                 "",
                 {{"vocout-cards.txt", model_cards(list, "words")}}});
    v.push_back({"list_after_dashes",
                 sample_as("-f"),
                 {"-f", "csv", "--", "-f"},
                 0,
                 "",
                 {{"vocout-sheet.csv", csv}}});
    v.push_back({"form_from_extension_csv",
                 sample_as("glossa.dat"),
                 {"-o", "words.CSV"},
                 0,
                 "",
                 {{"words.CSV", csv}, {"vocout-sheet.xlsx", MISSING}}});
    v.push_back({"form_from_extension_txt",
                 sample_as("glossa.dat"),
                 {"-o", "deck.txt"},
                 0,
                 "",
                 {{"deck.txt", cards}}});
    v.push_back({"form_given_without_extension",
                 sample_as("glossa.dat"),
                 {"-f", "cards", "-o", "deck"},
                 0,
                 "",
                 {{"deck", cards}}});
    v.push_back({"extension_names_another_form",
                 sample_as("glossa.dat"),
                 {"-f", "cards", "-o", "deck.csv"},
                 2,
                 "vocout-sheet: -o deck.csv: a .csv file is for the csv form, not cards",
                 {{"deck.csv", MISSING}}});
    v.push_back({"csv_into_an_xlsx_name",
                 sample_as("glossa.dat"),
                 {"-f", "csv", "-o", "words.xlsx"},
                 2,
                 "vocout-sheet: -o words.xlsx: a .xlsx file is for the xlsx form, not csv",
                 {{"words.xlsx", MISSING}}});
    v.push_back({"xlsx_into_a_csv_name",
                 sample_as("glossa.dat"),
                 {"-f", "xlsx", "-o", "words.csv"},
                 2,
                 "a .csv file is for the csv form, not xlsx",
                 {{"words.csv", MISSING}}});
    for (const auto &[name, ext] : {std::pair{"ods_not_written", "ods"},
                                    {"xls_not_written_whatever_its_case", "XLS"},
                                    {"xlsm_not_written", "xlsm"},
                                    {"colpkg_not_written", "colpkg"}}) {
        std::string lower = ext;
        for (char &ch : lower)
            ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
        v.push_back({name,
                     sample_as("glossa.dat"),
                     {"-o", std::string("words.") + ext},
                     2,
                     "vocout-sheet writes no ." + lower + " files",
                     {{std::string("words.") + ext, MISSING}}});
    }
    v.push_back({"names_differing_by_case_said_once",
                 [list](const ScratchDir &d) {
                     write_file(d / "GLOSSA.DAT", list);
                     write_file(d / "Glossa.dat", list);
                 },
                 {"-f", "csv"},
                 1,
                 "more than one file by that name but for case",
                 {{"vocout-sheet.csv", MISSING}},
                 true,
                 [](const ScratchDir &, const RunResult &r) {
                     EXPECT_EQ(r.err.find("vocout-sheet:"), r.err.rfind("vocout-sheet:")) << r.err;
                 }});
    v.push_back({"standard_output_closed",
                 sample_as("glossa.dat"),
                 {"-f", "csv", "-o", "-"},
                 1,
                 "vocout-sheet: -: Bad file descriptor",
                 {},
                 true,
                 nullptr,
                 with([](RunOptions &o) { o.close_stdout = true; })});
    // A list that cannot be read is no empty list: the old file stays.
    for (const char *form : {"csv", "apkg"}) {
        const std::string out = std::string("old.") + form;
        v.push_back({form == std::string("csv") ? "standard_input_closed_csv"
                                                : "standard_input_closed_apkg",
                     [out](const ScratchDir &d) { write_file(d / out, "old"); },
                     {"-o", out, "-"},
                     1,
                     "vocout-sheet: standard input: Bad file descriptor",
                     {{out, "old"}},
                     true,
                     nullptr,
                     with([](RunOptions &o) { o.stdin_path.clear(); })});
    }
    v.push_back({"help_to_a_closed_standard_output",
                 sample_as("glossa.dat"),
                 {"--help"},
                 1,
                 "vocout-sheet: standard output: Bad file descriptor",
                 {},
                 true,
                 nullptr,
                 with([](RunOptions &o) { o.close_stdout = true; })});
    v.push_back({"name_near_the_limit",
                 sample_as("glossa.dat"),
                 {"-o", std::string(251, 'n') + ".csv"},
                 0,
                 "",
                 {{std::string(251, 'n') + ".csv", csv}},
                 true});
    v.push_back({"dangling_link_target_made",
                 [list](const ScratchDir &d) {
                     write_file(d / "glossa.dat", list);
                     ::mkdir((d / "real").c_str(), 0755);
                     ASSERT_EQ(::symlink("real/none.csv", (d / "dead.csv").c_str()), 0);
                 },
                 {"-o", "dead.csv"},
                 0,
                 "",
                 {{"real/none.csv", csv}},
                 true,
                 [](const ScratchDir &d, const RunResult &) {
                     EXPECT_TRUE(S_ISLNK(mode_of(d / "dead.csv")));
                 }});
    v.push_back({"directory_not_writable",
                 [list](const ScratchDir &d) {
                     ::mkdir((d / "ro").c_str(), 0755);
                     write_file(d / "ro/out.csv", "old");
                     own_by_user(d / "ro/out.csv", 0666);
                     write_file(d / "glossa.dat", list);
                     own_by_user(d / "glossa.dat", 0644);
                     ::chmod(d.path().c_str(), 0777);
                 },
                 {"-o", "ro/out.csv"},
                 1,
                 "vocout-sheet: ro/out.csv: Permission denied: vocout-sheet writes a new file "
                 "beside it and renames it into place, so its directory must be writable",
                 {{"ro/out.csv", "old"}},
                 true,
                 nullptr,
                 with([](RunOptions &o) { o.as_nobody = true; })});
    // A workbook for a pipe is made in the current directory first.
    v.push_back({"pipe_from_a_directory_not_writable",
                 [list](const ScratchDir &d) {
                     write_file(d / "glossa.dat", list);
                     own_by_user(d / "glossa.dat", 0644);
                     ::chmod(d.path().c_str(), 0555);
                 },
                 {"-f", "xlsx", "-o", "-"},
                 1,
                 "vocout-sheet: .: Permission denied: the xlsx file is made in the current "
                 "directory first and then copied to standard output, so the current directory "
                 "must be writable",
                 {{"vocout-sheet.xlsx", MISSING}},
                 true,
                 nullptr,
                 with([](RunOptions &o) { o.as_nobody = true; })});
    v.push_back(
        {"to_standard_output",
         sample_as("glossa.dat"),
         {"-f", "csv", "-o", "-"},
         0,
         "",
         {{"vocout-sheet.csv", MISSING}, {"-", MISSING}},
         false,
         [csv](const ScratchDir &, const RunResult &r) { EXPECT_TRUE(same_bytes(r.out, csv)); }});
    v.push_back({"output_is_the_list",
                 sample_as("glossa.dat"),
                 {"-f", "csv", "-o", "glossa.dat"},
                 1,
                 "vocout-sheet: glossa.dat: is the word list",
                 {{"glossa.dat", list}}});
    v.push_back({"output_is_the_list_by_a_link",
                 [list](const ScratchDir &d) {
                     write_file(d / "glossa.dat", list);
                     ASSERT_EQ(::symlink("glossa.dat", (d / "out.csv").c_str()), 0);
                 },
                 {"-o", "out.csv"},
                 1,
                 "vocout-sheet: out.csv: is the word list",
                 {{"glossa.dat", list}},
                 true});
    v.push_back({"output_is_the_list_by_a_hard_link",
                 [list](const ScratchDir &d) {
                     write_file(d / "glossa.dat", list);
                     ASSERT_EQ(::link((d / "glossa.dat").c_str(), (d / "out.csv").c_str()), 0);
                 },
                 {"-o", "out.csv"},
                 1,
                 "vocout-sheet: out.csv: is the word list",
                 {{"glossa.dat", list}},
                 true});
    v.push_back({"standard_output_is_the_list",
                 sample_as("glossa.dat"),
                 {"-f", "cards", "-o", "-"},
                 1,
                 "vocout-sheet: -: is the word list",
                 {{"glossa.dat", list}},
                 true,
                 nullptr,
                 with([](RunOptions &o) {
                     o.stdout_path = "glossa.dat";
                     o.stdout_append = true;
                 })});
    v.push_back({"standard_error_is_the_list",
                 sample_as("glossa.dat"),
                 {"-f", "nothing"},
                 2,
                 "",
                 {{"glossa.dat", list}},
                 true,
                 nullptr,
                 with([](RunOptions &o) {
                     o.stderr_path = "glossa.dat";
                     o.stderr_append = true;
                 })});
    // The list's name outside the code page, where Windows' narrow calls
    // cannot open it to compare.
    const std::string tango = "\xe5\x8d\x98\xe8\xaa\x9e.dat"; // 単語.dat
    // Nothing goes into the list, and that is said: the help was asked for.
    v.push_back({"help_onto_a_list_of_any_name",
                 sample_as(tango),
                 {tango, "--help"},
                 1,
                 "vocout-sheet: standard output: is the word list: nothing is written there",
                 {{tango, list}},
                 false,
                 nullptr,
                 with([tango](RunOptions &o) {
                     o.stdout_path = tango;
                     o.stdout_append = true;
                 })});
    v.push_back({"usage_onto_a_list_of_any_name",
                 sample_as(tango),
                 {tango, "-x"},
                 2,
                 "",
                 {{tango, list}},
                 false,
                 nullptr,
                 with([tango](RunOptions &o) {
                     o.stderr_path = tango;
                     o.stderr_append = true;
                 })});
    // Standard error added to the list, which a run must then not read:
    // every message would become part of it.
    v.push_back({"run_with_stderr_onto_a_list_of_any_name",
                 sample_as(tango),
                 {tango},
                 1,
                 "",
                 {{tango, list}, {"vocout-sheet.xlsx", MISSING}},
                 false,
                 nullptr,
                 with([tango](RunOptions &o) {
                     o.stderr_path = tango;
                     o.stderr_append = true;
                 })});
    v.push_back({"output_is_directory",
                 [list](const ScratchDir &d) {
                     write_file(d / "glossa.dat", list);
                     ::mkdir((d / "out.csv").c_str(), 0755);
                 },
                 {"-o", "out.csv"},
                 1,
                 "vocout-sheet: out.csv: is a directory",
                 {}});
    v.push_back({"old_output_replaced",
                 with_old("vocout-sheet.csv", std::string(5000, 'o')),
                 {"-f", "csv"},
                 0,
                 "",
                 {{"vocout-sheet.csv", csv}}});
    v.push_back({"partial_record_keeps_whole_records",
                 [list](const ScratchDir &d) { write_file(d / "glossa.dat", list + "tail"); },
                 {"-f", "csv"},
                 1,
                 "vocout-sheet: glossa.dat: ends inside a record: the last 4 bytes are part of "
                 "no row",
                 {{"vocout-sheet.csv", csv}}});
    v.push_back({"mode_kept",
                 [list](const ScratchDir &d) {
                     write_file(d / "glossa.dat", list);
                     write_file(d / "deck.txt", "old");
                     ::chmod((d / "deck.txt").c_str(), 0640);
                 },
                 {"-o", "deck.txt"},
                 0,
                 "",
                 {{"deck.txt", cards}},
                 true,
                 [](const ScratchDir &d, const RunResult &) {
                     EXPECT_EQ(mode_of(d / "deck.txt") & 07777, 0640u);
                 }});
    v.push_back({"link_kept_and_its_target_written",
                 [list](const ScratchDir &d) {
                     write_file(d / "glossa.dat", list);
                     ::mkdir((d / "real").c_str(), 0755);
                     write_file(d / "real/deck.txt", "old");
                     ASSERT_EQ(::symlink("real/deck.txt", (d / "deck.txt").c_str()), 0);
                 },
                 {"-o", "deck.txt"},
                 0,
                 "",
                 {{"real/deck.txt", cards}},
                 true,
                 [](const ScratchDir &d, const RunResult &) {
                     EXPECT_TRUE(S_ISLNK(mode_of(d / "deck.txt")));
                     EXPECT_TRUE(std::filesystem::is_empty(d.path() + "/real/") ||
                                 std::distance(std::filesystem::directory_iterator(d / "real"),
                                               std::filesystem::directory_iterator{}) == 1)
                         << "a temporary file was left beside the link's target";
                 }});
    // A relative link leads from the folder it is in, not from the
    // current directory.
    v.push_back({"relative_link_in_a_folder_followed_from_there",
                 [list](const ScratchDir &d) {
                     write_file(d / "glossa.dat", list);
                     ::mkdir((d / "dir").c_str(), 0755);
                     ::mkdir((d / "dir/real").c_str(), 0755);
                     write_file(d / "dir/real/deck.txt", "old");
                     ASSERT_EQ(::symlink("real/deck.txt", (d / "dir/deck.txt").c_str()), 0);
                 },
                 {"-o", "dir/deck.txt"},
                 0,
                 "",
                 {{"dir/real/deck.txt", cards}},
                 true,
                 [](const ScratchDir &d, const RunResult &) {
                     EXPECT_TRUE(S_ISLNK(mode_of(d / "dir/deck.txt")));
                     EXPECT_EQ(mode_of(d / "real"), 0u) << "followed from the current directory";
                 }});
    v.push_back({"xlsx_to_a_device",
                 sample_as("glossa.dat"),
                 {"-f", "xlsx", "-o", "/dev/null"},
                 0,
                 "",
                 {},
                 true});
    v.push_back({"held_by_libreoffice",
                 with_old("vocout-sheet.xlsx", "old"),
                 {},
                 1,
                 "vocout-sheet: vocout-sheet.xlsx: in use by another program",
                 {{"vocout-sheet.xlsx", "old"}},
                 true,
                 nullptr,
                 RunOptions{}});
    // LibreOffice's lock file beside the workbook it has open.
    v.back().setup = [list](const ScratchDir &d) {
        write_file(d / "glossa.dat", list);
        write_file(d / "vocout-sheet.xlsx", "old");
        write_file(d / ".~lock.vocout-sheet.xlsx#", ",user,host,01.01.2026 00:00,user;");
    };
    v.push_back({"names_in_japanese",
                 [list](const ScratchDir &d) {
                     ::mkdir((d / "\xe8\xaa\x9e\xe5\xbd\x99").c_str(), 0755); // 語彙
                     write_file(d / "\xe8\xaa\x9e\xe5\xbd\x99/\xe5\x8d\x98\xe8\xaa\x9e.dat", list);
                 },
                 {"-o", "\xe8\xaa\x9e\xe5\xbd\x99/\xe5\x87\xba\xe5\x8a\x9b.csv", // 語彙/出力.csv
                  "\xe8\xaa\x9e\xe5\xbd\x99/\xe5\x8d\x98\xe8\xaa\x9e.dat"}, // 語彙/単語.dat
                 0,
                 "",
                 {{"\xe8\xaa\x9e\xe5\xbd\x99/\xe5\x87\xba\xe5\x8a\x9b.csv", csv}}});
    v.push_back({"xlsx_in_a_japanese_folder",
                 [list](const ScratchDir &d) {
                     ::mkdir((d / "\xe8\xaa\x9e\xe5\xbd\x99").c_str(), 0755); // 語彙
                     write_file(d / "glossa.dat", list);
                 },
                 {"-o", "\xe8\xaa\x9e\xe5\xbd\x99/\xe5\x87\xba\xe5\x8a\x9b.xlsx"}, // 語彙/出力.xlsx
                 0,
                 "",
                 {},
                 false,
                 [list](const ScratchDir &d, const RunResult &) {
                     EXPECT_EQ(
                         read_cells(d / "\xe8\xaa\x9e\xe5\xbd\x99/\xe5\x87\xba\xe5\x8a\x9b.xlsx"),
                         model_cells(list));
                 }});
    v.push_back({"list_from_standard_input",
                 [](const ScratchDir &) {},
                 {"-f", "csv", "-"},
                 0,
                 "",
                 {{"vocout-sheet.csv", csv}},
                 false,
                 nullptr,
                 with([list](RunOptions &o) { o.stdin_bytes = list; })});
    // From a pipe the list's length is unknown: the table that counts
    // each record's like before it grows while the words come in, and its
    // counts must come through each growth as they were.
    std::string repeats;
    for (int i = 0; i < 4; ++i)
        repeats += numbered_list(3000).in;
    v.push_back({"cards_of_repeated_words_from_standard_input",
                 [](const ScratchDir &) {},
                 {"-f", "cards", "-"},
                 0,
                 "",
                 {{"vocout-cards.txt", model_cards(repeats)}},
                 false,
                 nullptr,
                 with([repeats](RunOptions &o) { o.stdin_bytes = repeats; })});
    // A slot of the table holds a count up to 254; one record repeated
    // past that is counted on elsewhere, beside one that is not.
    std::string many;
    const std::string same = numbered_list(1).in;
    const std::string other = numbered_list(2).in.substr(REC_LEN);
    for (int i = 0; i < 300; ++i)
        many += same + (i % 100 == 0 ? other : "");
    v.push_back({"cards_of_a_word_repeated_past_a_slots_count",
                 [many](const ScratchDir &d) { write_file(d / "glossa.dat", many); },
                 {"-f", "cards"},
                 0,
                 "",
                 {{"vocout-cards.txt", model_cards(many)}}});
    return v;
}

void PrintTo(const SheetRun &c, std::ostream *os) { *os << c.name; }

class SheetRuns : public ::testing::TestWithParam<SheetRun> {};

TEST_P(SheetRuns, StatusMessagesAndFiles) {
    const SheetRun &c = GetParam();
    if (c.posix_only && windows_target())
        GTEST_SKIP() << "links, modes, standard streams as files and devices are POSIX's";
    ScratchDir d;
    c.setup(d);
    RunOptions opt = c.opt;
    opt.exe = sheet_exe();
    opt.args = c.args;
    const RunResult r = run_vocout(d.path(), opt);
    EXPECT_EQ(r.status, c.status) << r.err;
    std::string err = r.err;
    if (!opt.stderr_path.empty())
        err = "";
    if (c.err_has.empty())
        EXPECT_EQ(err, "");
    else
        EXPECT_NE(err.find(c.err_has), std::string::npos) << err;
    for (const auto &[name, bytes] : c.files)
        EXPECT_TRUE(same_bytes(read_file(d / name), for_dir(bytes, d))) << name;
    if (c.also)
        c.also(d, r);
    // No temporary file stays behind, whatever happened.
    for (const auto &e : std::filesystem::directory_iterator(d.path())) {
        const std::string name = e.path().filename().string();
        EXPECT_TRUE(name[0] != '.' || name.rfind(".~lock.", 0) == 0 || name == ".bin")
            << name << " was left";
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, SheetRuns, ::testing::ValuesIn(sheet_runs()),
                         [](const auto &info) { return std::string(info.param.name); });

// The flashcard deck's name, as the card file's header gives it, from the
// list's name, its folder's or --deck; and the names that are refused.
struct DeckCase {
    const char *name;
    std::string folder; // the list's folder, in which the run is
    std::string list;   // its name there; "-": standard input
    std::vector<std::string> args;
    int status;
    // Which of the two it is follows from the status: with 2 the text is looked for in standard
    // error, otherwise it must be the deck in the card file's header.
    std::string deck_or_error; // the deck, or what a usage error says
    bool posix_only = false;   // names that are no UTF-8
};

void PrintTo(const DeckCase &c, std::ostream *os) { *os << c.name; }

class Decks : public ::testing::TestWithParam<DeckCase> {};

TEST_P(Decks, NamedAfterTheList) {
    const DeckCase &c = GetParam();
    if (c.posix_only && windows_target())
        GTEST_SKIP() << "a name that is no UTF-8 is POSIX's";
    ScratchDir top;
    // The folder is made inside the scratch directory because its name is part of the case: the
    // deck may be called after it, so the scratch directory's own name would not do.
    const std::string d = top / c.folder;
    ASSERT_EQ(::mkdir(d.c_str(), 0755), 0);
    RunOptions opt;
    opt.exe = sheet_exe();
    // The case's arguments come after these, so a case may give -f again. The one that pairs
    // --deck with csv relies on the later form being the one that counts.
    opt.args = {"-f", "cards"};
    opt.args.insert(opt.args.end(), c.args.begin(), c.args.end());
    if (c.list == "-") {
        opt.stdin_bytes = sample_list().in;
        opt.args.push_back("-");
    } else {
        write_file(d + "/" + c.list, sample_list().in);
        // The default name is not passed, so that the program finds the list by itself and names
        // the deck after the folder.
        if (c.list != "glossa.dat")
            opt.args.push_back(c.list);
    }
    const RunResult r = run_vocout(d, opt);
    EXPECT_EQ(r.status, c.status) << r.err;
    if (c.status == 2) {
        EXPECT_NE(r.err.find(c.deck_or_error), std::string::npos) << r.err;
        return;
    }
    const std::string cards = read_file(d + "/vocout-cards.txt");
    // Everything before "#tags" is compared, which is exactly the three header lines up to the
    // deck. A missing file gives a text that cannot match.
    EXPECT_EQ(cards.substr(0, cards.find("#tags")),
              "#separator:tab\n#html:true\n#deck:" + c.deck_or_error + "\n");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Decks,
    ::testing::Values(
        DeckCase{"glossa_dat_by_its_folder", "Lesson 3", "glossa.dat", {}, 0, "Lesson 3"},
        DeckCase{"dos_name_by_its_folder", "a::b", "GLOSSA.DAT", {}, 0, "a_b"},
        DeckCase{"other_list_by_its_name", "x", "kanji.words.dat", {}, 0, "kanji.words"},
        DeckCase{"standard_input_by_the_directory", "From a pipe", "-", {}, 0, "From a pipe"},
        DeckCase{"deck_given_trimmed_with_its_hierarchy",
                 "x",
                 "glossa.dat",
                 {"--deck", "  Japanese::Lesson 1 "},
                 0,
                 "Japanese::Lesson 1"},
        DeckCase{"deck_given_in_one_argument", "x", "glossa.dat", {"--deck=N5"}, 0, "N5"},
        DeckCase{"folder_name_no_utf8", "caf\xe9", "glossa.dat", {}, 0, "caf\xef\xbf\xbd", true},
        DeckCase{
            "deck_of_white_space", "x", "glossa.dat", {"--deck", " \t "}, 2, "--deck needs a name"},
        DeckCase{"deck_for_a_spreadsheet",
                 "x",
                 "glossa.dat",
                 {"-f", "csv", "--deck", "N5"},
                 2,
                 "--deck is for the flashcard forms"},
        DeckCase{"collection_restore_name",
                 "x",
                 "glossa.dat",
                 {"-o", "Collection.apkg"},
                 2,
                 "Anki takes a package of that name for a whole collection"},
        DeckCase{"backup_restore_name",
                 "x",
                 "glossa.dat",
                 {"-o", "backup-2026-12-21.apkg"},
                 2,
                 "Anki takes a package of that name for a whole collection"},
        DeckCase{"whole_collection_package",
                 "x",
                 "glossa.dat",
                 {"-o", "words.colpkg"},
                 2,
                 "vocout-sheet writes no .colpkg files"}),
    [](const auto &info) { return std::string(info.param.name); });

// Failures on the way: a full disk, a failed read, a signal. The file
// that was there before stays as it was, and no temporary file stays.
struct SheetFault {
    const char *name;
    const char *form;
    // Each kind is brought about in its own way: a directory on a small file system, an error that
    // strace injects into a read, or a signal sent while the list comes slowly through a FIFO.
    enum { full_disk, read_error, signal } kind;
    int sig = 0;
};

bool temp_left(const std::string &dir) {
    // Any name that begins with a dot counts; the iterator itself leaves out "." and "..". A
    // temporary file without a name cannot be seen this way, which is what writing_in is for.
    for (const auto &e : std::filesystem::directory_iterator(dir))
        if (e.path().filename().string()[0] == '.')
            return true;
    return false;
}

// True when process `pid` has a file open in `dir` other than the list.
bool writing_in(int pid, const std::string &dir) {
    // With an error code, a process that has already ended gives an empty listing and so false,
    // not an exception.
    std::error_code ec;
    for (const auto &fd :
         std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec)) {
        std::error_code e2;
        const std::string to = std::filesystem::read_symlink(fd.path(), e2).string();
        // On Linux the link of an unnamed file still begins with the directory it was opened in,
        // so it is found here. `dir` must be the path as the kernel gives it, without links. The
        // list is excluded because it is open in that directory from the start.
        if (to.rfind(dir + "/", 0) == 0 && to != dir + "/glossa.dat")
            return true;
    }
    return false;
}

void PrintTo(const SheetFault &c, std::ostream *os) { *os << c.name; }

class SheetFaults : public ::testing::TestWithParam<SheetFault> {};

// The three faults share one frame: an old output with known bytes, a long list, a run that must
// not finish. Only the preparation and the expected status differ.
TEST_P(SheetFaults, OldFileStays) {
    const SheetFault &c = GetParam();
    if (windows_target())
        GTEST_SKIP() << "a small file system, strace and POSIX signals";
    const std::string form = c.form;
    const std::string out = form == "xlsx"   ? "vocout-sheet.xlsx"
                            : form == "csv"  ? "vocout-sheet.csv"
                            : form == "apkg" ? "vocout-cards.apkg"
                                             : "vocout-cards.txt";
    const WordList list = numbered_list(40000);
    ScratchDir store;
    std::unique_ptr<ScratchDir> dir;
    RunOptions opt;
    opt.exe = sheet_exe();
    opt.args = {"-f", form};
    if (c.kind == SheetFault::full_disk) {
        const char *small = std::getenv("VOCOUT_SMALL_FS");
        if (small == nullptr || *small == '\0')
            GTEST_SKIP() << "set VOCOUT_SMALL_FS to a directory on a small file system";
        dir = std::make_unique<ScratchDir>(small);
        // The list is kept outside the small file system and reached by a link, so that the space
        // there goes to the output alone.
        write_file(store / "glossa.dat", list.in);
        ASSERT_EQ(::symlink((store / "glossa.dat").c_str(), (*dir / "glossa.dat").c_str()), 0);
    } else {
        dir = std::make_unique<ScratchDir>();
    }
    const ScratchDir &d = *dir;
    write_file(d / out, "old");
    if (c.kind == SheetFault::read_error) {
        if (std::system("strace -V >/dev/null 2>&1") != 0)
            GTEST_SKIP() << "strace is not installed";
        write_file(d / "glossa.dat", list.in);
        // The path filter makes strace count only reads of the list, and the 20th of them fails,
        // when part of the list has already been taken in. Its own log goes to /dev/null so that
        // it does not mix with the messages the test reads.
        opt.wrapper = {"strace",     "-f",        "-qq",
                       "-o",         "/dev/null", "-e",
                       "trace=read", "-e",        "inject=read:error=EIO:when=20",
                       "-P",         "glossa.dat"};
    }
    if (c.kind == SheetFault::signal) {
        // A FIFO lets the test hold the program in the middle of the list: after half of the words
        // it waits for more, and the signal finds it there.
        ASSERT_EQ(::mkfifo((d / "glossa.dat").c_str(), 0600), 0);
        opt.while_running = [&](int pid) {
            const int fd = fifo_writer(d / "glossa.dat");
            // Without a writer no signal is sent, and the status check after the run then fails.
            if (fd < 0)
                return;
            // The loop further down waits at most 5000 times 200 microseconds of sleep, about a
            // second, and then sends the signal in any case.
            const std::size_t half = list.in.size() / 2;
            (void)!::write(fd, list.in.data(), half);
            // The temporary file is open once the words are on their way
            // (it may have no name to see in the directory).
            for (int i = 0; i < 5000 && !temp_left(d.path()) && !writing_in(pid, d.path()); ++i)
                std::this_thread::sleep_for(std::chrono::microseconds(200));
            ::kill(pid, c.sig);
            // The FIFO stays open for a moment after the signal. Closed at once, it would show the
            // program the end of its list, and the run could finish with half the words before the
            // signal took effect.
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            ::close(fd);
        };
    }
    const RunResult r = run_vocout(d.path(), opt);
    if (c.kind == SheetFault::signal) {
        // A run ended by SIGTERM, which is 15, must show as 143, as a shell reports it, and one
        // ended by SIGKILL as 137.
        EXPECT_EQ(r.status, 128 + c.sig) << r.err;
    } else {
        EXPECT_EQ(r.status, 1) << r.err;
        const std::string why =
            c.kind == SheetFault::full_disk ? "No space left on device" : "Input/output error";
        EXPECT_NE(r.err.find(why), std::string::npos) << r.err;
    }
    EXPECT_EQ(read_file(d / out), "old");
    EXPECT_FALSE(temp_left(d.path())) << "a temporary file was left";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SheetFaults,
    ::testing::Values(SheetFault{"full_disk_xlsx", "xlsx", SheetFault::full_disk},
                      SheetFault{"full_disk_csv", "csv", SheetFault::full_disk},
                      SheetFault{"full_disk_cards", "cards", SheetFault::full_disk},
                      SheetFault{"full_disk_apkg", "apkg", SheetFault::full_disk},
                      SheetFault{"read_error_xlsx", "xlsx", SheetFault::read_error},
                      SheetFault{"read_error_apkg", "apkg", SheetFault::read_error},
                      SheetFault{"sigterm_apkg", "apkg", SheetFault::signal, SIGTERM},
                      SheetFault{"read_error_csv", "csv", SheetFault::read_error},
                      SheetFault{"sigterm_xlsx", "xlsx", SheetFault::signal, SIGTERM},
                      SheetFault{"sigint_csv", "csv", SheetFault::signal, SIGINT},
                      SheetFault{"sighup_cards", "cards", SheetFault::signal, SIGHUP},
                      SheetFault{"sigusr1_csv", "csv", SheetFault::signal, SIGUSR1},
                      SheetFault{"sigalrm_xlsx", "xlsx", SheetFault::signal, SIGALRM},
                      SheetFault{"sigxcpu_cards", "cards", SheetFault::signal, SIGXCPU},
                      // Sent by another process: a stop, unlike the system's
                      // own at a file-size limit, which fails the write.
                      SheetFault{"sigxfsz_csv", "csv", SheetFault::signal, SIGXFSZ},
                      SheetFault{"sigxfsz_apkg", "apkg", SheetFault::signal, SIGXFSZ},
                      // Nothing can be done at a SIGKILL: the file must have no name.
                      SheetFault{"sigkill_xlsx", "xlsx", SheetFault::signal, SIGKILL},
                      SheetFault{"sigkill_csv", "csv", SheetFault::signal, SIGKILL},
                      // Nor may the package's database, once SQLite has it open.
                      SheetFault{"sigkill_apkg", "apkg", SheetFault::signal, SIGKILL}),
    [](const auto &info) { return std::string(info.param.name); });

// A workbook, CSV file or deck cut short anywhere, by a file-size limit at
// every KiB or a disk full at every block: each run either writes the
// whole file or fails, saying so, with the old file kept and no temporary
// file left. (The library's copy of a sheet's rows once lost its last
// rows silently while the zip still read as sound.)
struct SheetCut {
    const char *name;
    const char *form;
    // With file_size the limit set on the process decides how much can be written; with full_disk
    // a filler file leaves only so much free.
    enum { file_size, full_disk } kind;
};

void PrintTo(const SheetCut &c, std::ostream *os) { *os << c.name; }

class SheetCuts : public ::testing::TestWithParam<SheetCut> {};

TEST_P(SheetCuts, WholeOrFailed) {
    const SheetCut &c = GetParam();
    const std::string form = c.form;
    const std::string out = form == "xlsx"   ? "vocout-sheet.xlsx"
                            : form == "csv"  ? "vocout-sheet.csv"
                            : form == "apkg" ? "vocout-cards.apkg"
                                             : "vocout-cards.txt";
    const char *small = std::getenv("VOCOUT_SMALL_FS");
    if (c.kind == SheetCut::full_disk && (small == nullptr || *small == '\0'))
        GTEST_SKIP() << "set VOCOUT_SMALL_FS to a directory on a small file system";
    const std::string list = numbered_list(150).in;
    ScratchDir store;
    write_file(store / "glossa.dat", list);
    const std::string want_here = form == "csv"     ? model_csv(list)
                                  : form == "cards" ? model_cards(list)
                                  : form == "apkg"  ? model_notes(list)
                                                    : model_cells(list);
    constexpr long STEP_LIMIT = 1024;
    constexpr long STEP_DISK = 4096;
    int wholes = 0;
    int steps = 0;
    for (long room = 0; wholes < 2 && steps < 400; ++steps) {
        const long step = c.kind == SheetCut::file_size ? STEP_LIMIT : STEP_DISK;
        std::unique_ptr<ScratchDir> dir;
        RunOptions opt;
        opt.exe = sheet_exe();
        opt.args = {"-f", form};
        dir = c.kind == SheetCut::file_size ? std::make_unique<ScratchDir>()
                                            : std::make_unique<ScratchDir>(small);
        const ScratchDir &d = *dir;
        write_file(d / out, "old");
        ASSERT_EQ(::symlink((store / "glossa.dat").c_str(), (d / "glossa.dat").c_str()), 0);
        if (c.kind == SheetCut::file_size) {
            opt.fsize_limit = room;
            // With SIGXFSZ at its default, as a shell's `ulimit -f` leaves
            // it: the limit must be a failure that is said, not a death.
            // (Wine handles the signal itself.)
            opt.fsize_signal = !windows_target();
        } else {
            struct statvfs vfs {};
            ASSERT_EQ(::statvfs(small, &vfs), 0);
            const long free_now = static_cast<long>(vfs.f_bavail * vfs.f_frsize);
            ASSERT_GT(free_now, room) << "the small file system is too small for the sweep";
            ASSERT_LT(free_now, 64L << 20) << small << " is no small file system";
            write_file(d / "filler", std::string(free_now - room, '\0'));
        }
        const RunResult r = run_vocout(d.path(), opt);
        SCOPED_TRACE(std::to_string(room) + " bytes of room");
        if (r.status == 0) {
            ++wholes;
            // The old file is no package to go by.
            EXPECT_EQ(r.err, form == "apkg" ? "vocout-sheet: " + out +
                                                  ": not read as the earlier package (not a zip "
                                                  "file): every note is made as new" +
                                                  (windows_target() ? "\r\n" : "\n")
                                            : "");
            EXPECT_EQ(form == "xlsx"   ? read_cells(d / out)
                      : form == "apkg" ? read_notes(d / out)
                                       : read_file(d / out),
                      for_dir(want_here, d));
        } else {
            EXPECT_EQ(r.status, 1) << r.err;
            EXPECT_EQ(r.err.rfind("vocout-sheet: " + out + ": ", 0), 0u) << r.err;
            if (c.kind == SheetCut::full_disk && form != "xlsx") {
                EXPECT_NE(r.err.find("No space left on device"), std::string::npos) << r.err;
            }
            // The system's reason, also where SQLite's own is another call's.
            if (c.kind == SheetCut::file_size && !windows_target())
                expect_holds(r.err, "File too large");
            EXPECT_EQ(read_file(d / out), "old");
        }
        EXPECT_FALSE(temp_left(d.path())) << "a temporary file was left";
        if (::testing::Test::HasFailure())
            break;
        room += step;
    }
    EXPECT_EQ(wholes, 2) << "no room was enough";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SheetCuts,
    ::testing::Values(SheetCut{"file_size_xlsx", "xlsx", SheetCut::file_size},
                      SheetCut{"file_size_csv", "csv", SheetCut::file_size},
                      SheetCut{"file_size_cards", "cards", SheetCut::file_size},
                      SheetCut{"full_disk_xlsx", "xlsx", SheetCut::full_disk},
                      SheetCut{"full_disk_csv", "csv", SheetCut::full_disk},
                      SheetCut{"full_disk_cards", "cards", SheetCut::full_disk},
                      SheetCut{"file_size_apkg", "apkg", SheetCut::file_size},
                      SheetCut{"full_disk_apkg", "apkg", SheetCut::full_disk}),
    [](const auto &info) { return std::string(info.param.name); });

// Too little memory for the flashcard forms (`ulimit -v`): each run either
// makes its file or says why and fails, the old file kept and nothing left
// beside it; none ends on an uncaught exception.
class SheetMemory : public ::testing::TestWithParam<const char *> {};

TEST_P(SheetMemory, SaidNotCrashed) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "AddressSanitizer's shadow memory needs more address space than any limit";
#endif
    if (windows_target() || dos_target())
        GTEST_SKIP() << "an address-space limit is POSIX's";
    const std::string form = GetParam();
    const std::string out = std::string("old.") + form;
    ScratchDir store;
    // Long enough for the card file's counts to need more than the least.
    write_file(store / "glossa.dat", numbered_list(form == "cards" ? 400000 : 50000).in);
    int made = 0;
    int said = 0;
    // Below 8 MiB the C library itself cannot be loaded.
    for (const long mib : {8L, 10L, 12L, 16L, 24L, 32L, 48L, 64L, 96L, 128L, 192L, 256L, 384L}) {
        ScratchDir d;
        write_file(d / out, "old");
        ASSERT_EQ(::symlink((store / "glossa.dat").c_str(), (d / "glossa.dat").c_str()), 0);
        RunOptions opt;
        opt.exe = sheet_exe();
        opt.args = {"-f", form, "-o", out};
        opt.as_limit = mib << 20;
        const RunResult r = run_vocout(d.path(), opt);
        SCOPED_TRACE(std::to_string(mib) + " MiB of address space");
        ASSERT_TRUE(r.status == 0 || r.status == 1) << r.status << " " << r.err;
        if (r.status == 0) {
            ++made;
        } else {
            ++said;
            EXPECT_EQ(r.err.rfind("vocout-sheet: ", 0), 0u) << r.err;
            EXPECT_EQ(read_file(d / out), "old");
        }
        EXPECT_FALSE(temp_left(d.path())) << "a temporary file was left";
    }
    EXPECT_GT(made, 0) << "no limit was enough";
    EXPECT_GT(said, 0) << "every limit was enough";
}

INSTANTIATE_TEST_SUITE_P(Forms, SheetMemory, ::testing::Values("apkg", "cards"),
                         [](const auto &info) { return std::string(info.param); });

// Standard output a pipe whose reader went away after 10 bytes: every form
// says the pipe ended, not that a disk is full (Windows' C library says
// "Invalid argument" there, which a full disk's mapping turned into "No
// space left on device").
TEST(WindowsPipe, EndedSaidAsSuch) {
    if (!windows_target())
        GTEST_SKIP() << "Windows' own way of saying it";
    ScratchDir d;
    write_file(d / "glossa.dat", numbered_list(20000).in);
    for (const char *form : {"csv", "cards", "xlsx", "apkg"}) {
        SCOPED_TRACE(form);
        const std::string cmd = "cd '" + d.path() + "' && wine '" + sheet_exe() + "' -f " + form +
                                " -o - glossa.dat 2>err.txt </dev/null | head -c 10 >/dev/null";
        int status = 0;
        (void)command_output(cmd, status);
        expect_holds(read_file(d / "err.txt"), "vocout-sheet: -: Broken pipe");
    }
}

// A list in a drive's root (a drive of Wine's own that leads to the case's
// directory): the root has no name, and the deck is "vocout", as for /.
TEST(WindowsDecks, DriveRoot) {
    const char *prefix = std::getenv("WINEPREFIX");
    if (!windows_target() || prefix == nullptr)
        GTEST_SKIP() << "a drive of Wine's own";
    ScratchDir d;
    write_file(d / "glossa.dat", sample_list().in);
    const std::string drive = std::string(prefix) + "/dosdevices/y:";
    (void)::unlink(drive.c_str());
    ASSERT_EQ(::symlink(d.path().c_str(), drive.c_str()), 0);
    for (const char *list : {"Y:\\glossa.dat", "y:glossa.dat"}) {
        SCOPED_TRACE(list);
        RunOptions opt;
        opt.exe = sheet_exe();
        opt.args = {"-f", "cards", "-o", "Y:\\vocout-cards.txt", list};
        const RunResult r = run_vocout(d.path(), opt);
        EXPECT_EQ(r.status, 0) << r.err;
        const std::string cards = read_file(d / "vocout-cards.txt");
        EXPECT_EQ(cards.substr(0, cards.find("#tags")),
                  "#separator:tab\n#html:true\n#deck:vocout\n");
    }
    // A package named on the drive alone, from another folder: made in
    // the drive's folder, beside where it goes.
    ScratchDir elsewhere;
    RunOptions opt;
    opt.exe = sheet_exe();
    opt.args = {"-f", "apkg", "-o", "y:words.apkg", "Y:\\glossa.dat"};
    const RunResult r = run_vocout(elsewhere.path(), opt);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(read_notes(d / "words.apkg"), model_notes(sample_list().in));
    EXPECT_FALSE(temp_left(elsewhere.path())) << "a temporary file was left";
    (void)::unlink(drive.c_str());
}

// A list and its output in a folder deeper than SQLite's own limit of 512
// bytes (four folders of 60 Japanese characters: 720 bytes of UTF-8), for
// every form: the package's databases and SQLite's temporary store are
// there too.
TEST(SheetDeepFolder, EveryForm) {
    if (windows_target() || dos_target())
        GTEST_SKIP() << "the path limit of SQLite's POSIX layer";
    ScratchDir d;
    std::string deep;
    std::string part;
    for (int i = 0; i < 60; ++i)
        part += "\xe5\x8d\x98"; // U+5358
    for (int i = 0; i < 4; ++i) {
        deep += (deep.empty() ? "" : "/") + part;
        ASSERT_EQ(::mkdir((d / deep).c_str(), 0755), 0);
    }
    ASSERT_GT((d / deep).size(), 720u);
    write_file(d / (deep + "/words.dat"), sample_list().in);
    for (const char *form : {"csv", "cards", "xlsx", "apkg"}) {
        SCOPED_TRACE(form);
        const std::string out = deep + "/out." + form;
        RunOptions opt;
        opt.exe = sheet_exe();
        opt.args = {"-f", form, "-o", out, deep + "/words.dat"};
        const RunResult r = run_vocout(d.path(), opt);
        EXPECT_EQ(r.status, 0) << r.err;
        if (std::string(form) == "apkg")
            EXPECT_EQ(read_notes(d / out), model_notes(sample_list().in));
        else
            EXPECT_GT(read_file(d / out).size(), 0u);
    }
    EXPECT_FALSE(temp_left(d / deep)) << "a temporary file was left";
}

// Too few file descriptors (`ulimit -n`) for the package's files: each run
// makes the package or fails with the system's reason for the open that
// failed, the old file kept and nothing left.
TEST(SheetDescriptors, SaidAsTheSystemSaysIt) {
#if defined(__SANITIZE_ADDRESS__)
    // UndefinedBehaviorSanitizer's type checks read memory through a pipe
    // of their own, and report a fault of the program where they cannot.
    GTEST_SKIP() << "the sanitizers need descriptors of their own";
#endif
    if (windows_target() || dos_target())
        GTEST_SKIP() << "a descriptor limit is POSIX's";
    ScratchDir store;
    // Long enough for SQLite's sorter to open files of its own.
    write_file(store / "glossa.dat", numbered_list(200000).in);
    int made = 0;
    int said = 0;
    for (const long n : {8L, 12L, 16L, 20L, 24L}) {
        ScratchDir d;
        write_file(d / "old.apkg", "old");
        ASSERT_EQ(::symlink((store / "glossa.dat").c_str(), (d / "glossa.dat").c_str()), 0);
        RunOptions opt;
        opt.exe = sheet_exe();
        opt.args = {"-f", "apkg", "-o", "old.apkg"};
        opt.nofile_limit = n;
        const RunResult r = run_vocout(d.path(), opt);
        SCOPED_TRACE(std::to_string(n) + " descriptors");
        ASSERT_TRUE(r.status == 0 || r.status == 1) << r.status << " " << r.err;
        if (r.status == 0) {
            ++made;
        } else {
            ++said;
            expect_holds(r.err, "Too many open files");
            EXPECT_EQ(read_file(d / "old.apkg"), "old");
        }
        EXPECT_FALSE(temp_left(d.path())) << "a temporary file was left";
    }
    EXPECT_GT(made, 0) << "no limit was enough";
    EXPECT_GT(said, 0) << "every limit was enough";
}

// Replacing a file gives nobody more or less access than before: its ACL
// and user attributes stay, a new file gets what the directory's default
// ACL gives any new file, and root keeps the old owner.
struct SheetAccess {
    const char *name;
    // Whether these commands make dir/out.csv decides what is compared: the file with itself
    // before the run, or a new output with another new file.
    const char *setup; // shell commands in the case's directory
    bool root_only;
};

void PrintTo(const SheetAccess &c, std::ostream *os) { *os << c.name; }

class SheetAccesses : public ::testing::TestWithParam<SheetAccess> {};

// The file's owner, mode, ACL and user attributes, as the tools say them.
std::string access_of(const std::string &path) {
    // Changes into the file's directory and uses the bare name, so that the output does not depend
    // on where the scratch directory lies. The commands are joined by &&, and one that fails marks
    // the result as failed.
    int status = 0;
    const std::string out = command_output(
        "cd \"$(dirname '" + path + "')\" && stat -c '%u:%g %a' \"$(basename '" + path +
            "')\" && getfacl -cp \"$(basename '" + path + "')\" && getfattr -d -m '^user\\.' " +
            "--absolute-names \"$(basename '" + path + "')\" 2>&1",
        status);
    return status == 0 ? out : "<failed> " + out;
}

TEST_P(SheetAccesses, Kept) {
    const SheetAccess &c = GetParam();
    if (windows_target())
        GTEST_SKIP() << "POSIX ACLs and attributes";
    if (std::system("command -v setfacl >/dev/null && command -v getfattr >/dev/null") != 0)
        GTEST_SKIP() << "setfacl and getfattr (Debian's acl and attr) are not installed";
    if (c.root_only && ::geteuid() != 0)
        GTEST_SKIP() << "only root may give a file to another owner";
    ScratchDir d;
    write_file(d / "glossa.dat", sample_list().in);
    ::mkdir((d / "dir").c_str(), 0755);
    ASSERT_EQ(std::system(("cd '" + d.path() + "' && " + c.setup).c_str()), 0) << c.setup;
    // A file made as any program makes one, beside the output, to compare.
    const bool replacing = read_file(d / "dir/out.csv") != MISSING;
    // Has to be read before the run, since the file is replaced by it.
    const std::string before = replacing ? access_of(d / "dir/out.csv") : "";
    if (!replacing) {
        // Opened with mode 0666 and nothing more, so that the umask or the directory's default ACL
        // settles the rest. It comes after the setup, because a default ACL applies only to files
        // made later.
        const int fd = ::open((d / "dir/plain.csv").c_str(), O_WRONLY | O_CREAT, 0666);
        ASSERT_GE(fd, 0);
        ::close(fd);
    }
    const std::string want = replacing ? before : access_of(d / "dir/plain.csv");
    RunOptions opt;
    opt.exe = sheet_exe();
    opt.args = {"-o", "dir/out.csv"};
    const RunResult r = run_vocout(d.path(), opt);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(read_file(d / "dir/out.csv"), sample_csv());
    const std::string after = access_of(d / "dir/out.csv");
    // getfattr names the file; the names differ when comparing with plain.csv.
    auto named = [](const std::string &a) {
        // Both names become "F", so the one line that names the file is alike on both sides.
        return replace_all(replace_all(a, "out.csv", "F"), "plain.csv", "F");
    };
    EXPECT_EQ(named(after), named(want));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SheetAccesses,
    ::testing::Values(
        SheetAccess{"acl_and_attributes_kept",
                    "echo old > dir/out.csv && chmod 640 dir/out.csv && "
                    "setfacl -m u:1234:rw,g::r dir/out.csv && setfattr -n user.note -v hi "
                    "dir/out.csv",
                    false},
        SheetAccess{"default_acl_applies_to_a_new_file", "setfacl -d -m u:1234:rw,m::rw dir",
                    false},
        SheetAccess{"setgid_and_sticky_bits_kept",
                    "echo old > dir/out.csv && chmod 3640 dir/out.csv", false},
        SheetAccess{"owner_kept_by_root", "echo old > dir/out.csv && chown 1234:1234 dir/out.csv",
                    true}),
    [](const auto &info) { return std::string(info.param.name); });

// Where the file system has no unnamed files (vfat, exFAT, NFS: where old
// DOS lists live) the temporary file has a name; a run that fails removes
// it. Here the unnamed file is refused by strace and the run fails at a
// file-size limit.
class SheetNamedTemp : public ::testing::TestWithParam<const char *> {};

TEST_P(SheetNamedTemp, RemovedAfterAFailedRun) {
    if (windows_target())
        GTEST_SKIP() << "O_TMPFILE and strace";
    if (std::system("strace -V >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "strace is not installed";
    ScratchDir d;
    write_file(d / "glossa.dat", numbered_list(20000).in);
    write_file(d / "out", "old");
    RunOptions opt;
    opt.exe = sheet_exe();
    opt.args = {"-f", GetParam(), "-o", "out"};
    opt.fsize_limit = 100 * 1024;
    // The second call on the directory itself is the open of the unnamed
    // file (the first looks for a killed run's leftovers).
    opt.wrapper = {"strace",       "-f",        "-qq",
                   "-o",           "/dev/null", "-e",
                   "trace=openat", "-e",        "inject=openat:error=EOPNOTSUPP:when=2",
                   "-P",           "."};
    const RunResult r = run_vocout(d.path(), opt);
    EXPECT_EQ(r.status, 1) << r.err;
    expect_holds(r.err, "File too large");
    EXPECT_EQ(read_file(d / "out"), "old");
    EXPECT_FALSE(temp_left(d.path())) << "the named temporary file was left";
}

INSTANTIATE_TEST_SUITE_P(Forms, SheetNamedTemp, ::testing::Values("csv", "cards", "xlsx"),
                         [](const auto &i) { return std::string(i.param); });

// What a killed run left (a named temporary file, where the file system
// has no unnamed ones) is removed by a later run, but only when no run
// holds it and it has not changed for a while.
TEST(SheetLeftovers, RemovedWhenNoRunHoldsThem) {
    if (windows_target())
        GTEST_SKIP() << "POSIX locks";
    ScratchDir d;
    write_file(d / "glossa.dat", sample_list().in);
    // One name for each condition: the first is old and free, the second old but locked, the third
    // free but too young, and the fourth old and free but has a hyphen where the program's
    // temporary names have a dot. Only the first may go.
    const std::vector<std::string> names = {".vocout-sheet.killed", ".vocout-sheet.inrun0",
                                            ".vocout-sheet.young0", ".vocout-sheet-other"};
    for (const auto &n : names)
        write_file(d / n, "left");
    // An hour back. The third file is left out of the loop on purpose and keeps its present time.
    const std::time_t old = std::time(nullptr) - 3600;
    for (const auto &n : {names[0], names[1], names[3]}) {
        const struct timespec times[2] = {{old, 0}, {old, 0}};
        ASSERT_EQ(::utimensat(AT_FDCWD, (d / n).c_str(), times, 0), 0);
    }
    // A run that is still writing holds the lock of its file.
    const int held = ::open((d / names[1]).c_str(), O_RDONLY);
    ASSERT_GE(held, 0);
    // The lock belongs to this open descriptor and ends when it is closed, so it must stay open
    // until the run is over.
    ASSERT_EQ(::flock(held, LOCK_EX), 0);
    RunOptions opt;
    opt.exe = sheet_exe();
    opt.args = {"-f", "csv"};
    const RunResult r = run_vocout(d.path(), opt);
    ::close(held);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(read_file(d / names[0]), MISSING);
    EXPECT_EQ(read_file(d / names[1]), "left");
    EXPECT_EQ(read_file(d / names[2]), "left");
    EXPECT_EQ(read_file(d / names[3]), "left");
}

// Without /proc (or on a file system with no unnamed files) the output is
// a named file; a killed run leaves it, and the next run removes it once it
// is old enough.
TEST(SheetLeftovers, NamedWhereNoUnnamedFileAndRemovedLater) {
    if (windows_target())
        GTEST_SKIP() << "POSIX signals";
    if (::geteuid() != 0 || std::system("unshare --mount true 2>/dev/null") != 0)
        GTEST_SKIP() << "needs root to hide /proc in a mount namespace of its own";
    ScratchDir d;
    const std::string list = numbered_list(40000).in;
    ASSERT_EQ(::mkfifo((d / "glossa.dat").c_str(), 0600), 0);
    RunOptions opt;
    opt.exe = sheet_exe();
    opt.args = {"-f", "csv"};
    // The mount namespace is private, so taking /proc away does not reach the rest of the system.
    // In `sh -c` the words after the script become $0 and the arguments. exec keeps the process
    // number, so the SIGKILL below hits the program and not a shell round it.
    opt.wrapper = {"unshare",
                   "--mount",
                   "--propagation",
                   "private",
                   "sh",
                   "-c",
                   "umount -l /proc && exec \"$0\" \"$@\""};
    opt.while_running = [&](int pid) {
        const int fd = fifo_writer(d / "glossa.dat");
        if (fd < 0)
            return;
        (void)!::write(fd, list.data(), list.size() / 2);
        // Only names are looked for here, without writing_in: the point of the test is that the
        // temporary file has one.
        for (int i = 0; i < 5000 && !temp_left(d.path()); ++i)
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        ::kill(pid, SIGKILL);
        // As in OldFileStays, the FIFO is held open a little longer, so that the end of the list
        // does not come before the signal has acted.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        ::close(fd);
    };
    const RunResult killed = run_vocout(d.path(), opt);
    EXPECT_EQ(killed.status, 128 + SIGKILL) << killed.err;
    // The random part of the name is not known, so the file is found by its beginning. If there is
    // none, the rest of the test would prove nothing, hence the assertion.
    std::string left;
    for (const auto &e : std::filesystem::directory_iterator(d.path()))
        if (e.path().filename().string().rfind(".vocout-sheet.", 0) == 0)
            left = e.path().string();
    ASSERT_NE(left, "") << "the killed run left no named file: it was not made by name";
    const std::time_t old = std::time(nullptr) - 3600;
    // Access and modification time, both an hour back, in place of waiting until the file counts
    // as old.
    const struct timespec times[2] = {{old, 0}, {old, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, left.c_str(), times, 0), 0);
    ::unlink((d / "glossa.dat").c_str());
    // The FIFO was removed first: writing to that name would otherwise open the FIFO, which has no
    // reader now.
    write_file(d / "glossa.dat", sample_list().in);
    // Fresh options without the wrapper and the FIFO's writer: an ordinary run has to clear away
    // what the hidden /proc led to.
    RunOptions again;
    again.exe = sheet_exe();
    again.args = {"-f", "csv"};
    const RunResult r = run_vocout(d.path(), again);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_FALSE(temp_left(d.path())) << "the killed run's file is still there";
}

// True when some process has `path` open (a Windows program under Wine
// holds it through a descriptor of its own).
bool held_open(const std::string &path) {
    std::error_code ec;
    for (const auto &p : std::filesystem::directory_iterator("/proc", ec)) {
        // Entries of /proc that are no process, and processes whose descriptors may not be read,
        // give an error and are passed over. `path` is compared as text, so it must be absolute
        // and free of links.
        for (const auto &fd : std::filesystem::directory_iterator(p.path() / "fd", ec)) {
            std::error_code e2;
            if (std::filesystem::read_symlink(fd.path(), e2) == path)
                return true;
        }
    }
    return false;
}

// A spreadsheet holds its file open without letting others delete or
// replace it; so does the command interpreter's ">>", held here by a
// program that waits for its input.
TEST(SheetHeld, ByAnotherWindowsProgram) {
    if (!windows_target())
        GTEST_SKIP() << "Windows' share modes";
    ScratchDir d;
    write_file(d / "glossa.dat", sample_list().in);
    write_file(d / "vocout-sheet.csv", "old");
    // The holder's input is a FIFO, so that it waits until the test is done.
    ASSERT_EQ(::mkfifo((d / "input").c_str(), 0600), 0);
    const std::string cmd =
        "cd '" + d.path() + "' && wine cmd /c \"more >> vocout-sheet.csv\" < input";
    std::FILE *holder = ::popen(cmd.c_str(), "r");
    ASSERT_NE(holder, nullptr);
    // Opening a FIFO for reading waits for a writer, so the shell's redirection gets no further
    // until this end is opened.
    const int input = fifo_writer(d / "input");
    bool held = false;
    // Up to 200 pauses of 50 milliseconds, ten seconds, for Wine to start. The assignment inside
    // the condition keeps the last answer for the assertion below.
    for (int i = 0; i < 200 && !(held = held_open(d / "vocout-sheet.csv")); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    RunOptions opt;
    opt.exe = sheet_exe();
    opt.args = {"-f", "csv"};
    const RunResult r = run_vocout(d.path(), opt);
    // Closed before pclose, which waits for the holder: the holder ends only when its input does.
    // Both come before the assertions, so that a failed one does not leave it running.
    if (input >= 0)
        ::close(input);
    ::pclose(holder);
    ASSERT_TRUE(held) << "the holder never opened the file";
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("vocout-sheet: vocout-sheet.csv: in use by another program"),
              std::string::npos)
        << r.err;
    EXPECT_EQ(read_file(d / "vocout-sheet.csv"), "old");
    EXPECT_FALSE(temp_left(d.path()));
}

// Windows programs give their help for /?.
// A replaced file keeps its attributes (Wine keeps them in the file's
// user.DOSATTRIB, 0x2 hidden), and a read-only one is not written over.
TEST(SheetWindows, AttributesKeptAndReadOnlyRefused) {
    if (!windows_target())
        GTEST_SKIP() << "the attributes of Windows files";
    ScratchDir d;
    write_file(d / "glossa.dat", record("a", "b", "c", "d"));
    write_file(d / "hidden.csv", "old");
    // Written and read without the closing NUL, since the attribute is a plain run of bytes.
    const char hidden[] = "0x2";
    if (::setxattr((d / "hidden.csv").c_str(), "user.DOSATTRIB", hidden, sizeof hidden - 1, 0) != 0)
        GTEST_SKIP() << "no user extended attributes here, where Wine keeps them";
    RunOptions opt;
    opt.exe = sheet_exe();
    opt.args = {"-o", "hidden.csv"};
    RunResult r = run_vocout(d.path(), opt);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(read_file(d / "hidden.csv"), "old");
    char got[16] = "";
    const ssize_t n = ::getxattr((d / "hidden.csv").c_str(), "user.DOSATTRIB", got, sizeof got - 1);
    // A missing attribute gives a negative length, which is turned into an empty text and so fails
    // the comparison.
    EXPECT_EQ(std::string(got, n > 0 ? static_cast<std::size_t>(n) : 0), "0x2")
        << "the hidden attribute was not kept";

    // The second half: mode 0444 is what Wine shows as a read-only file. It has to be refused
    // although a rename over it would be possible in a writable directory.
    write_file(d / "locked.csv", "old");
    ASSERT_EQ(::chmod((d / "locked.csv").c_str(), 0444), 0);
    opt.args = {"-o", "locked.csv"};
    r = run_vocout(d.path(), opt);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err.rfind("vocout-sheet: locked.csv: is read-only", 0), 0u) << r.err;
    EXPECT_EQ(read_file(d / "locked.csv"), "old");
}

// A folder of Japanese names, which no 8.3 short name stands for under
// Wine: every form is made there, the package's databases reaching SQLite
// by their UTF-8 names.
TEST(SheetWindows, JapaneseFolderEveryForm) {
    if (!windows_target())
        GTEST_SKIP() << "Windows' names";
    ScratchDir d;
    const std::string folder = "\xe5\x8d\x98\xe8\xaa\x9e\xe5\xb8\xb3"; // 単語帳
    ASSERT_EQ(::mkdir((d / folder).c_str(), 0755), 0);
    write_file(d / (folder + "/glossa.dat"), sample_list().in);
    for (const char *form : {"csv", "cards", "xlsx", "apkg"}) {
        SCOPED_TRACE(form);
        RunOptions opt;
        opt.exe = sheet_exe();
        opt.args = {"-f", form};
        const RunResult r = run_vocout(d / folder, opt);
        EXPECT_EQ(r.status, 0) << r.err;
    }
    EXPECT_EQ(read_notes(d / (folder + "/vocout-cards.apkg")), model_notes(sample_list().in));
    EXPECT_EQ(read_cells(d / (folder + "/vocout-sheet.xlsx")), model_cells(sample_list().in));
    EXPECT_FALSE(temp_left(d / folder)) << "a temporary file was left";
}

// A stop while the package is built, as a Windows user makes one: Ctrl-C,
// which the run acts on within the sort and the zip, not at their end; or
// the console window closed, when the console's handler removes the run's
// files (here another program does, as the handler would) and the process
// is then ended without a moment more. Either way nothing is left and the
// old package stays: SQLite's and the zip writer's files are open with
// delete sharing.
struct WindowsStop {
    const char *name;
    bool zipping;       // once the zip is being written, else while the notes go in
    bool window_closed; // else Ctrl-C
};

void PrintTo(const WindowsStop &c, std::ostream *os) { *os << c.name; }

class SheetWindowsStops : public ::testing::TestWithParam<WindowsStop> {};

// The run's own files in `dir`: the package's temporary file and the
// database, by name and size.
std::vector<std::pair<std::string, std::uintmax_t>> run_files(const std::string &dir) {
    std::vector<std::pair<std::string, std::uintmax_t>> files;
    std::error_code ec;
    for (const auto &e : std::filesystem::directory_iterator(dir, ec)) {
        const std::string name = e.path().filename().string();
        std::error_code e2;
        if (name.rfind(".vocout-sheet.", 0) == 0)
            files.emplace_back(name, std::filesystem::file_size(e.path(), e2));
    }
    return files;
}

TEST_P(SheetWindowsStops, NothingLeft) {
    const WindowsStop &c = GetParam();
    if (!windows_target())
        GTEST_SKIP() << "Windows' console and share modes";
    ScratchDir d;
    write_file(d / "glossa.dat", numbered_list(300000).in);
    write_file(d / "vocout-cards.apkg", "old");
    RunOptions opt;
    opt.exe = sheet_exe();
    opt.args = {"-f", "apkg"};
    bool reached = false;
    opt.while_running = [&](int pid) {
        // The database grows while the notes go in; the package's file is
        // empty until the zip.
        for (int i = 0; i < 60000 && !reached && ::kill(pid, 0) == 0; ++i) {
            const auto files = run_files(d.path());
            std::uintmax_t db = 0;
            for (const auto &f : files)
                db = std::max(db, f.second);
            bool zip = false;
            for (const auto &f : files)
                zip = zip || (f.second > 0 && f.second < db);
            reached = c.zipping ? zip : db > (4u << 20);
            if (!reached)
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        if (!reached)
            return;
        if (c.window_closed) {
            std::string del = "cd '" + d.path() + "' && wine cmd /c del";
            for (const auto &f : run_files(d.path()))
                del += " " + f.first;
            ASSERT_EQ(std::system((del + " >/dev/null 2>&1").c_str()), 0);
        }
        ::kill(pid, c.window_closed ? SIGKILL : SIGINT);
    };
    const RunResult r = run_vocout(d.path(), opt);
    ASSERT_TRUE(reached) << "the run ended before the point of its stop";
    // Windows' status for a Ctrl-C, STATUS_CONTROL_C_EXIT, in the 8 bits
    // of a POSIX exit status.
    EXPECT_EQ(r.status, c.window_closed ? 128 + SIGKILL : 0x3a) << r.err;
    EXPECT_EQ(read_file(d / "vocout-cards.apkg"), "old");
    // Wine's server closes a killed process's files, and so removes those
    // it was asked to, a little after the process has ended (Windows as
    // the process ends).
    std::vector<std::string> left;
    for (int i = 0; i < 200; ++i) {
        left.clear();
        for (const auto &e : std::filesystem::directory_iterator(d.path()))
            if (e.path().filename() != "glossa.dat" && e.path().filename() != "vocout-cards.apkg")
                left.push_back(e.path().filename().string());
        if (left.empty())
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_EQ(left, std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(Cases, SheetWindowsStops,
                         ::testing::Values(WindowsStop{"ctrl_c_while_notes_go_in", false, false},
                                           WindowsStop{"ctrl_c_while_zipping", true, false},
                                           WindowsStop{"window_closed_while_notes_go_in", false,
                                                       true},
                                           WindowsStop{"window_closed_while_zipping", true, true}));

TEST(SheetWindows, SlashQuestionMarkGivesTheHelp) {
    if (!windows_target())
        GTEST_SKIP() << "/? is a name elsewhere";
    // The directory holds no word list, so the help has to come without one being opened.
    ScratchDir d;
    RunOptions opt;
    opt.exe = sheet_exe();
    opt.args = {"/?"};
    const RunResult r = run_vocout(d.path(), opt);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out.rfind("usage: vocout-sheet [", 0), 0u) << r.out;
}

// Names as Windows stores them: trailing dots and spaces dropped, devices
// that are no files, streams of a file. The checks of form and name see the
// name the file will have.
struct WindowsName {
    const char *name;
    std::vector<std::string> args;
    int status;
    std::string err_has;
    std::string file;  // made, as this name on the disk; empty: none
    std::string holds; // and bytes it holds
};

void PrintTo(const WindowsName &c, std::ostream *os) { *os << c.name; }

class SheetWindowsNames : public ::testing::TestWithParam<WindowsName> {};

TEST_P(SheetWindowsNames, AsWindowsStoresThem) {
    const WindowsName &c = GetParam();
    if (!windows_target())
        GTEST_SKIP() << "names Windows changes";
    ScratchDir d;
    write_file(d / "glossa.dat", record("a", "b", "c", "d"));
    RunOptions opt;
    opt.exe = sheet_exe();
    opt.args = c.args;
    const RunResult r = run_vocout(d.path(), opt);
    EXPECT_EQ(r.status, c.status) << r.err;
    if (c.err_has.empty()) {
        EXPECT_EQ(r.err, "");
    } else {
        EXPECT_NE(r.err.find(c.err_has), std::string::npos) << r.err;
    }
    if (!c.file.empty()) {
        EXPECT_NE(read_file(d / c.file).find(c.holds), std::string::npos) << "not the form named";
    }
    std::size_t files = 0;
    for (const auto &e : std::filesystem::directory_iterator(d.path()))
        files += e.path().filename() != "glossa.dat" ? 1 : 0;
    EXPECT_EQ(files, c.file.empty() ? 0u : 1u) << "files beside the list";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SheetWindowsNames,
    ::testing::Values(
        WindowsName{"trailing_dot_is_a_package",
                    {"-o", "vocout-cards.apkg."},
                    0,
                    "",
                    "vocout-cards.apkg",
                    "collection.anki2"},
        WindowsName{"trailing_space_is_a_csv_file",
                    {"-o", "words.csv "},
                    0,
                    "",
                    "words.csv",
                    "\xef\xbb\xbftag,word"},
        WindowsName{"trailing_dot_names_the_form",
                    {"-f", "xlsx", "-o", "x.apkg."},
                    2,
                    "a .apkg file is for the apkg form, not xlsx",
                    "",
                    ""},
        WindowsName{
            "collection_with_a_dot", {"-o", "collection.apkg."}, 2, "whole collection", "", ""},
        WindowsName{
            "collection_with_a_space", {"-o", "Collection.apkg "}, 2, "whole collection", "", ""},
        WindowsName{
            "backup_with_dots", {"-o", "backup-2027.apkg.."}, 2, "whole collection", "", ""},
        WindowsName{"colpkg_with_a_space", {"-o", "words.colpkg "}, 2, "writes no .colpkg", "", ""},
        // The base name after a drive's colon, as Windows takes it.
        WindowsName{"collection_after_a_drive",
                    {"-o", "z:collection.apkg"},
                    2,
                    "for a whole collection to restore",
                    "",
                    ""},
        WindowsName{"aux_package", {"-o", "AUX.apkg"}, 2, "a device, not a file", "", ""},
        WindowsName{"com1_package", {"-o", "com1.apkg"}, 2, "a device, not a file", "", ""},
        WindowsName{"nul_workbook", {"-o", "NUL.xlsx"}, 2, "a device, not a file", "", ""},
        WindowsName{"nul_with_a_dot", {"-o", "nul .xlsx."}, 2, "a device, not a file", "", ""},
        WindowsName{"conout_package", {"-o", "CONOUT$.apkg"}, 2, "a device, not a file", "", ""},
        WindowsName{"nul_cards_said",
                    {"-f", "cards", "-o", "NUL"},
                    0,
                    "NUL: is a device: the words went to it",
                    "",
                    ""},
        WindowsName{"stream_refused", {"-o", "words.csv:$DATA"}, 2, "names a stream", "", ""},
        WindowsName{
            "stream_after_a_drive", {"-o", "C:words.csv::$DATA"}, 2, "names a stream", "", ""}),
    [](const auto &info) { return std::string(info.param.name); });

// The workbook as a spreadsheet shows it, read back from its styles: the
// header row bold and frozen in view, every cell in the Text format (so
// that what a user types there later stays text too), a cell with a line
// break wrapped and at the top, and columns wide enough for most texts.
TEST(SheetXlsx, ShowsAsASpreadsheetShould) {
    ScratchDir d;
    write_file(d / "glossa.dat",
               record("n", "word", "", "one line") + record("", "", "reading", "two\r\nlines"));
    RunOptions opt;
    opt.exe = sheet_exe();
    const RunResult r = run_vocout(d.path(), opt);
    ASSERT_EQ(r.status, 0) << r.err;
    int status = 0;
    const std::string out =
        command_output("/usr/bin/python3 " VOCOUT_SOURCE_DIR "/tests/xlsx_styles.py '" +
                           (d / "vocout-sheet.xlsx") + "' 2>&1",
                       status);
    EXPECT_EQ(status, 0) << out;
    // The empty texts have no cell, so C2, A3 and B3 are missing from the listing. "@" is the code
    // of the Text format, and A2 in the first line is where the part below the frozen header
    // begins. Of the cells only D3, with its line break, wraps.
    EXPECT_EQ(out, "words A2 10.7109 20.7109 20.7109 60.7109\n"
                   "A1 @ bold - -\nB1 @ bold - -\nC1 @ bold - -\nD1 @ bold - -\n"
                   "A2 @ - - -\nB2 @ - - -\nD2 @ - - -\n"
                   "C3 @ - - -\nD3 @ - wrap top\n");
}

// A list longer than a sheet goes on in a second one, every record in
// order: the first sheet ends with the millionth record, the second holds
// the rest, each under its own header row.
TEST(SheetXlsx, LongListGoesOnInASecondSheet) {
    constexpr std::size_t n = 1000002;
    ScratchDir d;
    {
        // In a block of its own, so that the memory of a million records is given back before the
        // run and the reading of the workbook.
        std::string list;
        list.reserve(n * FORMAT_LEN);
        // The word is the record's number from 0, so the words at the ends of a sheet show which
        // records it holds.
        for (std::size_t i = 0; i < n; ++i)
            list += record("t", std::to_string(i), "", "");
        write_file(d / "glossa.dat", list);
    }
    RunOptions opt;
    opt.exe = sheet_exe();
    const RunResult r = run_vocout(d.path(), opt);
    ASSERT_EQ(r.status, 0) << r.err;
    // The sheets' own XML, read as far as their last rows.
    const std::string cmd =
        "/usr/bin/python3 -c \"import re, sys, zipfile\n"
        "z = zipfile.ZipFile(sys.argv[1])\n"
        "for name in sorted(n for n in z.namelist() if n.startswith('xl/worksheets/sheet')):\n"
        "    xml = z.read(name).decode()\n"
        "    rows = re.findall(r'<row r=\\\"(\\\\d+)\\\"', xml)\n"
        "    words = re.findall(r'<c r=\\\"B\\\\d+\\\"[^>]*><is><t>([^<]*)</t>', xml)\n"
        "    print(name, len(rows), rows[-1], words[1], words[-1])\n"
        "print(re.findall(r'name=\\\"([^\\\"]+)\\\" sheetId', "
        "z.read('xl/workbook.xml').decode()))\" '" +
        (d / "vocout-sheet.xlsx") + "'";
    int status = 0;
    const std::string out = command_output(cmd, status);
    EXPECT_EQ(status, 0) << out;
    // The columns are the rows, the last row's number, and the first and last word after the
    // header. The first sheet has 1000000 records and a header, words 0 to 999999; the second has
    // the remaining two and a header. A sheet can have 1048576 rows, so the split comes before
    // that limit.
    EXPECT_EQ(out, "xl/worksheets/sheet1.xml 1000001 1000001 0 999999\n"
                   "xl/worksheets/sheet2.xml 3 3 1000000 1000001\n"
                   "['words', 'words 2']\n");
}

} // namespace
