/* A C program with a struct Item of its own: it lives beside the header's
 * handle, and handing one of its own to the library (PASS_OWN) must not
 * compile. */
#include <vypak.h>

#include <stddef.h>

struct Item {
    int own;
};

int main(void)
{
    struct Item mine;
    Item *handle = NULL;
    mine.own = 0;
#ifdef PASS_OWN
    handle = &mine;
#endif
    return VyPakReleaseItem(handle) + mine.own;
}
