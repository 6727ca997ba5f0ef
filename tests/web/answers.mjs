// The native build's answers (qtl_web_answers) as the web tests read them,
// and what the module and the page must make of each case.
import { existsSync, readFileSync } from 'node:fs';
import { join } from 'node:path';

export const webFolder = process.env.QTL_WEB_BUILD ?? '';
export const answersFolder = process.env.QTL_WEB_ANSWERS ?? '';

// Says why and ends the test program (ctest counts it as skipped).
export function skipWithoutWebFolder() {
  if (!existsSync(join(webFolder, 'qtlimp.js'))) {
    console.log(`web folder missing (${webFolder}): run make web`);
    process.exit(0);
  }
}

// The gdk-pixbuf loader's messages, by the plug-in's result code.
export const messages = {
  3: 'The file is broken, or is not a QTL picture.',
  4: 'There is not enough memory for the picture.',
  6: 'The file ends too early.',
};

export function loadCases() {
  return JSON.parse(readFileSync(join(answersFolder, 'answers.json'), 'utf8'));
}

export function bytesOf(c) {
  return new Uint8Array(readFileSync(join(answersFolder, `${c.name}.qtl`)));
}

// GetPicture's palette (768 RGB bytes) and indices, rows top-down.
export function expectedOf(c) {
  const bytes = new Uint8Array(readFileSync(join(answersFolder, `${c.name}.expected`)));
  return { palette: bytes.subarray(0, 768), pixels: bytes.subarray(768) };
}

// The message the loader gives for a case that does not open.
export function messageOf(c, code) {
  const beyond = code === 4 && c.width > 0 && c.height > 0;
  if (beyond) return `The picture is too large to open (${c.width} × ${c.height} pixels).`;
  return messages[code];
}

// The RGBA bytes of an expected picture.
export function expectedRgba(c) {
  const { palette, pixels } = expectedOf(c);
  const rgba = new Uint8Array(pixels.length * 4);
  for (let i = 0; i < pixels.length; ++i) {
    const p = 3 * pixels[i];
    rgba.set([palette[p], palette[p + 1], palette[p + 2], 255], 4 * i);
  }
  return rgba;
}
