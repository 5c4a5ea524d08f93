/*
 * Stops the build when the layout of ItemFieldInfo or a status number changes.
 */
#include "vypak.h"

#include <cstddef>

static_assert(sizeof(ItemFieldInfo) == 72);
// 64 bytes precede type; size starts 4 later, leaving 4 up to 72.
static_assert(offsetof(ItemFieldInfo, type) == 64);
static_assert(offsetof(ItemFieldInfo, size) == 68);
static_assert(VYPAK_OK == 0 && VYPAK_FILE_ERROR == 1 && VYPAK_OPEN_ERROR == 2 &&
              VYPAK_OUT_OF_MEMORY == 3 && VYPAK_INVALID_ARG == 4 && VYPAK_BUFFER_TOO_SMALL == 5 &&
              VYPAK_DISK_FULL == 6 && VYPAK_ACCESS_ERROR == 7 && VYPAK_NO_SUCH_FIELD == 8 &&
              VYPAK_INVALID_PACKAGE == 9 && VYPAK_TYPE_MISMATCH == 10);
