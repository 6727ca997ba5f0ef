// QTL pictures in the browser and in Node: the project's own decoder, built
// for WebAssembly (qtlimp.wasm beside this file), behind four synchronous
// functions. The module is ready once its import resolves.
//
//   decodeQtl(bytes)     -> { width, height, palette, pixels, comment }
//   readQtlInfo(bytes)   -> { width, height, comment }
//   toRGBA(picture)      -> Uint8ClampedArray, 4 bytes a pixel
//   toImageData(picture) -> ImageData (where ImageData exists)
//
// A picture that does not open throws an Error with the gdk-pixbuf loader's
// message and, as `code`, the plug-in's result code: 3 broken, 6 ends too
// early, 4 too large or no memory.

// The offsets of web/qtlimp.h's QtlInfo.
const INFO_WIDTH = 0;
const INFO_HEIGHT = 4;
const INFO_BLOCK_SIZE = 12;
const INFO_COMMENT_LENGTH = 16;
const INFO_RGB = 20;
const INFO_COMMENT = 788;
const INFO_MESSAGE = INFO_COMMENT + 3 * 248 + 1;
const INFO_SIZE = INFO_MESSAGE + 80;

const CODE_NO_MEMORY = 4;

// The smallest module with a SIMD instruction: engines that validate it run
// the SIMD build.
const SIMD_PROBE = new Uint8Array([
  0, 97, 115, 109, 1, 0, 0, 0, 1, 5, 1, 96, 0, 1, 123, 3, 2, 1, 0, 10, 10, 1, 8, 0, 65, 0, 253, 15,
  253, 98, 11,
]);

// Which build: "?build=scalar" or "?build=simd" on this file's address asks
// for one (the benchmark loads both); otherwise the engine's validator picks.
function chosenBuild() {
  const asked = new URL(import.meta.url).searchParams.get('build');
  if (asked === 'scalar' || asked === 'simd') return asked;
  return WebAssembly.validate(SIMD_PROBE) ? 'simd' : 'scalar';
}

const build = chosenBuild();
const wasmUrl = new URL(build === 'simd' ? './qtlimp-simd.wasm' : './qtlimp.wasm', import.meta.url);

// The comment's code page 932, decoded by the engine's own decoder one piece
// at a time for io/text_codec_web.cpp: the bytes written, -1 for a piece that
// is not valid text, -2 without a decoder, -3 without room.
let cp932 = null;
try {
  cp932 = new TextDecoder('shift_jis', { fatal: true });
} catch {
  cp932 = null;
}
const utf8Encoder = new TextEncoder();
const utf8Decoder = new TextDecoder('utf-8');

let memory = null;
function decodeCp932(inAt, count, outAt, capacity) {
  if (cp932 === null) return -2;
  let text;
  try {
    text = cp932.decode(new Uint8Array(memory.buffer, inAt, count));
  } catch {
    return -1;
  }
  const { read, written } = utf8Encoder.encodeInto(text, new Uint8Array(memory.buffer, outAt, capacity));
  return read < text.length ? -3 : written;
}

async function wasmBytes(url) {
  if (url.protocol === 'file:') {
    const { readFile } = await import('node:fs/promises');
    return readFile(url);
  }
  const response = await fetch(url);
  if (!response.ok) throw new Error(`${url}: ${response.status} ${response.statusText}`);
  return response.arrayBuffer();
}

const { instance } = await WebAssembly.instantiate(await wasmBytes(wasmUrl), {
  qtl: { decode_cp932: decodeCp932 },
});
const core = instance.exports;
memory = core.memory;
core._initialize();

/** The build that runs here: "simd" or "scalar". */
export const qtlBuild = build;

function cString(at) {
  const bytes = new Uint8Array(memory.buffer, at);
  return utf8Decoder.decode(bytes.subarray(0, bytes.indexOf(0)));
}

function failure(message, code) {
  const error = new Error(message);
  error.code = code;
  return error;
}

function asBytes(bytes) {
  if (bytes instanceof Uint8Array) return bytes;
  if (bytes instanceof ArrayBuffer) return new Uint8Array(bytes);
  if (ArrayBuffer.isView(bytes)) return new Uint8Array(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  throw new TypeError('a QTL picture is given as a Uint8Array');
}

// Module memory for a call, all of it freed when the call returns.
function withBlocks(sizes, use) {
  const blocks = [];
  try {
    for (const size of sizes) {
      const at = core.qtl_alloc(size);
      if (at === 0) throw failure(cString(core.qtl_message(CODE_NO_MEMORY)), CODE_NO_MEMORY);
      blocks.push(at);
    }
    return use(...blocks);
  } finally {
    for (const at of blocks) core.qtl_free(at);
  }
}

// The picture's bytes in module memory, and the record of what was found.
function withPicture(bytes, use) {
  const data = asBytes(bytes);
  return withBlocks([data.length, INFO_SIZE], (dataAt, infoAt) => {
    new Uint8Array(memory.buffer, dataAt, data.length).set(data);
    return use(dataAt, data.length, infoAt);
  });
}

function infoView(infoAt) {
  return new DataView(memory.buffer, infoAt, INFO_SIZE);
}

function check(code, infoAt) {
  if (code !== 0) throw failure(cString(infoAt + INFO_MESSAGE), code);
}

function commentOf(infoAt) {
  const length = infoView(infoAt).getUint32(INFO_COMMENT_LENGTH, true);
  return utf8Decoder.decode(new Uint8Array(memory.buffer, infoAt + INFO_COMMENT, length));
}

/** Whether `head` (the first bytes of a file, 3 or more) begins as a QTL picture. */
export function isQtl(head) {
  const data = asBytes(head).subarray(0, 3);
  return withBlocks([3], (at) => {
    new Uint8Array(memory.buffer, at, data.length).set(data);
    return core.qtl_probe(at, data.length) === 1;
  });
}

/** The size and comment of a QTL picture, from its head, without decoding the pixels. */
export function readQtlInfo(bytes) {
  return withPicture(bytes, (dataAt, count, infoAt) => {
    check(core.qtl_read_info(dataAt, count, infoAt), infoAt);
    const view = infoView(infoAt);
    return {
      width: view.getInt32(INFO_WIDTH, true),
      height: view.getInt32(INFO_HEIGHT, true),
      comment: commentOf(infoAt),
    };
  });
}

/** A whole QTL picture: its palette (256 × RGB) and one palette index a pixel, rows top-down. */
export function decodeQtl(bytes) {
  return withPicture(bytes, (dataAt, count, infoAt) => {
    check(core.qtl_read_info(dataAt, count, infoAt), infoAt);
    const blockSize = infoView(infoAt).getUint32(INFO_BLOCK_SIZE, true);
    return withBlocks([blockSize], (pixelsAt) => {
      check(core.qtl_decode(dataAt, count, pixelsAt, blockSize, infoAt), infoAt);
      const view = infoView(infoAt);
      const width = view.getInt32(INFO_WIDTH, true);
      const height = view.getInt32(INFO_HEIGHT, true);
      return {
        width,
        height,
        palette: new Uint8Array(memory.buffer, infoAt + INFO_RGB, 768).slice(),
        pixels: new Uint8Array(memory.buffer, pixelsAt, width * height).slice(),
        comment: commentOf(infoAt),
      };
    });
  });
}

/** The picture as red, green, blue and alpha bytes (every pixel opaque), rows top-down. */
export function toRGBA(picture) {
  const { width, height, palette, pixels } = picture;
  const count = width * height;
  const rgba = new Uint8ClampedArray(count * 4);
  // One 32-bit word a palette entry, in the platform's byte order.
  const words = new Uint32Array(rgba.buffer);
  const colours = new Uint32Array(256);
  const entry = new Uint8Array(colours.buffer);
  for (let i = 0; i < 256; ++i) {
    entry.set([palette[3 * i], palette[3 * i + 1], palette[3 * i + 2], 255], 4 * i);
  }
  for (let i = 0; i < count; ++i) words[i] = colours[pixels[i]];
  return rgba;
}

/** The picture as an ImageData, for a canvas (browsers). */
export function toImageData(picture) {
  if (typeof ImageData === 'undefined') throw new TypeError('ImageData is not available here');
  return new ImageData(toRGBA(picture), picture.width, picture.height);
}
