// The page in Debian's chromium, headless, driven by playwright-core and
// served over http: every example, written picture and broken file opened
// through the file input and through a drop, each canvas's pixels against
// GetPicture's, the saved PNG and ZIP read back pixel for pixel, and the
// module in the browser on the comments and cuts.
import assert from 'node:assert/strict';
import { createServer } from 'node:http';
import { readFile } from 'node:fs/promises';
import { createRequire } from 'node:module';
import { extname, join, normalize } from 'node:path';
import { after, before, test } from 'node:test';

import {
  answersFolder,
  bytesOf,
  expectedRgba,
  loadCases,
  messageOf,
  skipWithoutWebFolder,
  webFolder,
} from './answers.mjs';
import { crc32, readPng, readStoredZip } from './png.mjs';

skipWithoutWebFolder();
const require = createRequire(join(process.env.QTL_WEB_TOOLS ?? '.', 'node_modules', '/'));
const { chromium } = require('playwright-core');

const cases = loadCases();
const pageCases = cases.filter((c) => ['example', 'written', 'broken'].includes(c.kind));
const fileName = (c) => `${c.name}.qtl`;

const types = {
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript',
  '.css': 'text/css',
  '.wasm': 'application/wasm',
  '.json': 'application/json',
};

// The web folder at /, the answers at /answers/.
function serve(request, response) {
  const path = normalize(decodeURIComponent(new URL(request.url, 'http://x').pathname));
  const file = path.startsWith('/answers/')
    ? join(answersFolder, path.slice('/answers/'.length))
    : join(webFolder, path === '/' ? 'index.html' : path);
  readFile(file).then(
    (body) => {
      response.writeHead(200, { 'content-type': types[extname(file)] ?? 'application/octet-stream' });
      response.end(body);
    },
    () => {
      response.writeHead(404);
      response.end();
    },
  );
}

let server;
let browserServer;
let browser;
let origin;

before(async () => {
  server = createServer(serve);
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  origin = `http://127.0.0.1:${server.address().port}`;
  const root = typeof process.getuid === 'function' && process.getuid() === 0;
  // On the loopback address itself: a bare system may have no "localhost".
  browserServer = await chromium.launchServer({
    executablePath: process.env.QTL_CHROMIUM,
    args: root ? ['--no-sandbox'] : [],
    host: '127.0.0.1',
  });
  try {
    browser = await chromium.connect(browserServer.wsEndpoint());
  } catch (error) {
    stop();
    throw error;
  }
});

function stop() {
  browserServer?.process()?.kill('SIGKILL');
  browserServer = undefined;
  server?.close();
  server?.closeAllConnections?.();
}

// Chromium may never answer a close: it is ended instead.
after(stop);

async function openPage() {
  const page = await browser.newPage({ acceptDownloads: true });
  const errors = [];
  page.on('pageerror', (error) => errors.push(error.message));
  await page.goto(`${origin}/index.html`);
  await page.waitForSelector('body[data-ready="true"]');
  return { page, errors };
}

// What each card shows, in the order of the files.
function cardsOf(page, count) {
  return page.waitForSelector(`body[data-opened="${count}"]`).then(() =>
    page.evaluate(() =>
      [...document.querySelectorAll('#pictures .picture')].map((card) => {
        const canvas = card.querySelector('canvas');
        const shown = card.dataset.state === 'shown';
        let rgba = '';
        if (shown) {
          const data = canvas.getContext('2d').getImageData(0, 0, canvas.width, canvas.height).data;
          let text = '';
          for (let i = 0; i < data.length; i += 0x8000) {
            text += String.fromCharCode(...data.subarray(i, i + 0x8000));
          }
          rgba = btoa(text);
        }
        return {
          name: card.dataset.name,
          state: card.dataset.state,
          width: canvas.width,
          height: canvas.height,
          styleWidth: canvas.style.width,
          size: card.querySelector('.size').textContent,
          comment: card.querySelector('.comment').textContent,
          message: card.querySelector('.message').textContent,
          rgba,
        };
      }),
    ),
  );
}

function checkCards(cards) {
  assert.equal(cards.length, pageCases.length);
  cards.forEach((card, i) => {
    const c = pageCases[i];
    assert.equal(card.name, fileName(c));
    if (c.picture === 0) {
      assert.equal(card.state, 'shown', c.name);
      assert.equal(card.width, c.width, c.name);
      assert.equal(card.height, c.height, c.name);
      assert.equal(card.size, `${c.width} × ${c.height} pixels`);
      assert.equal(card.comment, c.comment, c.name);
      assert.match(card.styleWidth, /^\d+px$/);
      assert.equal(Number.parseInt(card.styleWidth, 10) % c.width, 0, `${c.name}: a whole-number zoom`);
      assert.ok(Buffer.from(card.rgba, 'base64').equals(Buffer.from(expectedRgba(c))), `${c.name}: pixels`);
    } else {
      assert.equal(card.state, 'broken', c.name);
      assert.equal(card.message, messageOf(c, c.picture), c.name);
    }
  });
}

test('every file through the file input, the broken ones beside the others', async () => {
  const { page, errors } = await openPage();
  await page.setInputFiles(
    '#files',
    pageCases.map((c) => ({ name: fileName(c), mimeType: 'application/octet-stream', buffer: Buffer.from(bytesOf(c)) })),
  );
  checkCards(await cardsOf(page, pageCases.length));
  assert.deepEqual(errors, []);
  await page.close();
});

test('every file dropped onto the page', async () => {
  const { page, errors } = await openPage();
  await page.evaluate(async (names) => {
    const transfer = new DataTransfer();
    for (const name of names) {
      const bytes = await (await fetch(`/answers/${encodeURIComponent(name)}`)).arrayBuffer();
      transfer.items.add(new File([bytes], name));
    }
    const zone = document.getElementById('drop-zone');
    for (const type of ['dragenter', 'dragover', 'drop']) {
      zone.dispatchEvent(new DragEvent(type, { bubbles: true, cancelable: true, dataTransfer: transfer }));
    }
  }, pageCases.map(fileName));
  checkCards(await cardsOf(page, pageCases.length));
  assert.deepEqual(errors, []);
  await page.close();
});

async function downloaded(page, click) {
  const [download] = await Promise.all([page.waitForEvent('download'), click()]);
  const chunks = [];
  for await (const chunk of await download.createReadStream()) chunks.push(chunk);
  return { name: download.suggestedFilename(), bytes: Buffer.concat(chunks) };
}

test('one PNG, and all of them in one ZIP, pixel for pixel', async () => {
  const { page } = await openPage();
  const shownCases = pageCases.filter((c) => c.kind !== 'broken' && c.picture === 0);
  const some = [...shownCases, pageCases.find((c) => c.picture !== 0)];
  await page.setInputFiles(
    '#files',
    some.map((c) => ({ name: fileName(c), mimeType: 'application/octet-stream', buffer: Buffer.from(bytesOf(c)) })),
  );
  await page.waitForSelector(`body[data-opened="${some.length}"]`);

  const png = await downloaded(page, () => page.click('.picture[data-state="shown"] .save'));
  assert.equal(png.name, `${shownCases[0].name}.png`);
  const picture = readPng(png.bytes);
  assert.equal(picture.width, shownCases[0].width);
  assert.ok(Buffer.from(picture.rgba).equals(Buffer.from(expectedRgba(shownCases[0]))));

  const zip = await downloaded(page, () => page.click('#save-all'));
  assert.equal(zip.name, 'qtl-pictures.zip');
  const files = readStoredZip(zip.bytes);
  assert.deepEqual(files.map((f) => f.name), shownCases.map((c) => `${c.name}.png`));
  files.forEach((file, i) => {
    assert.equal(file.method, 0);
    assert.equal(file.crc, crc32(file.bytes));
    const { width, height, rgba } = readPng(file.bytes);
    assert.deepEqual([width, height], [shownCases[i].width, shownCases[i].height]);
    assert.ok(Buffer.from(rgba).equals(Buffer.from(expectedRgba(shownCases[i]))), file.name);
  });
  await page.close();
});

test('the keyboard zooms in whole steps, and the page fits a phone', async () => {
  const { page } = await openPage();
  await page.setViewportSize({ width: 360, height: 740 });
  const c = pageCases.find((k) => k.name === 'example-yuuyake.qtl');
  await page.setInputFiles('#files', [{ name: fileName(c), mimeType: 'application/octet-stream', buffer: Buffer.from(bytesOf(c)) }]);
  await page.waitForSelector('body[data-opened="1"]');
  const width = () => page.$eval('canvas', (canvas) => canvas.getBoundingClientRect().width);
  const first = await width();
  assert.equal(first % c.width, 0, 'a whole-number zoom to begin with');
  assert.ok(first <= 360, 'within a phone\'s width to begin with');
  await page.focus('.picture');
  await page.keyboard.press('+');
  assert.equal(await width(), first + c.width);
  for (let i = 0; i < 40; ++i) await page.keyboard.press('-');
  assert.equal(await width(), c.width, 'down to 1x and no further');
  await page.keyboard.press('+');
  assert.equal(await width(), 2 * c.width);
  const overflow = await page.evaluate(() => document.documentElement.scrollWidth - window.innerWidth);
  assert.ok(overflow <= 0, `the page is ${overflow} pixels wider than a phone`);
  await page.close();
});

test('the module in the browser: comments and cuts as the native build reads them', async () => {
  const { page } = await openPage();
  const rest = cases.filter((c) => c.kind === 'comment' || c.kind === 'cut');
  const answers = await page.evaluate(async (names) => {
    const qtl = await import('./qtlimp.js');
    const out = [];
    for (const name of names) {
      const bytes = new Uint8Array(await (await fetch(`/answers/${encodeURIComponent(name)}.qtl`)).arrayBuffer());
      try {
        const picture = qtl.decodeQtl(bytes);
        out.push({ code: 0, comment: picture.comment, build: qtl.qtlBuild });
      } catch (error) {
        out.push({ code: error.code, message: error.message, build: qtl.qtlBuild });
      }
    }
    return out;
  }, rest.map((c) => c.name));
  answers.forEach((answer, i) => {
    const c = rest[i];
    assert.equal(answer.build, 'simd');
    assert.equal(answer.code, c.picture, c.name);
    if (c.picture === 0) assert.equal(answer.comment, c.comment, c.name);
    else assert.equal(answer.message, messageOf(c, c.picture), c.name);
  });
  await page.close();
});
