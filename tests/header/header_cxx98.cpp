// The header and its conveniences as a C++98 program sees them.
#include "vypak.h"

#include "conveniences.inc"

int main() { return CheckConveniences("C++98"); }
