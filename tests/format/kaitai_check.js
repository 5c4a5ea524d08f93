// Compiles docs/vypak.ksy to JavaScript and parses each given file with the
// generated parser, then checks that it agrees with the library, as seen
// through the vypak tool:
//  - the file is a package (header valid and is_recognized) exactly when
//    `vypak check` says so;
//  - a package opens (`vypak info --json`) exactly when its raw file and
//    its field entries parse, and then the raw size and every field agree:
//    name, type, size and value bytes, after the reader's rule that the
//    later of two entries of one name wins, in name order;
//  - the raw file parses exactly when `vypak restore` succeeds, with the
//    same bytes.
//
// usage: node kaitai_check.js KSY VYPAK_TOOL WORKDIR FILE...
// WORKDIR holds node_modules (npm ci of this folder's package.json); the
// generated parser is written there.
'use strict';
const fs = require('fs');
const path = require('path');
const { spawnSync } = require('child_process');

const [ksyPath, tool, workdir, ...files] = process.argv.slice(2);
const modules = path.join(workdir, 'node_modules');
const yaml = require(path.join(modules, 'js-yaml'));
const compiler = require(path.join(modules, 'kaitai-struct-compiler'));
const KaitaiStream = require(path.join(modules, 'kaitai-struct', 'KaitaiStream'));

// Runs the tool; returns its exit status and output.
function run(args) {
  const r = spawnSync(tool, args, { encoding: 'buffer' });
  if (r.error) throw r.error;
  return { status: r.status, stdout: r.stdout, stderr: r.stderr.toString() };
}

// The library's own order of names: unsigned bytes, a prefix first.
function compareBytes(a, b) {
  return Buffer.compare(a, b);
}

// What the parser gives, or where it stopped.  Each part is taken on its
// own, since the raw file and the fields are read lazily.
function parse(Vypak, bytes) {
  const out = { header: null, recognized: false, fields: null, raw: null };
  let parsed;
  try {
    parsed = new Vypak(new KaitaiStream(bytes));
    out.header = parsed.header;
    out.recognized = parsed.isRecognized;
  } catch (e) {
    return out;
  }
  try {
    out.fields = parsed.fields.map((f) => ({
      name: Buffer.from(f.record.name, 'latin1'),
      type: f.record.type,
      value: Buffer.from(f.value),
    }));
  } catch (e) {
    out.fields = null;
  }
  try {
    out.raw = Buffer.from(parsed.rawFile);
  } catch (e) {
    out.raw = null;
  }
  return out;
}

// The fields as the library holds them: the later entry of a name wins, and
// the fields come in name order.
function libraryView(fields) {
  const byName = new Map();
  for (const f of fields) byName.set(f.name.toString('latin1'), f);
  return [...byName.values()].sort((a, b) => compareBytes(a.name, b.name));
}

// The fields of `vypak info --json` with their exact bytes.
function toolFields(info) {
  return info.fields.map((f) => ({
    name: f.nameHex !== undefined ? Buffer.from(f.nameHex, 'hex') : Buffer.from(f.name, 'utf8'),
    type: f.type,
    size: f.size,
    value: f.text !== undefined ? Buffer.from(f.text, 'utf8') : Buffer.from(f.hex, 'hex'),
  }));
}

async function main() {
  const ksy = yaml.load(fs.readFileSync(ksyPath, 'utf8'));
  const generated = await compiler.compile('javascript', ksy, null, false);
  const names = Object.keys(generated);
  if (names.length !== 1) throw new Error(`expected one generated file, got ${names.join(', ')}`);
  const parserPath = path.join(workdir, names[0]);
  // The generated module finds its runtime as 'kaitai-struct/KaitaiStream'
  // in the node_modules beside it.
  fs.writeFileSync(parserPath, generated[names[0]]);
  const Vypak = require(parserPath).Vypak;

  let failures = 0;
  const fail = (file, what) => {
    console.error(`kaitai: FAILED: ${path.basename(file)}: ${what}`);
    failures += 1;
  };
  const scratch = fs.mkdtempSync(path.join(workdir, 'restore-'));
  for (const file of files) {
    const bytes = fs.readFileSync(file);
    const k = parse(Vypak, bytes);
    const isPackage = run(['check', file]).status === 0;
    const kaitaiPackage = k.header !== null && k.recognized;
    if (kaitaiPackage !== isPackage) {
      const verdict = (yes) => (yes ? 'a package' : 'not a package');
      fail(file, `the library says ${verdict(isPackage)}, the parser ${verdict(kaitaiPackage)}`);
      continue;
    }
    if (!isPackage) {
      console.log(`kaitai: ok: ${path.basename(file)}: not a package to either`);
      continue;
    }

    // The tool shows a package only when its raw file and every field entry
    // are all there.
    const info = run(['info', '--json', file]);
    const kaitaiWhole = k.fields !== null && k.raw !== null;
    if ((info.status === 0) !== kaitaiWhole) {
      fail(file, `the tool ${info.status === 0 ? 'shows' : 'refuses'} it, the parser ${kaitaiWhole ? 'reads' : 'cannot read'} its raw file and fields`);
      continue;
    }
    const restored = path.join(scratch, 'restored');
    fs.rmSync(restored, { force: true });
    const restore = run(['restore', '--force', file, restored]);
    if (info.status !== 0) {
      // A package that does not open: the raw file may still be had.
      console.log(`kaitai: ok: ${path.basename(file)}: damaged to both (${info.stderr.trim()})`);
      continue;
    }
    if ((restore.status === 0) !== (k.raw !== null)) {
      fail(file, `the library ${restore.status === 0 ? 'restores' : 'cannot restore'} the raw file, the parser ${k.raw !== null ? 'reads' : 'cannot read'} it`);
      continue;
    }
    if (restore.status === 0 && !fs.readFileSync(restored).equals(k.raw)) {
      fail(file, 'the raw file differs');
      continue;
    }
    const doc = JSON.parse(info.stdout.toString('utf8'));
    if (doc.rawSize !== k.header.rawSize) {
      fail(file, `raw size ${k.header.rawSize}, the library says ${doc.rawSize}`);
      continue;
    }
    const mine = libraryView(k.fields);
    const theirs = toolFields(doc);
    if (doc.fieldCount !== mine.length || theirs.length !== mine.length) {
      fail(file, `${mine.length} fields, the library says ${doc.fieldCount}`);
      continue;
    }
    let same = true;
    mine.forEach((f, i) => {
      const t = theirs[i];
      const what = `field ${i} (${t.name.toString('latin1')})`;
      if (!f.name.equals(t.name)) { fail(file, `${what}: name ${f.name.toString('hex')}`); same = false; }
      if (f.type !== t.type) { fail(file, `${what}: type ${f.type}, the library says ${t.type}`); same = false; }
      if (f.value.length !== t.size) { fail(file, `${what}: size ${f.value.length}, the library says ${t.size}`); same = false; }
      if (!f.value.equals(t.value)) { fail(file, `${what}: value ${f.value.toString('hex')}, the library says ${t.value.toString('hex')}`); same = false; }
    });
    if (same) {
      console.log(`kaitai: ok: ${path.basename(file)}: raw size ${doc.rawSize}, ` +
                  `${k.fields.length} entries, ${mine.length} fields, raw file ${restore.status === 0 ? 'restored alike' : 'unreadable to both'}`);
    }
  }
  fs.rmSync(scratch, { recursive: true, force: true });
  if (failures > 0) process.exit(1);
}

main().catch((e) => {
  console.error(`kaitai: FAILED: ${e.stack || e}`);
  process.exit(1);
});
