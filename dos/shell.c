/* The DOS edition's command interpreter: found from COMSPEC and started
 * with EXEC (exec.asm) for the listing and the pause. */
#include <string.h>

#include "vocout.h"

/* No system() here, so the command interpreter is found and started
 * directly: its path from COMSPEC in the environment, then EXEC with a
 * command tail. Its results are not looked at, as the command line's would
 * not be; when it cannot be started, nothing is shown. */
static char comspec[128];

/* The environment's segment, from our PSP. */
static unsigned int env_seg(void)
{
    return (unsigned int)far_byte(psp_seg(), 0x2c) | (unsigned int)far_byte(psp_seg(), 0x2d) << 8;
}

static int find_comspec(void)
{
    unsigned int env;
    unsigned int off;
    unsigned int i;
    int c;
    static char key[] = "COMSPEC=";

    env = env_seg();
    off = 0;
    while (far_byte(env, off) != 0) {
        for (i = 0; key[i] != 0 && far_byte(env, off + i) == (unsigned char)key[i]; ++i)
            ;
        if (key[i] == 0) {
            off += i;
            for (i = 0; i < sizeof comspec - 1; ++i) {
                c = far_byte(env, off + i);
                if (c == 0)
                    break;
                comspec[i] = (char)c;
            }
            comspec[i] = 0;
            return i > 0;
        }
        while (far_byte(env, off) != 0)
            ++off;
        ++off;
    }
    return 0;
}

static int folded(int c)
{
    if (c >= 'A' && c <= 'Z')
        return c + ('a' - 'A');
    return c == '/' ? '\\' : c;
}

/* A COMSPEC that names this program would start it again for the listing,
 * and that run again, without end. DOS 3 and later put the program's own
 * path after the environment's last string and a count of 1; DOS 2 puts
 * nothing there, and there the two are not compared. */
static int names_self(char *path)
{
    unsigned int env;
    unsigned int off;
    unsigned int i;

    env = env_seg();
    off = 0;
    while (far_byte(env, off) != 0) {
        while (far_byte(env, off) != 0)
            ++off;
        ++off;
    }
    if (far_byte(env, off + 1) != 1 || far_byte(env, off + 2) != 0)
        return 0;
    off += 3;
    for (i = 0; folded(far_byte(env, off + i)) == folded((unsigned char)path[i]); ++i)
        if (path[i] == 0)
            return 1;
    return 0;
}

/* EXEC loads any file that is not an .EXE as a .COM image: a COMSPEC that
 * names a .BAT would run its text as code. */
static int runnable(char *path)
{
    unsigned int n;
    char *ext;

    n = strlen(path);
    if (n < 4 || path[n - 4] != '.')
        return 0;
    ext = path + n - 3;
    return ((ext[0] | 0x20) == 'c' && (ext[1] | 0x20) == 'o' && (ext[2] | 0x20) == 'm') ||
           ((ext[0] | 0x20) == 'e' && (ext[1] | 0x20) == 'x' && (ext[2] | 0x20) == 'e');
}

static void shell(char *tail)
{
    static unsigned int block[7];

    if (comspec[0] == 0 && !find_comspec())
        return;
    if (!runnable(comspec))
        return;
    /* As if COMSPEC were unset, said once. */
    if (names_self(comspec)) {
        static char self[] = "COMSPEC names VOCOUT itself: not started\r\n";

        (void)put_bytes(1, data_seg(), (unsigned int)self, (unsigned int)(sizeof self - 1));
        comspec[0] = '-';
        comspec[1] = 0;
        return;
    }
    block[0] = 0; /* the same environment */
    block[1] = (unsigned int)tail;
    block[2] = data_seg();
    block[3] = 0x5c; /* the default FCBs of our own PSP */
    block[4] = psp_seg();
    block[5] = 0x6c;
    block[6] = psp_seg();
    (void)exec(comspec, block);
}

void list_file(void)
{
    shell(LIST_TAIL);
}

void pause_key(void)
{
    shell(PAUSE_TAIL);
}
