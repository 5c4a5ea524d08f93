#include "vypak.h"

/* The status values and the layout of ItemFieldInfo are frozen. */
typedef char check_info_size[sizeof(ItemFieldInfo) == 72 ? 1 : -1];
typedef char check_status_size[sizeof(VyPakStatus) == 4 ? 1 : -1];
typedef char check_last_status[VYPAK_TYPE_MISMATCH == 10 ? 1 : -1];

#include "conveniences.inc"

int main(void) { return CheckConveniences("C89"); }
