// The page: runs VELSA, compiled to WebAssembly, on a dropped reflection file with the
// settings chosen, in a Web Worker beside the page; shows the verdict, the warnings, the laws
// and the picture, and offers the listing, the JSON, the picture and the HKLF 5 file.
'use strict';

const outputs = {};  // name -> text, for the downloads (and for tests)
window.velsaOutputs = outputs;
let current = null;  // the file dropped last: { name, bytes }
let runs = 0;        // analyses finished, for tests

function element(id) { return document.getElementById(id); }
function show(id, text) { element(id).textContent = text; }

// The worker, started once; where it cannot start (a page opened from disk in some
// browsers), the runs go on in the page itself.
let worker = null;
const pending = new Map();
let nextId = 0;
function startWorker() {
  try {
    worker = new Worker('worker.js');
  } catch (e) {
    return null;
  }
  worker.onmessage = (event) => {
    const { id, result, error } = event.data;
    const waiting = pending.get(id);
    pending.delete(id);
    if (waiting) error ? waiting.reject(new Error(error)) : waiting.resolve(result);
  };
  worker.onerror = (event) => {
    event.preventDefault();
    worker = null;  // it failed to load: the page runs VELSA itself from now on
    for (const waiting of pending.values()) waiting.reject(new Error('worker failed'));
    pending.clear();
  };
  return worker;
}

let inPage = null;  // the program loaded into the page, when the worker cannot run it
function loadInPage() {
  if (!inPage) {
    inPage = new Promise((resolve, reject) => {
      let loaded = 0;
      for (const src of ['velsa.js', 'run.js']) {
        const script = document.createElement('script');
        script.src = src;
        script.async = false;
        script.onload = () => { if (++loaded === 2) resolve(); };
        script.onerror = reject;
        document.body.appendChild(script);
      }
    });
  }
  return inPage;
}

async function run(name, bytes, args, read) {
  if (worker || (worker === null && !window.velsaNoWorker && startWorker())) {
    try {
      const result = await new Promise((resolve, reject) => {
        const id = nextId++;
        pending.set(id, { resolve, reject });
        worker.postMessage({ id, name, bytes, args, read });
      });
      window.velsaWorker = true;
      return result;
    } catch (e) {
      window.velsaNoWorker = true;
    }
  }
  await loadInPage();
  window.velsaWorker = false;
  return runVelsa(name, bytes, args, read);
}

async function decompressed(bytes) {
  if (bytes.length < 2 || bytes[0] !== 0x1f || bytes[1] !== 0x8b) return bytes;
  const stream = new Blob([bytes]).stream().pipeThrough(new DecompressionStream('gzip'));
  return new Uint8Array(await new Response(stream).arrayBuffer());
}

function download(name, text, type) {
  const link = document.createElement('a');
  link.href = URL.createObjectURL(new Blob([text], { type }));
  link.download = name;
  link.textContent = name;
  link.id = 'download-' + name.replace(/[^a-z0-9]/gi, '-');
  element('downloads').appendChild(link);
}

// The command line's settings from the form.
function settings() {
  const args = ['--angle', element('angle').value || '180', '--limit', element('limit').value || '5'];
  if (element('inversion').checked) args.push('--inversion');
  return args;
}

function setWorking(working, text) {
  document.body.dataset.state = working ? 'working' : 'done';
  for (const input of document.querySelectorAll('input')) input.disabled = working;
  const status = element('status');
  status.className = working ? 'working' : '';
  status.textContent = text;
}

function showWarnings(err) {
  const box = element('warnings');
  box.textContent = err.trim();
  box.classList.toggle('hidden', err.trim() === '');
}

function finish() {
  runs += 1;
  document.body.dataset.runs = String(runs);
  document.body.dataset.done = 'yes';
}

async function analyse() {
  if (!current) return;
  const { name, bytes } = current;
  setWorking(true, 'Working on ' + name + ' ...');
  element('result').classList.add('hidden');
  for (const key of Object.keys(outputs)) delete outputs[key];
  const first = await run(name, bytes, [...settings(), '--listing', 'velsa.lst', '--json',
                                        'velsa.json', '--plot', 'velsa.svg'],
                          ['velsa.lst', 'velsa.json', 'velsa.svg']);
  showWarnings(first.err && first.status === 0 ? first.err : '');
  if (first.status !== 0) {
    setWorking(false, 'VELSA stopped (status ' + first.status + '): ' + first.err.trim());
    element('status').className = 'error';
    document.body.dataset.state = 'failed';
    finish();
    return;
  }
  const json = JSON.parse(first.files['velsa.json']);
  outputs['velsa.lst'] = first.files['velsa.lst'];
  outputs['velsa.json'] = first.files['velsa.json'];
  outputs['velsa.svg'] = first.files['velsa.svg'];
  outputs.summary = first.out;
  const stem = name.replace(/\.[^.]*$/, '');
  const law = element('law').value;
  const note = element('hklf5-note');
  note.textContent = '';
  note.classList.add('hidden');
  if (json.twin_model || law) {
    const args = [...settings(), '--listing', 'velsa.lst', '--hklf5', stem + '.hkl'];
    if (law) args.push('--law', law);
    const second = await run(name, bytes, args, [stem + '.hkl']);
    if (second.status === 0) {
      outputs[stem + '.hkl'] = second.files[stem + '.hkl'];
      // The note on the file: its reflections, its scale factor, the BASF line to start from.
      const at = second.out.indexOf('\nHKLF 5 file ');
      note.textContent = at >= 0 ? second.out.slice(at + 1).trim() : '';
      note.classList.toggle('hidden', note.textContent === '');
    } else {
      showWarnings((element('warnings').textContent + '\n' + second.err).trim());
    }
  }

  show('verdict', 'Verdict: ' + json.verdict);
  show('reason', json.verdict_reason);
  const refinement = element('refinement');
  refinement.textContent = '';
  if (json.twin_model) {
    const lines = json.twin_model.twin
      ? json.twin_model.twin + '\n' + json.twin_model.basf
      : 'HKLF 5 required: download ' + stem + '.hkl below\n' + json.twin_model.basf;
    const pre = document.createElement('pre');
    pre.id = 'twin-lines';
    pre.textContent = lines;
    refinement.appendChild(pre);
  }
  element('downloads').textContent = 'Downloads: ';
  download('velsa.lst', outputs['velsa.lst'], 'text/plain');
  download('velsa.json', outputs['velsa.json'], 'application/json');
  if (outputs[stem + '.hkl']) download(stem + '.hkl', outputs[stem + '.hkl'], 'text/plain');
  download('velsa.svg', outputs['velsa.svg'], 'image/svg+xml');
  const picture = element('picture');
  picture.textContent = '';
  const image = document.createElement('img');
  image.alt = 'the tested axes, the twin laws and the fits';
  image.src = URL.createObjectURL(new Blob([outputs['velsa.svg']], { type: 'image/svg+xml' }));
  picture.appendChild(image);
  show('summary', first.out);
  element('result').classList.remove('hidden');
  setWorking(false, name + ': done.');
  finish();
}

async function take(file) {
  current = { name: file.name.replace(/\.gz$/i, ''),
              bytes: await decompressed(new Uint8Array(await file.arrayBuffer())) };
  await analyse();
}

const drop = element('drop');
drop.addEventListener('dragover', (event) => { event.preventDefault(); drop.classList.add('over'); });
drop.addEventListener('dragleave', () => drop.classList.remove('over'));
drop.addEventListener('drop', (event) => {
  event.preventDefault();
  drop.classList.remove('over');
  if (event.dataTransfer.files.length > 0) take(event.dataTransfer.files[0]);
});
element('file').addEventListener('change', (event) => {
  if (event.target.files.length > 0) take(event.target.files[0]);
});
// A changed setting runs the file again.
for (const id of ['angle', 'inversion', 'limit', 'law']) element(id).addEventListener('change', analyse);
