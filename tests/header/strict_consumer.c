/* A consumer of vypak.h as strict projects build it: compiled as C and as
 * C++ by strict_consumers.sh with every warning it turns on made an error.
 * It only has to compile; it uses each declaration and convenience of the
 * header so that every one of them goes through the compiler's checks.  Its
 * own code needs no cast and no null pointer constant, so that it compiles
 * the same way in both languages. */
#include <vypak.h>

#include <stdio.h>
#include <string.h>

static int Report(const char *what, VyPakStatus status)
{
    if (status != VYPAK_OK) {
        fprintf(stderr, "%s: %s\n", what, VyPakStatusName(status));
        return 1;
    }
    return 0;
}

static int ReadOrigin(Item *item)
{
    char text[64];
    uint32_t length = sizeof text;
    memset(text, 0, sizeof text);
    if (Report("query", VyPakQueryItemValue(item, "origin", VYPAK_TYPE_TEXT, text, &length)) != 0) {
        return 1;
    }
    printf("origin: %s\n", text);
    return 0;
}

static int ListFields(Item *item)
{
    uint32_t count = 0;
    uint32_t i;
    ItemFieldInfo *info;
    if (Report("list", VyPakGetItemFieldInfo(item, &count, &info)) != 0) {
        return 1;
    }
    for (i = 0; i < count; ++i) {
        printf("%.64s type %d, %u bytes\n", info[i].name, info[i].type, info[i].size);
    }
    return Report("free", VyPakFreeItemFieldInfo(info));
}

int main(int argc, char **argv)
{
    static const char kOrigin[] = "strict-host";
    char data[] = "raw bytes";
    uint32_t raw = 0;
    Item *item;
    int failures = 0;
    if (argc < 4) {
        return 2;
    }
    if (VyPakIsVydepotHeaderBuffer(data, sizeof data) == VYPAK_OK || VyPakIsVydepotFile(argv[1]) == VYPAK_OK) {
        return 2;
    }
    failures += Report("create", VyPakCreateFile(&item, argv[1], argv[2]));
    failures += Report("release", VyPakReleaseItem(item));
    failures += Report("create", VyPakCreateFileFromBuffer(&item, data, sizeof data, argv[2]));
    failures += Report("set", VyPakSetItemValue(item, "origin", VYPAK_TYPE_TEXT, kOrigin, sizeof kOrigin - 1));
    failures += Report("save", VyPakSaveItem(item));
    failures += Report("release", VyPakReleaseItem(item));
    failures += Report("open", VyPakOpenItem(argv[2], &item));
    failures += ReadOrigin(item) + ListFields(item);
    if (VyPakGetRawFileHere(item, data, &raw) != VYPAK_BUFFER_TOO_SMALL) {
        ++failures;
    }
    failures += Report("restore", VyPakUnpackageItem(item, argv[3]));
    failures += Report("release", VyPakReleaseItem(item));
    printf("vypak %d.%d.%d (%d)\n", VYPAK_VERSION_MAJOR, VYPAK_VERSION_MINOR, VYPAK_VERSION_PATCH,
           VYPAK_VERSION_NUMBER);
    return failures == 0 ? 0 : 1;
}
