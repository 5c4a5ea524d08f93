// Compiles docs/vypak.ksy to JavaScript and to Python and parses each given
// file with both generated parsers (the Python one through kaitai_parse.py,
// with the system's Python runtime), then checks that each agrees with the
// library, as seen through the vypak tool:
//  - the file is a package (header valid and is_recognized) exactly when
//    `vypak check` says so;
//  - a package opens (`vypak info --json`) exactly when its raw file and
//    its committed field entries parse (through the copy at the file's end
//    while a save's mark stands and its trailer holds, CRC-32s included,
//    which the description leaves to its reader), and then the raw size and
//    every field agree:
//    name, type, size and value bytes, after the reader's rule that the
//    later of two entries of one name wins, in name order;
//  - the raw file parses exactly when `vypak restore` succeeds, with the
//    same bytes.
// A parser reports damage by the runtime's own errors (end of data, failed
// validation) or by an absent part; any other exception fails the check.
//
// usage: node kaitai_check.js KSY VYPAK_TOOL WORKDIR PYTHON FILE...
// WORKDIR holds node_modules (npm ci of this folder's package.json); the
// generated parsers are written there.  PYTHON has the kaitaistruct module.
'use strict';
const fs = require('fs');
const path = require('path');
const zlib = require('zlib');
const { spawnSync } = require('child_process');

const [ksyPath, tool, workdir, python, ...files] = process.argv.slice(2);
const modules = path.join(workdir, 'node_modules');
const yaml = require(path.join(modules, 'js-yaml'));
const KaitaiStream = require(path.join(modules, 'kaitai-struct', 'KaitaiStream'));

// Runs a program; returns its exit status and output.
function run(program, args) {
  const r = spawnSync(program, args, { encoding: 'buffer', maxBuffer: 1 << 30 });
  if (r.error) throw r.error;
  return { status: r.status, stdout: r.stdout, stderr: r.stderr.toString() };
}

// The compiler's module is its class; an instance compiles.
async function compile(language, ksy) {
  const Compiler = require(path.join(modules, 'kaitai-struct-compiler'));
  const compiler = typeof Compiler === 'function' ? new Compiler() : Compiler;
  const generated = await compiler.compile(language, ksy, null, false);
  const names = Object.keys(generated);
  if (names.length !== 1) throw new Error(`${language}: expected one generated file, got ${names.join(', ')}`);
  const out = path.join(workdir, names[0]);
  fs.writeFileSync(out, generated[names[0]]);
  return out;
}

// The runtime's errors: the parser's report that the data is damaged.
const damageErrors = Object.values(KaitaiStream).filter(
  (v) => typeof v === 'function' && v.prototype instanceof Error);
function damaged(e) {
  if (damageErrors.some((type) => e instanceof type)) return true;
  throw e;
}

// The committed field entries: `fields` when the description can tell they
// lie in place; while a trailer may hold, the in-place area up to the copy
// with the copy put back when both CRC-32s match, else `fieldsInPlace`.
function committedFields(Vypak, parsed, bytes) {
  if (!parsed.copyMayHold) return parsed.fields;
  const t = parsed.trailer;
  const copy = Buffer.from(parsed.copy);
  if (zlib.crc32(Buffer.from(t.checked)) !== t.check || zlib.crc32(copy) !== t.copyCrc) {
    return parsed.fieldsInPlace;
  }
  const area = Buffer.from(bytes.subarray(16 + parsed.header.rawSize, t.copyOffset));
  copy.copy(area, t.copyFrom);
  const io = new KaitaiStream(area);
  return Array.from({ length: parsed.header.fieldCount }, () => new Vypak.Field(io, null, null));
}

// What the JavaScript parser gives, or null where it reports damage.  Each
// part is taken on its own, since the raw file and the fields are read
// lazily.
function parseJs(Vypak, bytes) {
  const out = { header: null, recognized: false, fields: null, raw: null };
  let parsed;
  try {
    parsed = new Vypak(new KaitaiStream(bytes));
    out.header = { rawSize: parsed.header.rawSize, fieldCount: parsed.header.fieldCount };
    out.recognized = parsed.isRecognized;
  } catch (e) {
    damaged(e);
    return out;
  }
  try {
    const fields = committedFields(Vypak, parsed, bytes);
    if (fields !== undefined && fields !== null) {
      out.fields = fields.map((f) => ({
        name: Buffer.from(f.record.name, 'latin1'),
        type: f.record.type,
        value: Buffer.from(f.value),
      }));
    }
  } catch (e) {
    damaged(e);
  }
  try {
    const raw = parsed.rawFile;
    if (raw !== undefined && raw !== null) out.raw = Buffer.from(raw);
  } catch (e) {
    damaged(e);
  }
  return out;
}

// The Python parser's views of all files, in the same form.
function parsePython(parserPath) {
  const r = run(python, [path.join(__dirname, 'kaitai_parse.py'), path.dirname(parserPath), ...files]);
  if (r.status !== 0) throw new Error(`the Python parser failed:\n${r.stderr}`);
  const views = new Map();
  for (const line of r.stdout.toString('utf8').split('\n').filter(Boolean)) {
    const v = JSON.parse(line);
    views.set(v.file, {
      header: v.header,
      recognized: v.recognized,
      fields: v.fields === null ? null : v.fields.map((f) => ({
        name: Buffer.from(f.name, 'hex'), type: f.type, value: Buffer.from(f.value, 'hex'),
      })),
      raw: v.raw === null ? null : Buffer.from(v.raw, 'hex'),
    });
  }
  return views;
}

// The fields as the library holds them: the later entry of a name wins, and
// the fields come in name order (unsigned bytes, a prefix first).
function libraryView(fields) {
  const byName = new Map();
  for (const f of fields) byName.set(f.name.toString('latin1'), f);
  return [...byName.values()].sort((a, b) => Buffer.compare(a.name, b.name));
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

// What the library says of a file, through the tool.
function library(file, scratch) {
  const isPackage = run(tool, ['check', file]).status === 0;
  const info = isPackage ? run(tool, ['info', '--json', file]) : null;
  const restored = path.join(scratch, 'restored');
  fs.rmSync(restored, { force: true });
  const restore = isPackage ? run(tool, ['restore', '--force', file, restored]) : null;
  return {
    isPackage,
    info,
    restoredBytes: restore && restore.status === 0 ? fs.readFileSync(restored) : null,
  };
}

// Checks one parser's view of a file against the library; returns the
// failures, or a line saying how they agree.
function compare(k, lib) {
  const failures = [];
  const kaitaiPackage = k.header !== null && k.recognized;
  if (kaitaiPackage !== lib.isPackage) {
    const verdict = (yes) => (yes ? 'a package' : 'not a package');
    return { failures: [`the library says ${verdict(lib.isPackage)}, the parser ${verdict(kaitaiPackage)}`] };
  }
  if (!lib.isPackage) return { failures, ok: 'not a package to either' };

  // The tool shows a package only when its raw file and every field entry
  // are all there.
  const kaitaiWhole = k.fields !== null && k.raw !== null;
  const opens = lib.info.status === 0;
  if (opens !== kaitaiWhole) {
    return { failures: [`the tool ${opens ? 'shows' : 'refuses'} it, the parser ${kaitaiWhole ? 'reads' : 'cannot read'} its raw file and fields`] };
  }
  if (!opens) return { failures, ok: `damaged to both (${lib.info.stderr.trim()})` };
  if ((lib.restoredBytes !== null) !== (k.raw !== null)) {
    return { failures: [`the library ${lib.restoredBytes !== null ? 'restores' : 'cannot restore'} the raw file, the parser ${k.raw !== null ? 'reads' : 'cannot read'} it`] };
  }
  if (lib.restoredBytes !== null && !lib.restoredBytes.equals(k.raw)) return { failures: ['the raw file differs'] };
  const doc = JSON.parse(lib.info.stdout.toString('utf8'));
  if (doc.rawSize !== k.header.rawSize) return { failures: [`raw size ${k.header.rawSize}, the library says ${doc.rawSize}`] };
  const mine = libraryView(k.fields);
  const theirs = toolFields(doc);
  if (doc.fieldCount !== mine.length || theirs.length !== mine.length) {
    return { failures: [`${mine.length} fields, the library says ${doc.fieldCount}`] };
  }
  mine.forEach((f, i) => {
    const t = theirs[i];
    const what = `field ${i} (${t.name.toString('latin1')})`;
    if (!f.name.equals(t.name)) failures.push(`${what}: name ${f.name.toString('hex')}`);
    if (f.type !== t.type) failures.push(`${what}: type ${f.type}, the library says ${t.type}`);
    if (f.value.length !== t.size) failures.push(`${what}: size ${f.value.length}, the library says ${t.size}`);
    if (!f.value.equals(t.value)) failures.push(`${what}: value ${f.value.toString('hex')}, the library says ${t.value.toString('hex')}`);
  });
  return {
    failures,
    ok: `raw size ${doc.rawSize}, ${k.fields.length} entries, ${mine.length} fields, raw file restored alike`,
  };
}

async function main() {
  const ksy = yaml.load(fs.readFileSync(ksyPath, 'utf8'));
  // The generated module finds its runtime as 'kaitai-struct/KaitaiStream'
  // in the node_modules beside it; it exports the parser, or an object
  // holding it.
  const jsModule = require(await compile('javascript', ksy));
  const Vypak = jsModule.Vypak || jsModule;
  const pythonViews = parsePython(await compile('python', ksy));

  let failures = 0;
  const scratch = fs.mkdtempSync(path.join(workdir, 'restore-'));
  for (const file of files) {
    const lib = library(file, scratch);
    const views = { javascript: parseJs(Vypak, fs.readFileSync(file)), python: pythonViews.get(file) };
    for (const [language, view] of Object.entries(views)) {
      if (view === undefined) {
        console.error(`kaitai: FAILED: ${language}: ${path.basename(file)}: no result`);
        failures += 1;
        continue;
      }
      const result = compare(view, lib);
      for (const what of result.failures) console.error(`kaitai: FAILED: ${language}: ${path.basename(file)}: ${what}`);
      failures += result.failures.length;
      if (result.failures.length === 0) console.log(`kaitai: ok: ${language}: ${path.basename(file)}: ${result.ok}`);
    }
  }
  fs.rmSync(scratch, { recursive: true, force: true });
  if (failures > 0) process.exit(1);
}

main().catch((e) => {
  console.error(`kaitai: FAILED: ${e.stack || e}`);
  process.exit(1);
});
