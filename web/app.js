// The page: runs VELSA, compiled to WebAssembly, on a dropped reflection file (or an .ins or
// .res dropped with its .hkl, a CIF, an MTZ file) with the settings chosen, in a Web Worker
// beside the page; shows the verdict, which evidence decided, the warnings, the laws, the
// intensity statistics and the picture, and offers the listing, the JSON, the picture and the
// HKLF 5 file.
'use strict';

const outputs = {};  // name -> text, for the downloads (and for tests)
window.velsaOutputs = outputs;
let current = null;  // the files dropped last: { name, bytes, beside: [{ name, bytes }], hkl }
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
  const beside = current ? current.beside : [];
  if (worker || (worker === null && !window.velsaNoWorker && startWorker())) {
    try {
      const result = await new Promise((resolve, reject) => {
        const id = nextId++;
        pending.set(id, { resolve, reject });
        worker.postMessage({ id, name, bytes, args, read, beside });
      });
      window.velsaWorker = true;
      return result;
    } catch (e) {
      window.velsaNoWorker = true;
    }
  }
  await loadInPage();
  window.velsaWorker = false;
  return runVelsa(name, bytes, args, read, beside);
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

// The command line's settings from the form: those of the search only where they differ from
// its defaults, so that measured data without a model (which have no search, and refuse its
// options as the command line does) run with the form untouched.
function settings() {
  const args = [];
  const angle = element('angle').value;
  const limit = element('limit').value;
  if (angle && Number(angle) !== 180) args.push('--angle', angle);
  if (limit && Number(limit) !== 5) args.push('--limit', limit);
  if (element('inversion').checked) args.push('--inversion');
  if (current && current.hkl) args.push('--hkl', current.hkl);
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
  const first = await run(name, bytes, [...settings(), '--json', 'velsa.json', '--plot',
                                        'velsa.svg'],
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
  if (first.files['velsa.lst'] !== null) outputs['velsa.lst'] = first.files['velsa.lst'];
  outputs['velsa.json'] = first.files['velsa.json'];
  outputs['velsa.svg'] = first.files['velsa.svg'];
  outputs.summary = first.out;
  const stem = name.replace(/\.[^.]*$/, '');
  const law = element('law').value;
  const note = element('hklf5-note');
  note.textContent = '';
  note.classList.add('hidden');
  if (json.twin_model || law) {
    const args = [...settings(), '--hklf5', stem + '.hkl'];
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

  // Data without a model: the statistics' judgement is the verdict.
  const statistics = json.statistics;
  if (json.measured_data && statistics) {
    show('verdict', 'Verdict: ' + (statistics.judgement_text || json.verdict));
    show('reason', statistics.judgement_reason);
  } else {
    show('verdict', 'Verdict: ' + json.verdict);
    show('reason', json.verdict_reason);
  }
  const evidence = element('evidence');
  evidence.textContent = '';
  if (json.decided_by) {
    const lines = ['Decided by ' + json.decided_by];
    for (const disagreement of json.disagreements || []) lines.push('Disagreement: ' + disagreement);
    for (const caution of (statistics && statistics.cautions) || []) lines.push('Caution: ' + caution);
    evidence.textContent = lines.join('\n');
  }
  showStatistics(json);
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
  if (outputs['velsa.lst']) download('velsa.lst', outputs['velsa.lst'], 'text/plain');
  download('velsa.json', outputs['velsa.json'], 'application/json');
  if (outputs[stem + '.hkl']) download(stem + '.hkl', outputs[stem + '.hkl'], 'text/plain');
  download('velsa.svg', outputs['velsa.svg'], 'image/svg+xml');
  const picture = element('picture');
  picture.textContent = '';
  const image = document.createElement('img');
  image.alt = json.measured_data ? 'the intensity statistics: the L-test and each law\'s H-test'
                                 : 'the tested axes, the twin laws, the fits and the statistics';
  image.src = URL.createObjectURL(new Blob([outputs['velsa.svg']], { type: 'image/svg+xml' }));
  picture.appendChild(image);
  show('summary', first.out);
  element('result').classList.remove('hidden');
  setWorking(false, name + ': done.');
  finish();
}

// The intensity statistics as a table: each lattice law's model-free figures, beside the fitted
// fraction of the search's law of the same operation when there is a model.
function showStatistics(json) {
  const box = element('statistics');
  box.textContent = '';
  const statistics = json.statistics;
  if (!statistics) return;
  const fitted = {};
  for (const law of json.laws || []) fitted[law.law] = law.twin_fraction;
  const table = document.createElement('table');
  const head = ['law', 'element', 'obliquity', 'pairs', 'ML', 'H', 'Britton', 'R pairs'];
  if (!json.measured_data) head.push('alpha (fit)');
  const rows = [head];
  for (const law of statistics.laws) {
    const number = json.measured_data ? String(law.law) : (law.summary_law ? String(law.summary_law) : '-');
    const joint = law.joint_fraction === null || law.joint_fraction === undefined
      ? '-' : law.joint_fraction.toFixed(2) + '(' + Math.round(law.joint_fraction_su * 100) + ')';
    const row = [number, law.name, law.obliquity.toFixed(2), String(law.pairs), joint,
                 law.h_fraction.toFixed(2) + (law.judged ? '' : ' (too few pairs)'),
                 law.britton_fraction.toFixed(2), law.r_pairs.toFixed(3)];
    if (!json.measured_data) {
      const alpha = law.summary_law ? fitted[law.summary_law] : null;
      row.push(alpha === null || alpha === undefined ? '-' : alpha.toFixed(3));
    }
    rows.push(row);
  }
  rows.forEach((cells, i) => {
    const tr = document.createElement('tr');
    for (const cell of cells) {
      const td = document.createElement(i === 0 ? 'th' : 'td');
      td.textContent = cell;
      tr.appendChild(td);
    }
    table.appendChild(tr);
  });
  const title = document.createElement('h2');
  title.textContent = 'Intensity statistics (' + statistics.reflections + ' reflections; <|L|> ' +
      statistics.acentric_stats.mean_abs_l.toFixed(3) + ' acentric, untwinned ' +
      statistics.acentric_stats.mean_abs_l_ref.untwinned.toFixed(3) + ', perfect twin ' +
      statistics.acentric_stats.mean_abs_l_ref.perfect_twin.toFixed(3) + ')';
  box.appendChild(title);
  if (statistics.laws.length > 0) box.appendChild(table);
}

// The files dropped: the one VELSA is run on (instructions before data, then any other), and
// those beside it; an .hkl dropped with instructions is their data (--hkl).
async function take(files) {
  const read = [];
  for (const file of files) {
    read.push({ name: file.name.replace(/\.gz$/i, ''),
                bytes: await decompressed(new Uint8Array(await file.arrayBuffer())) });
  }
  const instructions = read.findIndex((f) => /\.(ins|res)$/i.test(f.name));
  const main = instructions >= 0 ? instructions : 0;
  const beside = read.filter((f, i) => i !== main);
  const hkl = instructions >= 0 ? beside.find((f) => /\.hkl$/i.test(f.name)) : undefined;
  current = { name: read[main].name, bytes: read[main].bytes, beside, hkl: hkl ? hkl.name : '' };
  await analyse();
}

const drop = element('drop');
drop.addEventListener('dragover', (event) => { event.preventDefault(); drop.classList.add('over'); });
drop.addEventListener('dragleave', () => drop.classList.remove('over'));
drop.addEventListener('drop', (event) => {
  event.preventDefault();
  drop.classList.remove('over');
  if (event.dataTransfer.files.length > 0) take(Array.from(event.dataTransfer.files));
});
element('file').addEventListener('change', (event) => {
  if (event.target.files.length > 0) take(Array.from(event.target.files));
});
// A changed setting runs the file again.
for (const id of ['angle', 'inversion', 'limit', 'law']) element(id).addEventListener('change', analyse);
