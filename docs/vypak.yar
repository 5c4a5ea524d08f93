/*
 * YARA rule for VyPak packages:  yara vypak.yar FILE-OR-FOLDER
 *
 * Every byte of a package is stored complemented.  A file is a package when
 * its first 4 bytes are the magic "IFYV" in stored form, its version word is
 * 1 (stored FE FF FF FF) or a save's mark (bit 31 set, which a save under way
 * or cut short leaves there: the stored byte at offset 7 is 00 to 7F), and
 * it is longer than its 16-byte header, as the library decides; nothing
 * else is examined.  For rules that build on this one: uint8(7) < 0x80 tells
 * a marked header, and the stored raw size and field count (the committed
 * state's count, also in a marked header) are the complement of uint32(8)
 * and uint32(12).
 */
rule vypak_package
{
    meta:
        description = "VyPak package (magic IFYV, version 1 or a save's mark, bytes complemented)"
    strings:
        $magic = { B6 B9 A6 A9 }
    condition:
        $magic at 0 and (uint32(4) == 0xFFFFFFFE or uint8(7) < 0x80) and filesize > 16
}
