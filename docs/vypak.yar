/*
 * YARA rule for VyPak packages:  yara vypak.yar FILE-OR-FOLDER
 *
 * Every byte of a package is stored complemented.  A file is a package when
 * its first 8 bytes are the magic "IFYV" and version 1 in stored form and it
 * is longer than its 16-byte header, as the library decides; nothing else is
 * examined.  The stored raw size and field count are the complement of
 * uint32(8) and uint32(12), for rules that build on this one.
 */
rule vypak_package
{
    meta:
        description = "VyPak package (magic IFYV, version 1, every byte complemented)"
    strings:
        $header = { B6 B9 A6 A9 FE FF FF FF }
    condition:
        $header at 0 and filesize > 16
}
