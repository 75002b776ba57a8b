// Writes the sample word list: mksample [FILE], "glossa.dat" by default.
#include <cstdio>

#include "records.h"

int main(int argc, char **argv) {
    const char *name = argc > 1 ? argv[1] : "glossa.dat";
    std::FILE *f = std::fopen(name, "wb");
    if (f == nullptr) {
        std::perror(name);
        return 1;
    }
    for (const Word &w : sample_words) {
        const std::string r = record(w.last, w.go, w.yomi, w.imi);
        std::fwrite(r.data(), 1, r.size(), f);
    }
    if (std::ferror(f) != 0 || std::fclose(f) != 0) {
        std::perror(name);
        return 1;
    }
    return 0;
}
