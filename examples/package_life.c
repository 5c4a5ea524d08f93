/* The typical life of a package: set a file aside with a few fields, then
 * find it again, read the fields and restore the file.
 *
 * usage: vypak_example SOURCE WORKDIR
 * Writes WORKDIR/sample.vypak and WORKDIR/restored, prints what it did, and
 * exits with 0 when the restored file equals the source. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "vypak.h"

/* A type tag of this program's own, beside the header's bytes and text. */
#define TYPE_U32 2

static int fail(const char *what, VyPakStatus status) {
    fprintf(stderr, "vypak_example: %s failed with %s (status %d)\n", what, VyPakStatusName(status),
            (int)status);
    return 1;
}

/* Reads a whole file into memory; the caller frees it. */
static unsigned char *read_file(const char *path, long *size) {
    FILE *f = fopen(path, "rb");
    unsigned char *data;
    if (f == NULL) return NULL;
    if (fseek(f, 0, SEEK_END) != 0 || (*size = ftell(f)) < 0 || fseek(f, 0, SEEK_SET) != 0) {
        fclose(f);
        return NULL;
    }
    data = malloc(*size > 0 ? (size_t)*size : 1);
    if (data != NULL && fread(data, 1, (size_t)*size, f) != (size_t)*size) {
        free(data);
        data = NULL;
    }
    fclose(f);
    return data;
}

int main(int argc, char **argv) {
    char package[512], restored[512];
    const char *origin = "sample-host";
    const char reason[] = {'h', 'e', 'u', 'r', 'i', 's', 't', 'i', 'c'};
    const unsigned char digest[8] = {0xde, 0xad, 0xbe, 0xef, 0x00, 0x01, 0x02, 0x03};
    uint32_t detections = 3, count = 0, i, rawSize = 0;
    ItemFieldInfo *info = NULL;
    Item *item = NULL;
    VyPakStatus s;
    unsigned char *a, *b;
    long sizeA = 0, sizeB = 0;
    int same;

    if (argc != 3) {
        fprintf(stderr, "vypak_example %d.%d.%d\nusage: %s SOURCE WORKDIR\n", VYPAK_VERSION_MAJOR,
                VYPAK_VERSION_MINOR, VYPAK_VERSION_PATCH, argv[0]);
        return 2;
    }
    snprintf(package, sizeof package, "%s/sample.vypak", argv[2]);
    snprintf(restored, sizeof restored, "%s/restored", argv[2]);

    /* 1. Set the file aside and record what is known about it. */
    if ((s = VyPakCreateFile(&item, argv[1], package)) != VYPAK_OK) return fail("VyPakCreateFile", s);
    VyPakSetItemValue(item, "origin", VYPAK_TYPE_TEXT, origin, (uint32_t)strlen(origin));
    VyPakSetItemValue(item, "reason", VYPAK_TYPE_TEXT, reason, sizeof reason);
    VyPakSetItemValue(item, "detections", TYPE_U32, &detections, sizeof detections);
    VyPakSetItemValue(item, "digest", VYPAK_TYPE_BYTES, digest, sizeof digest);
    if ((s = VyPakSaveItem(item)) != VYPAK_OK) return fail("VyPakSaveItem", s);
    VyPakReleaseItem(item);
    printf("packaged %s as %s with 4 fields\n", argv[1], package);

    /* 2. Later: recognise the package, open it and list its fields. */
    if ((s = VyPakIsVydepotFile(package)) != VYPAK_OK) return fail("VyPakIsVydepotFile", s);
    if ((s = VyPakOpenItem(package, &item)) != VYPAK_OK) return fail("VyPakOpenItem", s);
    if ((s = VyPakGetItemFieldInfo(item, &count, &info)) != VYPAK_OK) return fail("VyPakGetItemFieldInfo", s);
    printf("%s is a package with %u fields:\n", package, (unsigned)count);
    for (i = 0; i < count; ++i) {
        char name[65];
        uint32_t capacity = info[i].size;
        unsigned char *value = malloc(capacity > 0 ? capacity : 1);
        memcpy(name, info[i].name, 64);
        name[64] = '\0';
        if (value == NULL) return fail("malloc", VYPAK_OUT_OF_MEMORY);
        s = VyPakQueryItemValue(item, name, info[i].type, value, &capacity);
        if (s != VYPAK_OK) return fail("VyPakQueryItemValue", s);
        if (info[i].type == VYPAK_TYPE_TEXT) {
            printf("  %-10s text  \"%s\"\n", name, (const char *)value);
        } else {
            uint32_t k;
            printf("  %-10s type %d ", name, (int)info[i].type);
            for (k = 0; k < info[i].size; ++k) printf("%02x", value[k]);
            printf("\n");
        }
        free(value);
    }
    VyPakFreeItemFieldInfo(info);

    /* 3. Restore the file and compare it with the source. */
    VyPakGetRawFileHere(item, NULL, &rawSize);
    if ((s = VyPakUnpackageItem(item, restored)) != VYPAK_OK) return fail("VyPakUnpackageItem", s);
    VyPakReleaseItem(item);

    a = read_file(argv[1], &sizeA);
    b = read_file(restored, &sizeB);
    same = a != NULL && b != NULL && sizeA == sizeB && memcmp(a, b, (size_t)sizeA) == 0;
    printf("restored %u bytes to %s: %s\n", (unsigned)rawSize, restored,
           same ? "identical to the source" : "DIFFERENT from the source");
    free(a);
    free(b);
    return same ? 0 : 1;
}
