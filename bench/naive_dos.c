/* The literal stdio program of the same conversion for DOS, as the
 * baseline of the DOS benchmark: one 307-byte fread and five fprintf per
 * record. It does the conversion only; vocout's own run also lists the
 * file and pauses, through the command interpreter, so the comparison
 * does not flatter vocout. Built with: bcc -ansi -Md naive_dos.c */
#include <stdio.h>

extern unsigned int fread();

typedef struct {
    char LAST[8];
    char GO[21];
    char YOMI[21];
    char IMI[255];
    char CR[2];
} ImiDataRec;

ImiDataRec Rec1;

int main(void)
{
    FILE *fp1;
    FILE *fp5;
    int get_flg;
    unsigned int numread;

    fp1 = fopen("glossa.dat", "rb");
    if (fp1 == NULL)
        printf("open err\n");
    fp5 = fopen("vocout.csv", "wb");
    if (fp5 == NULL)
        printf("open err\n");
    get_flg = 1;
    numread = fp1 ? fread(&Rec1, sizeof Rec1, 1, fp1) : 0;
    if (numread == 0) {
        get_flg = 0;
        printf("get err\n");
    }
    while (get_flg != 0) {
        if (fp5 != NULL) {
            fprintf(fp5, "%s,", Rec1.LAST);
            fprintf(fp5, "%s,", Rec1.GO);
            fprintf(fp5, "%s,", Rec1.YOMI);
            fprintf(fp5, "%s,", Rec1.IMI);
            fprintf(fp5, "%s", "\r\n");
        }
        numread = fread(&Rec1, sizeof Rec1, 1, fp1);
        if (numread == 0) {
            get_flg = 0;
            printf("get err\n");
        }
    }
    if (fp1 != NULL)
        fclose(fp1);
    if (fp5 != NULL)
        fclose(fp5);
    return 0;
}
