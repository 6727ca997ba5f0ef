// qtlimp.js in Node, both builds of its module: every case of the native
// build's answers (examples, written and generated pictures, broken files,
// comments in code page 932, every cut of two pictures) through decodeQtl and
// readQtlInfo, and the RGBA form of the pictures.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { pathToFileURL } from 'node:url';
import { join } from 'node:path';

import {
  bytesOf,
  expectedOf,
  expectedRgba,
  loadCases,
  messageOf,
  skipWithoutWebFolder,
  webFolder,
} from './answers.mjs';

skipWithoutWebFolder();
const cases = loadCases();
const moduleUrl = pathToFileURL(join(webFolder, 'qtlimp.js'));

function assertThrowsCode(run, c, code) {
  assert.throws(run, (error) => {
    assert.ok(error instanceof Error, `${c.name}: an Error`);
    assert.equal(error.code, code, `${c.name}: the code`);
    assert.equal(error.message, messageOf(c, code), `${c.name}: the message`);
    return true;
  });
}

for (const build of ['scalar', 'simd']) {
  const qtl = await import(`${moduleUrl}?build=${build}`);

  test(`${build}: the build asked for is the one that runs`, () => {
    assert.equal(qtl.qtlBuild, build);
  });

  for (const kind of ['example', 'written', 'broken', 'comment', 'cut']) {
    test(`${build}: ${kind} cases as the native build decodes them`, () => {
      const ofKind = cases.filter((c) => c.kind === kind);
      assert.ok(ofKind.length > 0);
      for (const c of ofKind) {
        const bytes = bytesOf(c);
        if (c.picture === 0) {
          const picture = qtl.decodeQtl(bytes);
          const expected = expectedOf(c);
          assert.equal(picture.width, c.width, c.name);
          assert.equal(picture.height, c.height, c.name);
          assert.deepEqual(picture.palette, expected.palette, `${c.name}: palette`);
          assert.ok(Buffer.from(picture.pixels).equals(Buffer.from(expected.pixels)), `${c.name}: pixels`);
          assert.equal(picture.comment, c.comment, `${c.name}: comment`);
        } else {
          assertThrowsCode(() => qtl.decodeQtl(bytes), c, c.picture);
        }
        if (c.info === 0) {
          assert.deepEqual(qtl.readQtlInfo(bytes), { width: c.width, height: c.height, comment: c.comment }, c.name);
        } else {
          assertThrowsCode(() => qtl.readQtlInfo(bytes), c, c.info);
        }
      }
    });
  }

  test(`${build}: toRGBA gives every pixel its palette colour, opaque`, () => {
    for (const c of cases.filter((k) => k.kind === 'example' && k.picture === 0)) {
      const rgba = qtl.toRGBA(qtl.decodeQtl(bytesOf(c)));
      assert.ok(rgba instanceof Uint8ClampedArray);
      assert.ok(Buffer.from(rgba.buffer).equals(Buffer.from(expectedRgba(c))), c.name);
    }
  });

  test(`${build}: the bytes may come as any view, and nothing else is taken`, () => {
    const c = cases.find((k) => k.name === 'example-sprites.qtl');
    const bytes = bytesOf(c);
    const inside = new Uint8Array(bytes.length + 7);
    inside.set(bytes, 7);
    const expected = qtl.decodeQtl(bytes);
    assert.deepEqual(qtl.decodeQtl(inside.subarray(7)), expected);
    assert.deepEqual(qtl.decodeQtl(bytes.buffer.slice(bytes.byteOffset, bytes.byteOffset + bytes.length)), expected);
    assert.deepEqual(qtl.decodeQtl(new DataView(inside.buffer, 7)), expected);
    for (const wrong of ['QTL', 12, null, undefined, [81, 84, 76]]) {
      assert.throws(() => qtl.decodeQtl(wrong), TypeError);
    }
    assert.throws(() => qtl.toImageData(expected), TypeError, 'Node has no ImageData');
  });

  test(`${build}: isQtl looks at the magic alone`, () => {
    assert.equal(qtl.isQtl(new TextEncoder().encode('QTL')), true);
    assert.equal(qtl.isQtl(new TextEncoder().encode('QTLx, anything')), true);
    assert.equal(qtl.isQtl(new TextEncoder().encode('QT')), false);
    assert.equal(qtl.isQtl(new TextEncoder().encode('qtl')), false);
  });

  test(`${build}: memory used by one call is given back`, () => {
    // A 4096 x 4096 picture many times over: the module's memory would pass
    // its 4 GiB if a call kept what it took.
    const big = cases.find((k) => k.name === 'written-1000-coded');
    const bytes = bytesOf(big);
    for (let i = 0; i < 200; ++i) qtl.decodeQtl(bytes);
    const sheet = new Uint8Array(1184 + 128 + 3);
    sheet.set(bytes.subarray(0, 1184 + 128));
    const view = new DataView(sheet.buffer);
    view.setInt32(136, 8192, true);
    view.setInt32(140, 8192, true);
    for (let i = 0; i < 80; ++i) {
      assert.throws(() => qtl.decodeQtl(sheet), (e) => e.code === 6 || e.code === 3);
    }
  });
}
