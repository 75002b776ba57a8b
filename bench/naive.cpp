// The straightforward stdio program of the same conversion, as the baseline
// for the benchmark: one 307-byte fread per record, one fprintf per text,
// the listing copied with 4 KiB freads and fwrites, then one byte read.
#include <cstdio>

#include "vocout.h"

int main() {
    static ImiDataRec rec;
    std::FILE *in = std::fopen("glossa.dat", "rb");
    if (in == nullptr)
        std::printf("open err\n");
    std::FILE *out = std::fopen("vocout.csv", "wb");
    if (out == nullptr)
        std::printf("open err\n");
    while (in != nullptr && std::fread(&rec, sizeof rec, 1, in) == 1) {
        if (out == nullptr)
            continue;
        std::fprintf(out, "%s,", rec.LAST);
        std::fprintf(out, "%s,", rec.GO);
        std::fprintf(out, "%s,", rec.YOMI);
        std::fprintf(out, "%s,", rec.IMI);
        std::fprintf(out, "%s", "\r\n");
    }
    std::printf("get err\n");
    if (in != nullptr)
        std::fclose(in);
    if (out != nullptr)
        std::fclose(out);
    std::fflush(stdout);
    if (std::FILE *l = std::fopen("vocout.csv", "rb")) {
        char buf[4096];
        std::size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, l)) > 0)
            std::fwrite(buf, 1, n, stdout);
        std::fclose(l);
    }
    std::printf("Press any key to continue . . . ");
    std::fflush(stdout);
    (void)std::getchar();
    std::printf("\n");
    return 0;
}
