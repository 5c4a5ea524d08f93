#!/usr/bin/env python3
"""Writes a section 3 manual page for each function of vypak.h.

Reads Doxygen's XML output of the header (docs/Doxyfile writes it) and
writes FUNCTION.3 into the manual page folder, in place of the link page
Doxygen writes there: NAME, SYNOPSIS (the include, the prototype, the
library to link), DESCRIPTION with the parameters, RETURN VALUE with the
statuses the function can give, and SEE ALSO.

usage: manpages.py XML_DIR MAN3_DIR
"""
import os
import re
import sys
import xml.etree.ElementTree as ET


def escape(text):
    """Text as roff reads it literally (inside a line)."""
    return text.replace("\\", "\\e").replace("-", "\\-")


def inline(element):
    """The roff text of an element that holds running text."""
    out = [escape(element.text or "")]
    for child in element:
        if child.tag in ("parameterlist", "simplesect"):
            pass  # rendered as sections of their own
        elif child.tag in ("computeroutput", "bold"):
            out.append("\\fB" + inline(child) + "\\fR")
        elif child.tag == "emphasis":
            out.append("\\fI" + inline(child) + "\\fR")
        else:
            out.append(inline(child))
        out.append(escape(child.tail or ""))
    return "".join(out)


def plain(element):
    return "".join(element.itertext()).strip()


def paragraph(element):
    """A paragraph as roff source lines: one sentence a line, none starting
    with a control character."""
    text = re.sub(r"\s+", " ", inline(element)).strip()
    lines = []
    if not text:
        return lines
    for sentence in re.split(r"(?<=[.;:]) (?=\S)", text):
        if sentence[:1] in (".", "'"):
            sentence = "\\&" + sentence
        lines.append(sentence)
    return lines


def first_sentence(element):
    text = re.sub(r"\s+", " ", plain(element))
    match = re.match(r"(.+?)[.:](\s|$)", text)
    return match.group(1) if match else text


def version(root_dir):
    """The header's version, from its VYPAK_VERSION_* macros."""
    header = ET.parse(os.path.join(root_dir, "vypak_8h.xml")).getroot()
    parts = {}
    for member in header.iter("memberdef"):
        name = member.findtext("name")
        if member.get("kind") == "define" and name in (
                "VYPAK_VERSION_MAJOR", "VYPAK_VERSION_MINOR", "VYPAK_VERSION_PATCH"):
            parts[name] = member.findtext("initializer").strip()
    return "{}.{}.{}".format(parts["VYPAK_VERSION_MAJOR"], parts["VYPAK_VERSION_MINOR"],
                             parts["VYPAK_VERSION_PATCH"])


def prototype(member):
    """The prototype as lines of the synopsis, the parameters' names in
    italics, continued lines lined up after the opening parenthesis."""
    return_type = plain(member.find("type"))
    name = member.findtext("name")
    params = []
    for param in member.findall("param"):
        kind = plain(param.find("type"))
        declname = param.findtext("declname") or ""
        gap = "" if kind.endswith("*") else " "
        params.append((kind + gap, declname))
    head = "{} {}(".format(return_type, name)
    indent = " " * len(head)
    lines, line, width = [], "\\fB" + escape(head), len(head)
    for i, (kind, declname) in enumerate(params):
        end = ");" if i == len(params) - 1 else ","
        piece_width = len(kind) + len(declname) + len(end) + (1 if i and width > len(indent) else 0)
        if width + piece_width > 72 and width > len(indent):
            lines.append(line)
            line, width = "\\fB" + indent, len(indent)
        elif i:
            line += " "
            width += 1
        line += escape(kind) + "\\fI" + escape(declname) + "\\fB" + end
        width += len(kind) + len(declname) + len(end)
    if not params:
        line += "void);"
    lines.append(line + "\\fR")
    return lines


def parameter_items(description, kind):
    for plist in description.iter("parameterlist"):
        if plist.get("kind") != kind:
            continue
        for item in plist.findall("parameteritem"):
            names = item.find("parameternamelist")
            name_element = names.find("parametername")
            text = []
            for para in item.find("parameterdescription").findall("para"):
                text.extend(paragraph(para))
            yield plain(name_element), name_element.get("direction"), text


def page(member, family, siblings, release):
    name = member.findtext("name")
    description = member.find("detaileddescription")
    paras = description.findall("para")
    lines = [
        '.TH "{}" 3 "" "vypak {}" "VyPak library"'.format(name, release),
        # Left-aligned and unhyphenated: names and identifiers stay whole.
        ".ad l",
        ".nh",
        ".SH NAME",
        "{} \\- {}".format(name, escape(first_sentence(paras[0]))),
        ".SH SYNOPSIS",
        ".nf",
        ".B #include <vypak.h>",
        ".PP",
    ]
    lines += prototype(member)
    lines += [".fi", ".PP", "Link with \\fI\\-lvypak\\fP.", ".SH DESCRIPTION"]
    first = True
    for para in paras:
        text = paragraph(para)
        if not text:
            continue
        if not first:
            lines.append(".PP")
        lines += text
        first = False
    params = list(parameter_items(description, "param"))
    if params:
        lines.append(".SS Parameters")
        for pname, direction, text in params:
            shown = {"inout": "in, out"}.get(direction, direction)
            lines += [".TP", "\\fI{}\\fR{}".format(escape(pname), " ({})".format(shown) if shown else "")]
            lines += text
    lines.append(".SH RETURN VALUE")
    for status, _, text in parameter_items(description, "retval"):
        lines += [".TP", "\\fB{}\\fR".format(escape(status))]
        lines += text
    # The functions of the same family, those the text names, the family's
    # page and the header's.
    named = {plain(ref).rstrip("()") for ref in description.iter("ref")}
    related = sorted((set(siblings) | (named & set(ALL_FUNCTIONS))) - {name})
    see = ["{}(3)".format(f) for f in related] + ["{}(3)".format(family), "vypak.h(3)"]
    lines.append(".SH SEE ALSO")
    for i, entry in enumerate(see):
        title, section = entry[:-3], entry[-3:]
        lines.append(".BR {} {}{}".format(escape(title), section, "," if i < len(see) - 1 else ""))
    return "\n".join(lines) + "\n"


ALL_FUNCTIONS = []


def main():
    if len(sys.argv) != 3:
        sys.exit(__doc__.strip().splitlines()[-1])
    xml_dir, man_dir = sys.argv[1:]
    release = version(xml_dir)
    index = ET.parse(os.path.join(xml_dir, "index.xml")).getroot()
    families = []
    for compound in index.findall("compound"):
        if compound.get("kind") != "group":
            continue
        group = ET.parse(os.path.join(xml_dir, compound.get("refid") + ".xml")).getroot()
        definition = group.find("compounddef")
        members = [m for m in definition.iter("memberdef") if m.get("kind") == "function"]
        families.append((definition.findtext("compoundname"), members))
        ALL_FUNCTIONS.extend(m.findtext("name") for m in members)
    if not ALL_FUNCTIONS:
        sys.exit("manpages.py: no documented functions in " + xml_dir)
    for family, members in families:
        siblings = [m.findtext("name") for m in members]
        for member in members:
            target = os.path.join(man_dir, member.findtext("name") + ".3")
            # Doxygen's link page is a symbolic link on some systems: replace
            # it, never write through it.
            if os.path.lexists(target):
                os.remove(target)
            with open(target, "w", encoding="utf-8") as out:
                out.write(page(member, family, siblings, release))
    print("manpages.py: {} pages in {}".format(len(ALL_FUNCTIONS), man_dir))


if __name__ == "__main__":
    main()
