/* A C program with types of its own named Item and ItemFieldInfo: the
 * header's short names collide with them unless VYPAK_NO_SHORT_NAMES leaves
 * those out, and the functions are then used with the prefixed names. */
#include <vypak.h>

#include <stddef.h>

typedef long Item;
typedef struct {
    char own[8];
} ItemFieldInfo;

int main(void)
{
    Item count = 0;
    ItemFieldInfo mine;
    VyPakItem *handle = NULL;
    VyPakItemFieldInfo *info = NULL;
    mine.own[0] = 0;
    if (count != 0 || mine.own[0] != 0) {
        return 1;
    }
    return VyPakReleaseItem(handle) + VyPakFreeItemFieldInfo(info);
}
