/* Packages a file with one text field, then opens the package again and
 * checks the field and the packaged bytes against the source.
 *
 * usage: vypak_consumer SOURCE PACKAGE
 * Exits with 0 when everything read back matches. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <vypak.h>

#if VYPAK_VERSION_NUMBER < 10000
#error "this program needs vypak 1.0.0 or later"
#endif

/* Returns 1 so that main can report and exit in one statement; failures outside the library borrow
   a VyPakStatus to share the message format. */
static int fail(const char *what, VyPakStatus status) {
    fprintf(stderr, "vypak_consumer: %s failed with %s (status %d)\n", what, VyPakStatusName(status),
            (int)status);
    return 1;
}

int main(int argc, char **argv) {
    static const char origin[] = "consumer";
    /* Nine bytes: the eight of "consumer" and one for the terminating zero. */
    char text[sizeof origin];
    uint32_t length = sizeof text, rawSize = 0;
    unsigned char *raw, *source;
    Item *item = NULL;
    VyPakStatus s;
    FILE *f;
    long size;
    int same;

    if (argc != 3) {
        fprintf(stderr, "usage: %s SOURCE PACKAGE\n", argv[0]);
        /* 2 marks wrong usage; failed calls and mismatches exit with 1. */
        return 2;
    }

    if ((s = VyPakCreateFile(&item, argv[1], argv[2])) != VYPAK_OK) return fail("VyPakCreateFile", s);
    /* The stored value is the 8 characters without their terminator. */
    s = VyPakSetItemValue(item, "origin", VYPAK_TYPE_TEXT, origin, (uint32_t)strlen(origin));
    if (s != VYPAK_OK) return fail("VyPakSetItemValue", s);
    /* Fields set on an item reach the package only with a save; releasing first would drop them. */
    if ((s = VyPakSaveItem(item)) != VYPAK_OK) return fail("VyPakSaveItem", s);
    VyPakReleaseItem(item);

    if ((s = VyPakOpenItem(argv[2], &item)) != VYPAK_OK) return fail("VyPakOpenItem", s);
    /* With a capacity of 9 and 8 bytes stored, the query zero-fills the last byte, which
       terminates text for strcmp and printf. */
    s = VyPakQueryItemValue(item, "origin", VYPAK_TYPE_TEXT, text, &length);
    if (s != VYPAK_OK) return fail("VyPakQueryItemValue", s);
    /* The first call learns the raw file's size, the second reads it. */
    s = VyPakGetRawFileHere(item, NULL, &rawSize);
    /* A capacity of 0 gives VYPAK_BUFFER_TOO_SMALL unless the raw file is empty, so both statuses
       are expected. */
    if (s != VYPAK_OK && s != VYPAK_BUFFER_TOO_SMALL) return fail("VyPakGetRawFileHere", s);
    /* malloc(0) may return NULL, which would look like exhausted memory. */
    raw = malloc(rawSize > 0 ? rawSize : 1);
    if (raw == NULL) return fail("malloc", VYPAK_OUT_OF_MEMORY);
    if ((s = VyPakGetRawFileHere(item, raw, &rawSize)) != VYPAK_OK) return fail("VyPakGetRawFileHere", s);
    VyPakReleaseItem(item);

    f = fopen(argv[1], "rb");
    if (f == NULL || fseek(f, 0, SEEK_END) != 0 || (size = ftell(f)) < 0 || fseek(f, 0, SEEK_SET) != 0)
        return fail("reading the source", VYPAK_FILE_ERROR);
    source = malloc(size > 0 ? (size_t)size : 1);
    if (source == NULL || fread(source, 1, (size_t)size, f) != (size_t)size)
        return fail("reading the source", VYPAK_FILE_ERROR);
    fclose(f);

    /* Sizes are compared first because memcmp reads rawSize bytes from both buffers. */
    same = (uint32_t)size == rawSize && memcmp(source, raw, rawSize) == 0 && strcmp(text, origin) == 0;
    printf("%s: field origin=\"%s\", %u packaged bytes %s the source\n", argv[2], text,
           (unsigned)rawSize, same ? "equal to" : "DIFFERENT from");
    free(raw);
    free(source);
    return same ? 0 : 1;
}
