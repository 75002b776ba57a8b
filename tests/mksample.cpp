// Writes the sample word list: mksample [FILE], "glossa.dat" by default.
// mksample --corpus DIR writes the fuzzer's seed word lists into DIR.
#include <cstdio>
#include <cstring>

#include "records.h"

namespace {

bool save(const std::string &name, const std::string &bytes) {
    std::FILE *f = std::fopen(name.c_str(), "wb");
    if (f == nullptr) {
        std::perror(name.c_str());
        return false;
    }
    // The count is not looked at: a short write sets the stream's error flag, and bytes still
    // buffered are checked by fclose.
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    if (std::ferror(f) != 0 || std::fclose(f) != 0) {
        std::perror(name.c_str());
        return false;
    }
    return true;
}

// Stops at the first file that fails. The directory must exist already, since fopen does not make
// it.
bool corpus(const std::string &dir) {
    const std::string fullw = record(std::string(LAST_LEN - 1, 'l'), std::string(GO_LEN - 1, 'g'),
                                     std::string(YOMI_LEN - 1, 'y'), std::string(IMI_LEN - 1, 'i'));
    // Texts as long as their fields leave no room for a NUL, so only the width can end them; fullw
    // above is one byte shorter in each.
    const std::string no_nul = record(std::string(LAST_LEN, 'L'), std::string(GO_LEN, 'G'),
                                      std::string(YOMI_LEN, 'Y'), std::string(IMI_LEN, 'I'), "!!");
    // The explicit length 5 keeps the NUL inside the tail, where a plain literal would end after
    // "L04".
    return save(dir + "/empty", "") && save(dir + "/full_width", fullw) &&
           save(dir + "/no_nul", no_nul) && save(dir + "/shift_jis", sample_list().in) &&
           save(dir + "/partial_tail", sample_list().in + std::string("L04\0\x94", 5)) &&
           save(dir + "/junk_after_nul", record("a", "b", "c", "d", "\r\n", '\xff'));
}

} // namespace

int main(int argc, char **argv) {
    if (argc > 2 && std::strcmp(argv[1], "--corpus") == 0)
        return corpus(argv[2]) ? 0 : 1;
    return save(argc > 1 ? argv[1] : "glossa.dat", sample_list().in) ? 0 : 1;
}
