// The page: pictures opened with the file input or dropped onto the page are
// decoded by qtlimp.js, each drawn into a canvas of its own size and zoomed
// by CSS in whole-number steps; PNGs are the canvas's own, and "Save all"
// puts them into one ZIP.
import { decodeQtl, toImageData } from './qtlimp.js';
import { zipStore } from './zip_store.js';

const MAX_ZOOM = 32;
// A picture first shows at the largest zoom that keeps it this wide or less,
// and within the page's width (a phone's).
const FIRST_WIDTH = 512;

const list = document.getElementById('pictures');
const template = document.getElementById('picture-card');
const input = document.getElementById('files');
const saveAll = document.getElementById('save-all');
const status = document.getElementById('status');

const shown = []; // { name, canvas }

function pngName(name) {
  const base = name.replace(/\.[^./\\]*$/, '') || 'picture';
  return `${base}.png`;
}

function download(blob, name) {
  const url = URL.createObjectURL(blob);
  const link = document.createElement('a');
  link.href = url;
  link.download = name;
  document.body.append(link);
  link.click();
  link.remove();
  setTimeout(() => URL.revokeObjectURL(url), 60_000);
}

function pngOf(canvas) {
  return new Promise((resolve, reject) => {
    canvas.toBlob((blob) => (blob ? resolve(blob) : reject(new Error('no PNG'))), 'image/png');
  });
}

function setZoom(card, zoom) {
  const canvas = card.querySelector('canvas');
  const z = Math.min(MAX_ZOOM, Math.max(1, zoom));
  card.dataset.zoom = String(z);
  canvas.style.width = `${canvas.width * z}px`;
  canvas.style.height = `${canvas.height * z}px`;
  card.querySelector('.zoom').textContent = `${z}×`;
  card.querySelector('.zoom-out').disabled = z === 1;
  card.querySelector('.zoom-in').disabled = z === MAX_ZOOM;
}

function zoomBy(card, step) {
  if (!card.classList.contains('broken')) setZoom(card, Number(card.dataset.zoom) + step);
}

function newCard(name) {
  const card = template.content.firstElementChild.cloneNode(true);
  card.dataset.name = name;
  card.querySelector('.name').textContent = name;
  card.setAttribute('aria-label', name);
  list.append(card);
  return card;
}

function showPicture(card, name, bytes) {
  let picture;
  try {
    picture = decodeQtl(bytes);
  } catch (error) {
    card.classList.add('broken');
    card.dataset.state = 'broken';
    card.dataset.code = String(error.code ?? '');
    card.querySelector('.message').textContent = error.message;
    return;
  }
  const canvas = card.querySelector('canvas');
  canvas.width = picture.width;
  canvas.height = picture.height;
  canvas.setAttribute('role', 'img');
  canvas.setAttribute('aria-label', `${name}, ${picture.width} × ${picture.height} pixels`);
  canvas.getContext('2d').putImageData(toImageData(picture), 0, 0);
  card.querySelector('.size').textContent = `${picture.width} × ${picture.height} pixels`;
  card.querySelector('.comment').textContent = picture.comment;
  const padding = Number.parseFloat(getComputedStyle(card).paddingLeft) || 0;
  const room = Math.min(FIRST_WIDTH, card.clientWidth - 2 * padding || FIRST_WIDTH);
  setZoom(card, Math.max(1, Math.floor(room / picture.width)));
  card.querySelector('.zoom-in').addEventListener('click', () => zoomBy(card, 1));
  card.querySelector('.zoom-out').addEventListener('click', () => zoomBy(card, -1));
  card.querySelector('.save').addEventListener('click', async () => {
    download(await pngOf(canvas), pngName(name));
  });
  card.dataset.state = 'shown';
  shown.push({ name, canvas });
  saveAll.disabled = false;
}

async function openFiles(files) {
  const all = [...files];
  if (all.length === 0) return;
  status.textContent = `Opening ${all.length} file${all.length === 1 ? '' : 's'}…`;
  // The cards in the order given; each file is read and shown on its own.
  const cards = all.map((file) => newCard(file.name));
  await Promise.all(
    all.map(async (file, i) => {
      let bytes;
      try {
        bytes = new Uint8Array(await file.arrayBuffer());
      } catch {
        cards[i].classList.add('broken');
        cards[i].dataset.state = 'broken';
        cards[i].querySelector('.message').textContent = 'The file could not be read.';
        return;
      }
      showPicture(cards[i], file.name, bytes);
    }),
  );
  const broken = list.querySelectorAll('.picture.broken').length;
  status.textContent = `${shown.length} shown${broken ? `, ${broken} not opened` : ''}.`;
  document.body.dataset.opened = String(list.children.length);
}

// Names in the archive, each once: "a.png", "a-2.png", ...
function uniqueNames(names) {
  const taken = new Set();
  return names.map((name) => {
    let candidate = name;
    for (let n = 2; taken.has(candidate); ++n) candidate = name.replace(/\.png$/, `-${n}.png`);
    taken.add(candidate);
    return candidate;
  });
}

saveAll.addEventListener('click', async () => {
  const names = uniqueNames(shown.map((s) => pngName(s.name)));
  const files = [];
  for (let i = 0; i < shown.length; ++i) {
    files.push({ name: names[i], bytes: new Uint8Array(await (await pngOf(shown[i].canvas)).arrayBuffer()) });
  }
  download(new Blob([zipStore(files)], { type: 'application/zip' }), 'qtl-pictures.zip');
});

input.addEventListener('change', async () => {
  await openFiles(input.files);
  input.value = '';
});

// Dropping anywhere on the page.
let dragDepth = 0;
document.addEventListener('dragenter', (event) => {
  event.preventDefault();
  dragDepth += 1;
  document.body.classList.add('dragging');
});
document.addEventListener('dragleave', () => {
  dragDepth = Math.max(0, dragDepth - 1);
  if (dragDepth === 0) document.body.classList.remove('dragging');
});
document.addEventListener('dragover', (event) => {
  event.preventDefault();
  if (event.dataTransfer) event.dataTransfer.dropEffect = 'copy';
});
document.addEventListener('drop', (event) => {
  event.preventDefault();
  dragDepth = 0;
  document.body.classList.remove('dragging');
  if (event.dataTransfer) openFiles(event.dataTransfer.files);
});

// + and − zoom the focused picture, or every picture when none has the focus.
document.addEventListener('keydown', (event) => {
  if (event.ctrlKey || event.metaKey || event.altKey) return;
  const step = event.key === '+' || event.key === '=' ? 1 : event.key === '-' || event.key === '−' ? -1 : 0;
  if (step === 0) return;
  const focused = document.activeElement?.closest?.('.picture');
  const cards = focused ? [focused] : [...list.querySelectorAll('.picture')];
  for (const card of cards) zoomBy(card, step);
  event.preventDefault();
});

document.body.dataset.ready = 'true';
