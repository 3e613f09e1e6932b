// Writes nfc_cases.txt: strings around every code point that NFC changes,
// reorders or composes, with their NFC as the Node.js that runs this gives it
// (Node.js 20.20: Unicode 17.0). A line holds the input, ";" and the NFC, each
// as hexadecimal code points.
//   node tests/unit/url/data/make_nfc_cases.js > tests/unit/url/data/nfc_cases.txt
"use strict";

const hex = s => Array.from(s, ch => ch.codePointAt(0).toString(16).toUpperCase()).join(" ");
const nfc = s => s.normalize("NFC"), nfd = s => s.normalize("NFD");
const lines = [];
const add = (...inputs) => inputs.forEach(t => lines.push(`${hex(t)};${hex(nfc(t))}`));
for (let c = 0xa0; c <= 0x10ffff; ++c) {
  if (c >= 0xd800 && c <= 0xdfff) continue;
  const s = String.fromCodePoint(c);
  if (c >= 0xac00 && c <= 0xd7a3) {
    if (c % 97 === 0) add(s, nfd(s), nfd(s).slice(0, 2));
  } else if (nfd(s) !== s) {
    // Decomposes; then composes back, to something else, or not at all.
    if (Array.from(nfd(s)).length === 1) add(s);
    else add(s, nfd(s), nfd(s) + "\u0334", "\u0334" + nfd(s));
  } else if (nfd(s + "\u0334") !== s + "\u0334" || nfd("\u0301" + s) !== "\u0301" + s) {
    // A mark of a non-zero class: reordered against marks of classes 1, 220 and 230.
    add("a" + s, s + "\u0334", "\u0301" + s, "\u0323" + s + "\u0334", "a" + s + "\u0323\u0301");
  } else if (nfc("a" + s) !== "a" + s || nfc(s + s) !== s + s) {
    add("a" + s, s + s);
  }
}
process.stdout.write(`# NFC of Unicode ${process.versions.unicode}, written by make_nfc_cases.js\n` + lines.join("\n") + "\n");
