#!/usr/bin/env bash
# The hardening of a built binary, read back from the binary itself, so that
# no flag of cmake/VypakHardening.cmake can be lost unnoticed.
#
#   check_hardening.sh elf BINARY [fortified]   an ELF library or program;
#       "fortified" when it must call the checked (_chk) libc functions
#   check_hardening.sh pe OBJDUMP BINARY BITS [protected]
#       a PE image of 32 or 64 bits; "protected" when it carries the stack
#       protector
set -euo pipefail
kind=$1
failures=0
check() {  # what, command output, extended regular expression it must match
  if grep -qE "$3" <<<"$2"; then
    echo "ok: $what_of: $1"
  else
    echo "FAILED: $what_of: $1" >&2
    failures=$((failures + 1))
  fi
}

case $kind in
  elf)
    binary=$2 fortified=${3:-}
    what_of=$(basename "$binary")
    dynamic=$(readelf -dW "$binary")
    segments=$(readelf -lW "$binary")
    symbols=$(readelf -sW --dyn-syms "$binary")
    check "bound at load (BIND_NOW)" "$dynamic" '\(FLAGS\).*BIND_NOW|\(FLAGS_1\).*NOW'
    check "read-only relocations (GNU_RELRO)" "$segments" '^ *GNU_RELRO '
    # The flags column of GNU_STACK: RW, without E.
    check "no executable stack (GNU_STACK RW)" "$(awk '$1 == "GNU_STACK" {print $(NF-1)}' <<<"$segments")" '^RW$'
    check "stack protector (__stack_chk_fail)" "$symbols" ' UND __stack_chk_fail(@|$)'
    if [ "$fortified" = fortified ]; then
      check "fortified calls (__*_chk)" "$(grep -v __stack_chk_fail <<<"$symbols")" ' UND __[a-z0-9_]+_chk(@|$)'
    fi
    ;;
  pe)
    objdump=$2 binary=$3 bits=$4 protected=${5:-}
    what_of=$(basename "$binary")
    headers=$("$objdump" -p "$binary")
    # objdump -p names each bit of DllCharacteristics on a line of its own.
    traits=$(sed -n '/^DllCharacteristics/,/^[A-Za-z]/p' <<<"$headers")
    check "address space layout randomisation (DYNAMIC_BASE)" "$traits" '^\s+DYNAMIC_BASE$'
    check "data execution prevention (NX_COMPAT)" "$traits" '^\s+NX_COMPAT$'
    if [ "$bits" = 64 ]; then
      check "64-bit address space layout randomisation (HIGH_ENTROPY_VA)" "$traits" '^\s+HIGH_ENTROPY_VA$'
    fi
    # The relocations that DYNAMIC_BASE needs to move the image.
    check "base relocations (.reloc)" "$("$objdump" -h "$binary")" ' \.reloc '
    if [ "$protected" = protected ]; then
      # The protector's runtime is linked in: its symbols are in the
      # image's own symbol table, not among its imports.
      check "stack protector (__stack_chk_fail)" "$("$objdump" -t "$binary")" ' _{2,3}stack_chk_fail$'
    fi
    ;;
  *)
    echo "usage: check_hardening.sh elf BINARY [fortified] | pe OBJDUMP BINARY BITS [protected]" >&2
    exit 2
    ;;
esac
[ "$failures" -eq 0 ] || { echo "$what_of: $failures hardening checks failed" >&2; exit 1; }
