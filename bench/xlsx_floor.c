/* The floor of vocout-sheet's xlsx run: the least any xlsx writer must do
 * for the same sheet, against which vocout-sheet is measured.
 *
 *     bench_xlsx_floor SHEET_XML OUT [LEVEL]
 *
 * It reads the sheet's XML (as vocout-sheet wrote it into its workbook,
 * already made: the floor does not build it) in 1 MiB read() calls and
 * deflates it into OUT as a zip entry is deflated, raw, at zlib's level
 * LEVEL (1 to 9; zlib's default, 6, where none is given), with the CRC-32
 * a zip needs. It
 * writes no zip headers and no other part of the workbook: those are a
 * few kilobytes.
 */
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>
#include <zlib.h>

#define BUF_LEN (1 << 20)

static unsigned char in_buf[BUF_LEN];
static unsigned char out_buf[BUF_LEN];

static int put(int fd, const unsigned char *buf, size_t len)
{
    while (len > 0) {
        ssize_t n = write(fd, buf, len);
        if (n <= 0)
            return -1;
        buf += n;
        len -= (size_t)n;
    }
    return 0;
}

int main(int argc, char **argv)
{
    z_stream z = {0};
    uLong crc = crc32(0L, Z_NULL, 0);
    int in, out, flush = Z_NO_FLUSH, level = Z_DEFAULT_COMPRESSION;
    if (argc == 4)
        level = atoi(argv[3]);
    if (argc < 3 || argc > 4 || (argc == 4 && (level < 1 || level > 9))) {
        fputs("usage: bench_xlsx_floor SHEET_XML OUT [LEVEL]\n", stderr);
        return 2;
    }
    in = open(argv[1], O_RDONLY);
    out = open(argv[2], O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (in < 0 || out < 0 ||
        deflateInit2(&z, level, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
        perror("bench_xlsx_floor");
        return 1;
    }
    while (flush != Z_FINISH) {
        ssize_t n = read(in, in_buf, BUF_LEN);
        if (n < 0) {
            perror("read");
            return 1;
        }
        flush = n == 0 ? Z_FINISH : Z_NO_FLUSH;
        crc = crc32(crc, in_buf, (uInt)n);
        z.next_in = in_buf;
        z.avail_in = (uInt)n;
        do {
            z.next_out = out_buf;
            z.avail_out = BUF_LEN;
            (void)deflate(&z, flush);
            if (put(out, out_buf, BUF_LEN - z.avail_out) != 0) {
                perror("write");
                return 1;
            }
        } while (z.avail_out == 0);
    }
    deflateEnd(&z);
    if (close(out) != 0) {
        perror("close");
        return 1;
    }
    printf("%08lx\n", crc);
    return 0;
}
