/* The crash test's library driver: runs one library operation, or reads
 * packages and prints what the library sees in them.
 *
 *   driver read PKG...                  the fingerprint of each package
 *   driver make SRC PKG COUNT SIZE      package SRC with COUNT fields f000...
 *                                       of SIZE bytes each, saved once
 *   driver create SRC PKG               VyPakCreateFile alone (no save)
 *   driver set PKG NAME=TEXT...         open, set text fields, save
 *   driver unpack PKG OUT               VyPakUnpackageItem
 *
 * `read` prints, per package, "package PATH", then either "status N" (the
 * first call that failed) or "raw HEX" and one "field NAMEHEX TYPE VALUEHEX"
 * per field in the library's order, then "end".  Every other command exits
 * with 0 on success, else prints the failed call and its status and exits
 * with 1. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "vypak.h"

static void PrintHex(const unsigned char *data, uint32_t size) {
  for (uint32_t i = 0; i < size; ++i) printf("%02x", data[i]);
}

/* The failing status of reading `path`, 0 when all went well. */
static VyPakStatus Fingerprint(const char *path) {
  Item *item = NULL;
  VyPakStatus s = VyPakOpenItem(path, &item);
  if (s != VYPAK_OK) return s;
  uint32_t count = 0;
  ItemFieldInfo *info = NULL;
  uint32_t rawSize = 0;
  unsigned char *raw = NULL;
  /* Everything is gathered before a line is printed, so that a failure
   * leaves only the status. */
  char **lines = NULL;
  if ((s = VyPakGetItemFieldInfo(item, &count, &info)) != VYPAK_OK) goto done;
  lines = calloc(count ? count : 1, sizeof *lines);
  for (uint32_t i = 0; i < count && s == VYPAK_OK; ++i) {
    char name[sizeof info[i].name + 1] = {0};
    memcpy(name, info[i].name, sizeof info[i].name);
    uint32_t length = info[i].size;
    unsigned char *value = malloc(length ? length : 1);
    s = VyPakQueryItemValue(item, name, info[i].type, value, &length);
    if (s == VYPAK_OK) {
      const size_t nameLen = strlen(name);
      lines[i] = malloc(2 * nameLen + 2 * length + 40);
      char *p = lines[i] + sprintf(lines[i], "field ");
      for (size_t k = 0; k < nameLen; ++k) p += sprintf(p, "%02x", (unsigned char)name[k]);
      p += sprintf(p, " %d ", (int)info[i].type);
      for (uint32_t k = 0; k < length; ++k) p += sprintf(p, "%02x", value[k]);
    }
    free(value);
  }
  if (s != VYPAK_OK) goto done;
  s = VyPakGetRawFileHere(item, NULL, &rawSize);
  if (s != VYPAK_BUFFER_TOO_SMALL && s != VYPAK_OK && s != VYPAK_INVALID_ARG) goto done;
  raw = malloc(rawSize ? rawSize : 1);
  {
    uint32_t length = rawSize ? rawSize : 1;
    if ((s = VyPakGetRawFileHere(item, raw, &length)) != VYPAK_OK) goto done;
  }
  printf("raw ");
  PrintHex(raw, rawSize);
  printf("\n");
  for (uint32_t i = 0; i < count; ++i) printf("%s\n", lines[i]);
done:
  if (lines) {
    for (uint32_t i = 0; i < count; ++i) free(lines[i]);
  }
  free(lines);
  free(raw);
  if (info) VyPakFreeItemFieldInfo(info);
  VyPakReleaseItem(item);
  return s;
}

/* The item of the command that runs, released on every way out. */
static Item *item = NULL;

static int Failed(const char *call, VyPakStatus s) {
  fprintf(stderr, "driver: %s: %s\n", call, VyPakStatusName(s));
  VyPakReleaseItem(item);
  item = NULL;
  return 1;
}

#define CHECK(call) \
  do { \
    const VyPakStatus s_ = (call); \
    if (s_ != VYPAK_OK) return Failed(#call, s_); \
  } while (0)

static int SetText(const char *assignment) {
  const char *eq = strchr(assignment, '=');
  if (!eq) return Failed("NAME=TEXT expected", VYPAK_INVALID_ARG);
  char name[128];
  snprintf(name, sizeof name, "%.*s", (int)(eq - assignment), assignment);
  CHECK(VyPakSetItemValue(item, name, VYPAK_TYPE_TEXT, eq + 1, (uint32_t)strlen(eq + 1)));
  return 0;
}

int main(int argc, char **argv) {
  const char *command = argc > 1 ? argv[1] : "";
  if (strcmp(command, "read") == 0) {
    for (int i = 2; i < argc; ++i) {
      printf("package %s\n", argv[i]);
      const VyPakStatus s = Fingerprint(argv[i]);
      if (s != VYPAK_OK) printf("status %d\n", (int)s);
      printf("end\n");
    }
    return 0;
  }
  if (strcmp(command, "make") == 0 && argc == 6) {
    const int count = atoi(argv[4]), size = atoi(argv[5]);
    CHECK(VyPakCreateFile(&item, argv[2], argv[3]));
    for (int i = 0; i < count; ++i) {
      char name[16], value[4096];
      snprintf(name, sizeof name, "f%03d", i);
      for (int k = 0; k < size && k < (int)sizeof value; ++k) value[k] = (char)('a' + (i + k) % 26);
      CHECK(VyPakSetItemValue(item, name, VYPAK_TYPE_BYTES, value, (uint32_t)size));
    }
    CHECK(VyPakSaveItem(item));
  } else if (strcmp(command, "create") == 0 && argc == 4) {
    CHECK(VyPakCreateFile(&item, argv[2], argv[3]));
  } else if (strcmp(command, "set") == 0 && argc >= 4) {
    CHECK(VyPakOpenItem(argv[2], &item));
    for (int i = 3; i < argc; ++i) {
      if (SetText(argv[i]) != 0) return 1;
    }
    CHECK(VyPakSaveItem(item));
  } else if (strcmp(command, "unpack") == 0 && argc == 4) {
    CHECK(VyPakOpenItem(argv[2], &item));
    CHECK(VyPakUnpackageItem(item, argv[3]));
  } else {
    fprintf(stderr, "usage: driver read PKG... | make SRC PKG COUNT SIZE | create SRC PKG |"
                    " set PKG NAME=TEXT... | unpack PKG OUT\n");
    return 2;
  }
  VyPakReleaseItem(item);
  return 0;
}
