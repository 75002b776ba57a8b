// vocout-sheet as a process: each form of each list against a model of the
// form written here from its definition, and the program's behaviour at
// its edges (options, names, the output put in place whole or not at all).
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "harness.h"
#include "records.h"
#include "sheet.h"

namespace {

const std::string MISSING = "<missing>";

// The model: a text decoded as the WHATWG Shift_JIS decoder says, byte by
// byte, from the table that the browser test checks against Chromium.
void utf8(std::string &out, std::uint32_t cp) {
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
    unsigned lead = 0;
    for (std::size_t i = 0; i < s.size(); ++i) {
        const auto b = static_cast<unsigned char>(s[i]);
        if (lead != 0) {
            const std::uint16_t v = SjisPair[lead_index(static_cast<unsigned char>(lead)) * 256 + b];
            lead = 0;
            if (v != 0xffff) {
                utf8(out, v);
                continue;
            }
            utf8(out, 0xfffd);
            ++bad;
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
    if (lead != 0) {
        utf8(out, 0xfffd);
        ++bad;
    }
    return out;
}

std::string replace_all(std::string s, const std::string &from, const std::string &to) {
    for (std::size_t at = 0; (at = s.find(from, at)) != std::string::npos; at += to.size())
        s.replace(at, from.size(), to);
    return s;
}

// The four texts of each record: up to the first NUL of each field.
std::vector<std::vector<std::string>> texts_of(const std::string &list) {
    std::vector<std::vector<std::string>> recs;
    for (std::size_t at = 0; at + FORMAT_LEN <= list.size(); at += FORMAT_LEN) {
        std::vector<std::string> t;
        for (int f = 0; f < 4; ++f) {
            const std::string field = list.substr(at + FORMAT[f].off, FORMAT[f].width);
            t.push_back(field.substr(0, field.find('\0')));
        }
        recs.push_back(t);
    }
    return recs;
}

std::string model_csv(const std::string &list) {
    std::string out = "\xef\xbb\xbftag,word,reading,meaning\r\n";
    std::size_t bad = 0;
    for (const auto &t : texts_of(list)) {
        for (int f = 0; f < 4; ++f)
            out += (f ? ",\"" : "\"") + replace_all(decode(t[f], bad), "\"", "\"\"") + "\"";
        out += "\r\n";
    }
    return out;
}

std::string card_text(const std::string &s) {
    std::string t = replace_all(s, "&", "&amp;");
    t = replace_all(replace_all(replace_all(t, "<", "&lt;"), ">", "&gt;"), "\"", "&quot;");
    t = replace_all(replace_all(replace_all(t, "\r\n", "<br>"), "\r", "<br>"), "\n", "<br>");
    return replace_all(t, "\t", " ");
}

std::string model_cards(const std::string &list) {
    std::string out = "#separator:tab\n#html:true\n#tags column:4\n";
    std::size_t bad = 0;
    for (const auto &t : texts_of(list)) {
        std::string word = card_text(decode(t[1], bad));
        if (!word.empty() && word[0] == '#')
            word = "&#35;" + word.substr(1);
        out += word + "\t" + card_text(decode(t[2], bad)) + "\t" + card_text(decode(t[3], bad)) +
               "\t" + card_text(decode(t[0], bad)) + "\n";
    }
    return out;
}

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
    std::string out = "1 " + hex("tag") + " " + hex("word") + " " + hex("reading") + " " +
                      hex("meaning") + "\n";
    std::size_t bad = 0;
    for (const auto &t : texts_of(list)) {
        out += "1";
        for (int f = 0; f < 4; ++f)
            out += " " + hex(replace_all(replace_all(decode(t[f], bad), "\r\n", "\n"), "\r", "\n"));
        out += "\n";
    }
    return out;
}

std::size_t model_bad(const std::string &list) {
    std::size_t bad = 0;
    for (const auto &t : texts_of(list))
        for (const auto &s : t)
            (void)decode(s, bad);
    return bad;
}

// What a reader of the workbook sees: tests/xlsx_cells.py run by Debian's
// Python, which has openpyxl.
std::string read_cells(const std::string &path) {
    const std::string cmd = "/usr/bin/python3 " VOCOUT_SOURCE_DIR "/tests/xlsx_cells.py '" + path +
                            "' 2>&1";
    std::FILE *p = ::popen(cmd.c_str(), "r");
    if (p == nullptr)
        return "<popen failed>";
    std::string s;
    char buf[65536];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0)
        s.append(buf, n);
    const int status = ::pclose(p);
    return status == 0 ? s : "<xlsx_cells.py failed> " + s;
}

// Lists that each show something of the decoding or of the forms.
std::string every_byte() {
    // Each byte alone as a word, and before an ASCII letter in the
    // meaning: a lead byte then takes the letter, or gives it back.
    std::string l;
    for (int b = 1; b < 256; ++b) {
        const std::string c(1, static_cast<char>(b));
        l += record("b", c, c + c, c + "A" + c);
    }
    return l;
}

std::string every_pair() {
    // Every lead byte with every second byte, each pair then a space.
    std::string l;
    std::string meaning;
    for (int lead = 0x81; lead <= 0xfc; ++lead) {
        if (!is_lead(static_cast<unsigned char>(lead)))
            continue;
        for (int t = 1; t < 256; ++t) {
            meaning += std::string{static_cast<char>(lead), static_cast<char>(t), ' '};
            if (meaning.size() + 3 > FORMAT[3].width) {
                l += record("pair", "", "", meaning);
                meaning.clear();
            }
        }
    }
    return l + record("pair", "", "", meaning);
}

std::string hard_words() {
    std::string l;
    l += record("q", "\"quoted\"", "say \"hi\"", "\"a meaning\", with a comma");
    l += record("br", "w", "r", "line one\r\nline two\ra lone CR\na lone LF\r\n\r\n");
    l += record("tab", "a\tb", "\t", "to hang;\tto multiply");
    l += record("html", "<b>&amp;</b>", "a < b > c", "Tom & Jerry \"&lt;\"");
    l += record("#tag", "#N/A", "#", "# not a comment");
    l += record("num", "0012", "1E3", "=1+1");
    l += record("na", "NA", "TRUE", "null");
    l += record("code", "_x0041_", "_x00e9_ _X1_", "a_x0041_b__x0041__x0042_");
    l += record("ctl", "\x01\x02\x1a", "\x1b[0m", "bell\x07 and form feed\x0c");
    l += record("sp", " lead", "trail ", "  two  spaces  ");
    l += record("", "", "", "");
    l += record("lead", "\x82\xa0\x82", "\x82", "\x81\x40\xfa\x40\xed\x40\x87\x40");
    return l;
}

struct FormList {
    const char *name;
    std::function<std::string()> make;
    int status;
};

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

const char *const FORMS[] = {"csv", "cards", "xlsx"};

class Forms : public ::testing::TestWithParam<std::tuple<FormList, const char *>> {};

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
        EXPECT_NE(r.err.find(std::to_string(bad) + (bad == 1 ? " byte" : " bytes")),
                  std::string::npos)
            << r.err;
    }
    if (list.size() % FORMAT_LEN != 0) {
        EXPECT_NE(r.err.find("ends inside a record: the last " +
                             std::to_string(list.size() % FORMAT_LEN)),
                  std::string::npos)
            << r.err;
    }
    if (bad == 0 && list.size() % FORMAT_LEN == 0 &&
        (form != "xlsx" || list.find('\r') == std::string::npos)) {
        EXPECT_EQ(r.err, "");
    }
    if (form == "csv")
        EXPECT_EQ(read_file(d / "vocout-sheet.csv"), model_csv(list));
    else if (form == "cards")
        EXPECT_EQ(read_file(d / "vocout-cards.txt"), model_cards(list));
    else
        EXPECT_EQ(read_cells(d / "vocout-sheet.xlsx"), model_cells(list));
}

INSTANTIATE_TEST_SUITE_P(
    Lists, Forms, ::testing::Combine(::testing::ValuesIn(form_lists()), ::testing::ValuesIn(FORMS)),
    [](const auto &info) {
        return std::string(std::get<0>(info.param).name) + "_" + std::get<1>(info.param);
    });

} // namespace
