/* The floor of vocout's run on Linux: the least any program must do for
 * the same run, against which vocout is measured.
 *
 *     bench_floor CSV_BYTES      (in the directory of glossa.dat)
 *
 * It reads glossa.dat in 1 MiB read() calls into one 1 MiB buffer from
 * posix_memalign and writes CSV_BYTES bytes to vocout.csv from that
 * buffer, 1 MiB at a time as vocout does (each write once the reads have
 * come so far that vocout would have gathered 1 MiB of lines, the rest at
 * the end), lists vocout.csv on standard output with sendfile(), writes
 * the prompt and reads one byte.
 * It converts nothing: made any cleverer, it would move the target.
 */
#define _GNU_SOURCE
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <unistd.h>

#define BUF_LEN (1 << 20)

static const char prompt[] = "Press any key to continue . . . ";

static int put(int fd, const char *buf, size_t len)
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
    void *mem;
    char *buf;
    struct stat st;
    long long csv, written = 0, got = 0;
    off_t off = 0;
    ssize_t n;
    char c;
    int in, out, list;

    if (argc != 2 || posix_memalign(&mem, 4096, BUF_LEN) != 0)
        return 2;
    buf = mem;
    csv = atoll(argv[1]);
    in = open("glossa.dat", O_RDONLY);
    out = open("vocout.csv", O_WRONLY | O_CREAT | O_TRUNC, 0666);
    if (in < 0 || out < 0 || fstat(in, &st) != 0)
        return 1;
    while ((n = read(in, buf, BUF_LEN)) > 0) {
        long long due;

        got += n;
        due = st.st_size > 0 ? csv * got / st.st_size : 0;
        while (due - written >= BUF_LEN) {
            if (put(out, buf, BUF_LEN) != 0)
                return 1;
            written += BUF_LEN;
        }
    }
    if (n < 0 || (csv > written && put(out, buf, (size_t)(csv - written)) != 0) || close(in) != 0 ||
        close(out) != 0)
        return 1;
    list = open("vocout.csv", O_RDONLY);
    if (list < 0 || fstat(list, &st) != 0)
        return 1;
    while (off < st.st_size && sendfile(STDOUT_FILENO, list, &off, (size_t)(st.st_size - off)) > 0)
        ;
    close(list);
    (void)put(STDOUT_FILENO, prompt, sizeof prompt - 1);
    (void)!read(STDIN_FILENO, &c, 1);
    (void)put(STDOUT_FILENO, "\n", 1);
    return 0;
}
