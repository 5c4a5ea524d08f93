/* A program of the MSVC toolchain that uses vypak.dll through vypak.lib.
 * It needs no C runtime: its entry point calls kernel32 for output and exit,
 * so it links with nothing but vypak.lib and a kernel32 import library.
 * It lives the life of a package in msvc.vypak in the current folder and
 * exits with 0 when every call gave what it should. */
#include "vypak.h"

/* Declared by hand, as are the functions below, because no Windows header is included. */
#define STD_OUTPUT_HANDLE ((unsigned long)-11)
/* The calling convention must match kernel32's: on 32-bit x86 a __stdcall function removes its own
   arguments from the stack. */
__declspec(dllimport) void __stdcall ExitProcess(unsigned int code);
__declspec(dllimport) void *__stdcall GetStdHandle(unsigned long which);
__declspec(dllimport) int __stdcall WriteFile(void *file, const void *data, unsigned long size,
                                              unsigned long *written, void *overlapped);

/* Counts the length itself, since there is no strlen without a C runtime. The result of WriteFile
   is ignored, so lost output does not change the exit code. */
static void Say(const char *text) {
    unsigned long n = 0, written = 0;
    while (text[n] != '\0') ++n;
    WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), text, n, &written, 0);
}

/* Counts mismatches from Expect and from the direct checks in Start; the exit code depends on it. */
static int failures;

/* One call's status against the one expected. */
static void Expect(const char *call, VyPakStatus got, VyPakStatus want) {
    /* A mismatch is printed and counted but does not stop the run, so later calls still execute
       after a failure. */
    Say(got == want ? "ok   " : "FAIL ");
    Say(call);
    Say(": ");
    Say(VyPakStatusName(got));
    if (got != want) {
        Say(", expected ");
        Say(VyPakStatusName(want));
        ++failures;
    }
    Say("\n");
}

static int Same(const unsigned char *a, const unsigned char *b, uint32_t n) {
    uint32_t i;
    for (i = 0; i < n; ++i) {
        if (a[i] != b[i]) return 0;
    }
    return 1;
}

/* The entry point itself, with no runtime around it, so it ends through ExitProcess instead of
   returning. It saves and releases the package first and then opens it again by path, so the later
   checks go through a newly opened item. */
void __cdecl Start(void) {
    /* The zero and 0xff in the middle would expose any handling of the raw file as text. */
    static const unsigned char raw[5] = {'a', 'b', 0, 0xff, 'c'};
    static const char text[] = "from msvc";
    unsigned char data[5], back[5], value[16];
    uint32_t i, length, count = 0;
    ItemFieldInfo *info = 0;
    Item *item = 0;

    /* The library gets a writable copy, and raw stays as the reference for the comparison at the
       end. */
    for (i = 0; i < 5; ++i) data[i] = raw[i];
    Expect("VyPakCreateFileFromBuffer", VyPakCreateFileFromBuffer(&item, data, 5, "msvc.vypak"), VYPAK_OK);
    /* The length 9 leaves out the terminating zero; the field list and the query below count it,
       giving 10. */
    Expect("VyPakSetItemValue", VyPakSetItemValue(item, "origin", VYPAK_TYPE_TEXT, text, 9), VYPAK_OK);
    Expect("VyPakSaveItem", VyPakSaveItem(item), VYPAK_OK);
    Expect("VyPakReleaseItem", VyPakReleaseItem(item), VYPAK_OK);
    item = 0;

    Expect("VyPakIsVydepotFile", VyPakIsVydepotFile("msvc.vypak"), VYPAK_OK);
    Expect("VyPakIsVydepotHeaderBuffer of plain bytes (1: no header)", VyPakIsVydepotHeaderBuffer(raw, 5), 1);
    Expect("VyPakOpenItem", VyPakOpenItem("msvc.vypak", &item), VYPAK_OK);
    Expect("VyPakGetItemFieldInfo", VyPakGetItemFieldInfo(item, &count, &info), VYPAK_OK);
    /* The count is tested first, so info, still null if the call failed, is not read when no field
       was reported. */
    if (count != 1 || info[0].type != VYPAK_TYPE_TEXT || info[0].size != 10) {
        Say("FAIL the field list is not one text of 9 characters\n");
        ++failures;
    }
    Expect("VyPakFreeItemFieldInfo", VyPakFreeItemFieldInfo(info), VYPAK_OK);
    length = sizeof value;
    Expect("VyPakQueryItemValue", VyPakQueryItemValue(item, "origin", VYPAK_TYPE_TEXT, value, &length), VYPAK_OK);
    /* Ten bytes take in the zero after the nine characters. */
    if (!Same(value, (const unsigned char *)text, 10)) {
        Say("FAIL the text came back changed\n");
        ++failures;
    }
    Expect("VyPakQueryItemValue of a missing field",
           VyPakQueryItemValue(item, "missing", VYPAK_TYPE_TEXT, value, &length), VYPAK_NO_SUCH_FIELD);
    /* A null buffer with length 0 asks for the size. The call reports it in length, which the next
       call passes on as the size of back. */
    length = 0;
    Expect("VyPakGetRawFileHere, size", VyPakGetRawFileHere(item, 0, &length), VYPAK_BUFFER_TOO_SMALL);
    Expect("VyPakGetRawFileHere", VyPakGetRawFileHere(item, back, &length), VYPAK_OK);
    if (length != 5 || !Same(back, raw, 5)) {
        Say("FAIL the raw file came back changed\n");
        ++failures;
    }
    Expect("VyPakUnpackageItem", VyPakUnpackageItem(item, "msvc.restored"), VYPAK_OK);
    /* The source file was just restored by the call above, so the null item pointer is the
       argument under test. */
    Expect("VyPakCreateFile", VyPakCreateFile(0, "msvc.restored", "msvc2.vypak"), VYPAK_INVALID_ARG);
    Expect("VyPakReleaseItem", VyPakReleaseItem(item), VYPAK_OK);
    ExitProcess(failures == 0 ? 0 : 1);
}
