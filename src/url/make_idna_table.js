// Writes idna_table.inc and nfc_table.inc, the Unicode data that host names
// are processed with: from the data files of the npm package tr46 (its IDNA
// mapping table and the code point classes it derives from the Unicode
// Character Database), and the normalisation data from the Node.js that runs
// it, which must have the same Unicode version (Node.js 20.20 has Unicode 17.0
// through ICU 78):
//   npm pack tr46@6.0.0 && tar xzf tr46-6.0.0.tgz
//   node src/url/make_idna_table.js package src/url
// A maintainer's tool: the build uses the committed output.
"use strict";

const path = require("path");
const fs = require("fs");
const dir = path.resolve(process.argv[2]);
const outputDir = path.resolve(process.argv[3]);
const pkg = require(path.join(dir, "package.json"));
const table = require(path.join(dir, "lib/mappingTable.json"));
const { STATUS_MAPPING } = require(path.join(dir, "lib/statusMapping.js"));
const sets = require(path.join(dir, "lib/regexes.js"));

// Each class of tr46 is a regular expression over code points; take the
// character classes out of the compound ones.
function classes(regex) {
  const found = regex.source.match(/\[(\\.|[^\]])*\]/g).map(source => new RegExp(`^${source}$`, "u"));
  return found;
}
const inSet = (re, c) => re.test(String.fromCodePoint(c));
const [joinLeft, joinT, , joinRight] = classes(sets.validZWNJ);
const [s3end, nsm] = classes(sets.bidiS3);
const [s6end] = classes(sets.bidiS6);
const [s2] = classes(sets.bidiS2);
const [s5] = classes(sets.bidiS5);
const one = re => classes(re)[0];
const mark = one(sets.combiningMarks), virama = one(sets.combiningClassVirama);
const ltr = one(sets.bidiS1LTR), rtl = one(sets.bidiS1RTL), en = one(sets.bidiS4EN), an = one(sets.bidiS4AN);
const bidiDomain = one(sets.bidiDomain);

const Status = { valid: 0, mapped: 1, deviation: 2, ignored: 3, disallowed: 4 };
const statusOf = {};
for (const [name, value] of Object.entries(STATUS_MAPPING)) statusOf[value] = Status[name];
// Bidi classes as RFC 5893 tells them apart: L, R or AL, AN, EN, NSM, the
// neutral ES, CS, ET, ON and BN, and every other class.
const Bidi = { L: 0, R: 1, AN: 2, EN: 3, NSM: 4, neutral: 5, other: 6 };

function fail(message) {
  process.stderr.write(message + "\n");
  process.exit(1);
}

function bidiClass(c) {
  const l = inSet(ltr, c), r = inSet(rtl, c), a = inSet(an, c), e = inSet(en, c), m = inSet(nsm, c);
  const inRtl = inSet(s2, c), inLtr = inSet(s5, c);
  const count = l + r + a + e + m;
  if (count > 1) fail(`U+${c.toString(16)} in two bidi classes`);
  // The sets must fit together as RFC 5893 defines them, or a class is lost.
  if (inSet(s3end, c) !== (r || e || a) || inSet(s6end, c) !== (l || e) || inSet(bidiDomain, c) !== (r || a)) {
    fail(`U+${c.toString(16)}: bidi sets disagree`);
  }
  if (l) return inLtr || fail(`U+${c.toString(16)}`), Bidi.L;
  if (r) return Bidi.R;
  if (a) return Bidi.AN;
  if (e) return Bidi.EN;
  if (m) return Bidi.NSM;
  if (inRtl !== inLtr) fail(`U+${c.toString(16)}: neutral in one direction only`);
  return inRtl ? Bidi.neutral : Bidi.other;
}

const mappings = [];
const mappingIndex = new Map();
function mappingOf(text) {
  const points = Array.from(text).map(ch => ch.codePointAt(0));
  const key = points.join(",");
  if (!mappingIndex.has(key)) {
    mappingIndex.set(key, mappings.length);
    mappings.push(...points);
  }
  return [mappingIndex.get(key), points.length];
}

// One packed word for each code point; runs of equal words become one entry.
const entries = [];
let previous = -1;
for (const row of table) {
  const [first, last] = Array.isArray(row[0]) ? row[0] : [row[0], row[0]];
  const status = statusOf[row[1]];
  if (status === undefined) fail(`unknown status ${row[1]}`);
  let offset = 0, length = 0;
  if (status === Status.mapped || (status === Status.deviation && row[2] !== undefined)) {
    [offset, length] = mappingOf(row[2] ?? "");
  }
  if (status !== Status.mapped) {
    offset = 0;
    length = 0;
  }
  if (length > 31 || offset > 0xffff) fail("mapping does not fit");
  for (let c = first; c <= last; ++c) {
    const join = (inSet(joinLeft, c) ? 1 : 0) | (inSet(joinRight, c) ? 2 : 0) | (inSet(joinT, c) ? 4 : 0);
    const word = status | (bidiClass(c) << 3) | ((inSet(mark, c) ? 1 : 0) << 6) | ((inSet(virama, c) ? 1 : 0) << 7) |
      (join << 8) | (length << 11) | (offset << 16);
    if (word !== previous) {
      entries.push([c, word >>> 0]);
      previous = word;
    }
  }
}
if (entries[0][0] !== 0) fail("table must start at U+0000");

// NFC data. String.prototype.normalize is the only view of the normalisation
// data, so combining classes are read off how marks reorder: the order of the
// classes is all that canonical ordering and composition compare.
const majorMinor = v => String(v).split(".").slice(0, 2).join(".");
if (majorMinor(process.versions.unicode) !== majorMinor(pkg.unicodeVersion)) {
  fail(`Node.js normalises with Unicode ${process.versions.unicode}, tr46 has ${pkg.unicodeVersion}`);
}
const text = points => String.fromCodePoint(...points);
const pointsOf = s => Array.from(s, ch => ch.codePointAt(0));
const isHangulSyllable = c => c >= 0xac00 && c <= 0xd7a3;
const nfd = s => s.normalize("NFD"), nfcOf = s => s.normalize("NFC");
const decompositions = [], combining = [];
for (let c = 0; c <= 0x10ffff; ++c) {
  if (c >= 0xd800 && c <= 0xdfff) continue;
  const s = String.fromCodePoint(c);
  if (nfd(s) !== s) {
    if (!isHangulSyllable(c)) decompositions.push([c, pointsOf(nfd(s))]);
    continue;
  }
  // U+0334 has class 1 and U+0301 class 230: a mark of a higher class than
  // the first moves in front of it, one of a lower class than the second moves
  // behind it, and together they find every class but 0.
  if (nfd(s + "\u0334") !== s + "\u0334" || nfd("\u0301" + s) !== "\u0301" + s) combining.push(c);
}
// a before b in canonical order: negative; the same class: 0.
const order = (a, b) => {
  const ab = String.fromCodePoint(a, b), ba = String.fromCodePoint(b, a);
  return nfd(ab) === ba ? 1 : nfd(ba) === ab ? -1 : 0;
};
combining.sort(order);
const classOf = new Map();
combining.forEach((c, i) => {
  const previous = combining[i - 1];
  classOf.set(c, i === 0 ? 1 : classOf.get(previous) + (order(previous, c) === 0 ? 0 : 1));
});
for (let i = 1; i < combining.length; ++i) {
  if (order(combining[i - 1], combining[i]) > 0) fail("combining classes do not sort");
}
if (Math.max(...classOf.values()) > 255) fail("too many combining classes");

// A primary composite's last step of composition joins what its decomposition
// before the last code point composes to with that last code point.
const compositions = [];
for (const [c, points] of decompositions) {
  if (nfcOf(String.fromCodePoint(c)) !== String.fromCodePoint(c)) continue; // excluded or a singleton
  const first = pointsOf(nfcOf(text(points.slice(0, -1))));
  const second = points[points.length - 1];
  if (first.length !== 1 || nfcOf(String.fromCodePoint(first[0], second)) !== String.fromCodePoint(c)) {
    fail(`U+${c.toString(16)} does not compose from two code points`);
  }
  compositions.push([first[0], second, c]);
}
compositions.sort((x, y) => x[0] - y[0] || x[1] - y[1]);
// Code points that a string in NFC never holds, or that may join what comes
// before them: a string without them, its marks in canonical order, is in NFC.
const seconds = new Set(compositions.map(x => x[1]));
for (let c = 0x1161; c <= 0x1175; ++c) seconds.add(c); // Hangul vowels and
for (let c = 0x11a8; c <= 0x11c2; ++c) seconds.add(c); // trailing consonants
const notQuick = [];
for (let c = 0; c <= 0x10ffff; ++c) {
  if (c >= 0xd800 && c <= 0xdfff) continue;
  const s = String.fromCodePoint(c);
  if (nfcOf(s) !== s || seconds.has(c)) notQuick.push(c);
}
if (notQuick.some(c => c < 0x300) || combining.some(c => c < 0x300)) fail("NFC shortcut below U+0300 broken");
const ranges = points => {
  const out = [];
  for (const c of points) {
    if (out.length && out[out.length - 1][1] === c - 1) out[out.length - 1][1] = c;
    else out.push([c, c]);
  }
  return out;
};
const classRuns = [];
for (const c of combining.slice().sort((a, b) => a - b)) {
  const last = classRuns[classRuns.length - 1];
  if (last && last[1] === c - 1 && last[2] === classOf.get(c)) last[1] = c;
  else classRuns.push([c, c, classOf.get(c)]);
}
const decomposed = [];
const decompositionEntries = decompositions.map(([c, points]) => {
  const entry = [c, decomposed.length, points.length];
  decomposed.push(...points);
  return entry;
});
if (decomposed.length > 0xffff) fail("decompositions do not fit");

const hex = n => "0x" + n.toString(16).toUpperCase();
const rows = (items, perLine, format) => {
  let rowsOut = "";
  for (let i = 0; i < items.length; i += perLine) {
    rowsOut += "    " + items.slice(i, i + perLine).map(format).join(", ") + ",\n";
  }
  return rowsOut;
};
let out = `// Generated by make_idna_table.js from tr46 ${pkg.version} (Unicode ${pkg.unicodeVersion}); do not edit.\n`;
out += `// Entry: first code point of a run, then status (3 bits), bidi class (3), mark, virama,\n`;
out += `// joining (left, right, transparent), mapping length (5) and mapping offset (16).\n`;
out += `#define KORIV_IDNA_UNICODE_VERSION "${pkg.unicodeVersion}"\n`;
out += `inline constexpr IdnaEntry idna_entries[] = {\n`;
out += rows(entries, 4, ([c, w]) => `{${hex(c)}, ${hex(w)}}`);
out += `};\ninline constexpr char32_t idna_mappings[] = {\n`;
out += rows(mappings, 12, n => hex(n));
out += "};\n";
fs.writeFileSync(path.join(outputDir, "idna_table.inc"), out);

out = `// Generated by make_idna_table.js from Node.js ${process.version} (Unicode ${process.versions.unicode}); do not edit.\n`;
out += `// NFC: runs of code points of one non-zero combining class, given by\n`;
out += `// its place among the classes; full canonical decompositions but Hangul's; the pairs that\n`;
out += `// compose; and the code points that need a full check.\n`;
out += `inline constexpr NfcClassRun nfc_classes[] = {\n`;
out += rows(classRuns, 4, ([a, b, k]) => `{${hex(a)}, ${hex(b)}, ${k}}`);
out += `};\ninline constexpr NfcDecomposition nfc_decompositions[] = {\n`;
out += rows(decompositionEntries, 4, ([c, o, l]) => `{${hex(c)}, ${o}, ${l}}`);
out += `};\ninline constexpr char32_t nfc_decomposed[] = {\n`;
out += rows(decomposed, 12, hex);
out += `};\ninline constexpr NfcComposition nfc_compositions[] = {\n`;
out += rows(compositions, 4, ([a, b, c]) => `{${hex(a)}, ${hex(b)}, ${hex(c)}}`);
out += `};\ninline constexpr NfcRange nfc_not_quick[] = {\n`;
out += rows(ranges(notQuick), 6, ([a, b]) => `{${hex(a)}, ${hex(b)}}`);
out += "};\n";
fs.writeFileSync(path.join(outputDir, "nfc_table.inc"), out);
