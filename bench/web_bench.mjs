// The web module's benchmark: decodeQtl of each benchmark picture (files
// written by qtl_bench_web_native) with the SIMD build and the scalar build,
// against the native build's portable kernel on the same pictures (its
// medians read from a file), and the module's size, gzipped.
//
//   node bench/web_bench.mjs WEB_FOLDER PICTURE_FOLDER NATIVE_FIGURES [ROUNDS]
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { pathToFileURL } from 'node:url';
import { gzipSync } from 'node:zlib';

const [webFolder, pictures, nativeFigures, roundsText] = process.argv.slice(2);
const rounds = Number(roundsText ?? 9);
const native = new Map(
  readFileSync(nativeFigures, 'utf8')
    .trim()
    .split('\n')
    .map((line) => line.split(' '))
    .map(([name, ms]) => [name, Number(ms)]),
);
const moduleUrl = pathToFileURL(join(webFolder, 'qtlimp.js'));
const builds = {};
for (const build of ['simd', 'scalar']) builds[build] = await import(`${moduleUrl}?build=${build}`);

function median(samples) {
  return [...samples].sort((a, b) => a - b)[samples.length >> 1];
}

console.log(`decodeQtl on 4096 x 4096 pictures in Node ${process.version}, ${rounds} rounds, medians in ms;`);
console.log('native: the portable kernel of the native build on the same coded stream\n');
console.log('floor: what any decodeQtl does in JavaScript after the decoder, a copy of the');
console.log('pixels out of the module\'s memory into an array of their own; simd-fl is decodeQtl less that\n');
console.log(`${'picture'.padEnd(14)} ${'native'.padStart(8)} ${'simd'.padStart(8)} ${'x nat'.padStart(6)} ${'scalar'.padStart(8)} ${'x nat'.padStart(6)} ${'floor'.padStart(7)} ${'simd-fl'.padStart(8)} ${'x nat'.padStart(6)}`);
const side = 4096;
const block = new Uint8Array(side * side).fill(7);
function floorOnce() {
  const start = performance.now();
  block.slice();
  return performance.now() - start;
}
let worst = 0;
let worstBeyondFloor = 0;
for (const [name, nativeMs] of native) {
  const bytes = new Uint8Array(readFileSync(join(pictures, `${name}.qtl`)));
  const times = { simd: [], scalar: [], floor: [] };
  for (let round = 0; round < rounds; ++round) {
    times.floor.push(floorOnce());
    for (const build of ['simd', 'scalar']) {
      const start = performance.now();
      builds[build].decodeQtl(bytes);
      times[build].push(performance.now() - start);
    }
  }
  const simd = median(times.simd);
  const scalar = median(times.scalar);
  const floor = median(times.floor);
  worst = Math.max(worst, simd / nativeMs);
  worstBeyondFloor = Math.max(worstBeyondFloor, (simd - floor) / nativeMs);
  console.log(
    `${name.padEnd(14)} ${nativeMs.toFixed(2).padStart(8)} ${simd.toFixed(2).padStart(8)} ${(simd / nativeMs).toFixed(2).padStart(6)} ${scalar.toFixed(2).padStart(8)} ${(scalar / nativeMs).toFixed(2).padStart(6)} ${floor.toFixed(2).padStart(7)} ${(simd - floor).toFixed(2).padStart(8)} ${((simd - floor) / nativeMs).toFixed(2).padStart(6)}`,
  );
}
console.log(`\nworst simd / native: ${worst.toFixed(2)}; beyond the floor: ${worstBeyondFloor.toFixed(2)}`);
console.log('\nsize, bytes (gzipped -9)');
for (const file of ['qtlimp.js', 'qtlimp.wasm', 'qtlimp-simd.wasm', 'page.js', 'zip_store.js', 'index.html', 'page.css']) {
  const bytes = readFileSync(join(webFolder, file));
  console.log(`${file.padEnd(18)} ${String(bytes.length).padStart(7)} ${String(gzipSync(bytes, { level: 9 }).length).padStart(7)}`);
}
