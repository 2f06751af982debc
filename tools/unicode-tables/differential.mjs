// 100,000 random well-formed texts through the speech Unicode probe, compared with this Node's
// String.prototype.normalize and Intl.Segmenter by grapheme (ICU, Unicode 17.0).
import { spawn } from 'node:child_process';
import readline from 'node:readline';

const probePath = process.argv[2];
const COUNT = 100000;

// A deterministic generator, so that a failure can be reproduced.
let seed = 0x5eed1234;
function random() {
    seed ^= seed << 13; seed >>>= 0;
    seed ^= seed >>> 17;
    seed ^= seed << 5; seed >>>= 0;
    return seed / 0x100000000;
}
const pick = (list) => list[Math.floor(random() * list.length)];

// Ranges weighted towards what normalisation and segmentation find hard.
const ranges = [
    [0x20, 0x7e], [0xc0, 0x24f], [0x300, 0x36f], [0x370, 0x3ff], [0x591, 0x5c7],
    [0x600, 0x6ff], [0x900, 0xdff], [0xe00, 0xeff], [0xf00, 0xfff], [0x1100, 0x11ff],
    [0x1ab0, 0x1aff], [0x1dc0, 0x1fff], [0x200b, 0x206f], [0x20d0, 0x20ff], [0x2100, 0x24ff],
    [0x3000, 0x30ff], [0x3130, 0x33ff], [0x4e00, 0x4fff], [0xa960, 0xa97f], [0xac00, 0xd7ff],
    [0xf900, 0xfaff], [0xfb00, 0xfdff], [0xfe00, 0xfe2f], [0xff00, 0xffef], [0x10000, 0x1ffff],
    [0x105c0, 0x105ff], [0x11000, 0x11fff], [0x16100, 0x16fff], [0x1d100, 0x1d24f],
    [0x1e000, 0x1efff], [0x1f1e6, 0x1f1ff], [0x1f300, 0x1faff], [0x20000, 0x3134f],
    [0xe0000, 0xe01ef],
];
function randomText() {
    const units = [];
    const length = Math.floor(random() * 24);
    for (let i = 0; i < length; ++i) {
        const [first, last] = pick(ranges);
        const cp = first + Math.floor(random() * (last - first + 1));
        if (cp >= 0x10000) {
            const v = cp - 0x10000;
            units.push(0xd800 + (v >> 10), 0xdc00 + (v & 0x3ff));
        } else {
            units.push(cp);
        }
    }
    return String.fromCharCode(...units);
}
const unitsOf = (text) => Array.from({ length: text.length }, (_, i) =>
    text.charCodeAt(i).toString(16).toUpperCase()).join(' ');
const isWellFormed = (text) => text.isWellFormed();

const segmenter = new Intl.Segmenter('und', { granularity: 'grapheme' });
function boundaries(text) {
    const out = [];
    for (const { index } of segmenter.segment(text)) out.push(index);
    out.push(text.length);
    return [...new Set(out)].join(' ');
}

const texts = Array.from({ length: COUNT }, randomText);
const probe = spawn(probePath, [], { stdio: ['pipe', 'pipe', 'inherit'] });
const lines = readline.createInterface({ input: probe.stdout });
const answers = [];
lines.on('line', (line) => answers.push(line));
const closed = new Promise((resolve) => probe.on('close', resolve));
for (const text of texts) probe.stdin.write(unitsOf(text) + '\n');
probe.stdin.end();
const status = await closed;
if (status !== 0) {
    console.error(`differential: the probe exited with ${status}`);
    process.exit(1);
}
if (answers.length !== texts.length * 3) {
    console.error(`differential: ${answers.length} answer lines for ${texts.length} texts`);
    process.exit(1);
}

let failures = 0;
let compared = 0;
for (let i = 0; i < texts.length; ++i) {
    const text = texts[i];
    // Unpaired surrogates are left to the C++ tests: none is generated here.
    if (!isWellFormed(text)) throw new Error(`ill-formed text [${unitsOf(text)}]`);
    ++compared;
    const checks = [
        ['NFC', unitsOf(text.normalize('NFC')), answers[3 * i]],
        ['NFKC', unitsOf(text.normalize('NFKC')), answers[3 * i + 1]],
        ['graphemes', boundaries(text), answers[3 * i + 2]],
    ];
    for (const [name, want, got] of checks) {
        if (want !== got) {
            if (++failures <= 20) console.error(`${name} of [${unitsOf(text)}]: got [${got}], want [${want}]`);
        }
    }
}
console.log(`differential: ${compared} texts compared, ${failures} differences`);
process.exit(failures === 0 ? 0 : 1);
