// The page: runs VELSA, compiled to WebAssembly, on a dropped reflection file (or an .ins or
// .res dropped with its .hkl, a CIF, an MTZ file) with the settings chosen, in a Web Worker
// beside the page, once a file and a setting; shows the verdict, the hand-over (TWIN, BASF,
// the HKLF 5 file), the warnings, the picture and the summary as the command line prints it,
// and offers the listing, the JSON, the picture, the HKLF 5 file, the twin's CIF items and the
// instructions with the twin (or says why there are none). Every figure shown and every file
// offered is the engine's: the JSON's and the summary's text, the files it wrote.
'use strict';

const outputs = {};  // name -> text, for the downloads (and for tests)
window.velsaOutputs = outputs;
// The files dropped last: the one VELSA is run on, those beside it, the .hkl given to a
// model, and what the runs told of it (measured data without a model, a CIF's blocks).
let current = null;
let runs = 0;        // analyses finished, for tests

function element(id) { return document.getElementById(id); }
function show(id, text) { element(id).textContent = text; }

// The page's controls, each standing for one option of the command line, and the words that
// name it in the messages. What each option means, its default, and whether it belongs to the
// search (which measured data without a model do not have) are the engine's option table's,
// read from the program itself (velsa.js --options).
const CONTROLS = [
  { id: 'angle', option: '--angle', words: 'the angle' },
  { id: 'inversion', option: '--inversion', words: 'the roto-inversion box' },
  { id: 'limit', option: '--limit', words: 'the figure-of-merit limit' },
  { id: 'obliquity', option: '--obliquity', words: 'the obliquity' },
  { id: 'law', option: '--law', words: 'the HKLF 5 law' },
  { id: 'block', option: '--block', words: 'the data block' },
];
// The command line's other words in the messages, as the page says them.
const WORDS = {
  '--hkl': 'the .hkl dropped beside it',
  '--hklf5': 'the HKLF 5 download',
  '--cif': 'the twin CIF download',
  '--ins': 'the instructions download',
  '--listing': 'the listing download',
  '--json': 'the JSON download',
  '--plot': 'the picture',
  // The page reads the first dataset's intensities; another is chosen on the command line.
  '--column': "the command line's --column",
  ' (velsa --help lists the options)': '',
  'velsa --help': 'the settings',
};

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

async function run(args, read, files = []) {
  if (worker || (worker === null && !window.velsaNoWorker && startWorker())) {
    try {
      const result = await new Promise((resolve, reject) => {
        const id = nextId++;
        pending.set(id, { resolve, reject });
        worker.postMessage({ id, args, read, files });
      });
      window.velsaWorker = true;
      return result;
    } catch (e) {
      window.velsaNoWorker = true;
    }
  }
  await loadInPage();
  window.velsaWorker = false;
  return runVelsa(args, read, files);
}

// The engine's option table, by name, once: the controls' placeholders (the defaults) and
// titles (the help lines) come from it.
const optionTable = (async () => {
  const table = {};
  try {
    const result = await run(['--options'], []);
    for (const row of JSON.parse(result.out)) table[row.name] = row;
  } catch (e) {
    return table;  // the runs themselves say what went wrong
  }
  for (const control of CONTROLS) {
    const row = table[control.option];
    const input = element(control.id);
    if (!row) continue;
    input.title = row.help + (row.default ? ' (default ' + row.default + ')' : '');
    if (row.default && input.type === 'number') input.placeholder = row.default;
  }
  return table;
})();

// The messages' names of options, as the page's controls and words say them.
function messageNames(table) {
  const names = {};
  const add = (option, words) => {
    const argument = table[option] ? table[option].argument : '';
    if (argument) names[option + ' ' + argument] = words;
    names[option] = words;
  };
  for (const control of CONTROLS) add(control.option, control.words);
  for (const [option, words] of Object.entries(WORDS)) {
    if (option.startsWith('--')) add(option, words); else names[option] = words;
  }
  return names;
}

function escaped(text) { return text.replace(/[.*+?^${}()|[\]\\]/g, '\\$&'); }

// A message with the command line's names read as `names` says (an option as a whole word),
// the file names dropped left as they are.
function renamed(message, names, kept) {
  const keys = Object.keys(names).sort((a, b) => b.length - a.length);
  const pattern = new RegExp(keys.map((key) => /^[-\w]/.test(key)
    ? '(?<![\\w-])' + escaped(key) + '(?![\\w-])' : escaped(key)).join('|'), 'g');
  const keep = [...new Set(kept.filter((k) => k))].sort((a, b) => b.length - a.length);
  const pieces = keep.length ? message.split(new RegExp('(' + keep.map(escaped).join('|') + ')'))
                             : [message];
  return pieces.map((piece, i) => (i % 2 ? piece : piece.replace(pattern, (m) => names[m])))
               .join('');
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

// Whether a control applies to the file: the search's settings do not to measured data
// without a model.
function applies(control, table) {
  const row = table[control.option];
  return !(current && current.measured && row && row.search);
}

// The controls enabled as they apply, each disabled one saying why.
function enableControls(table, working) {
  for (const control of CONTROLS) {
    const input = element(control.id);
    const apply = applies(control, table);
    input.disabled = working || !apply;
    input.closest('label').classList.toggle('inapplicable', !apply);
    input.closest('label').title = apply ? ''
      : 'measured data without a model have no search: this setting belongs to it';
  }
  element('file').disabled = working;
}

// The options of the controls the user set that apply to the file (nothing else: the engine
// holds the defaults), and the .hkl dropped beside a model.
function settings(table) {
  const args = [];
  for (const control of CONTROLS) {
    const input = element(control.id);
    if (!applies(control, table)) continue;
    if (input.type === 'checkbox') {
      if (input.checked) args.push(control.option);
    } else if (input.value !== '') {
      args.push(control.option, input.value);
    }
  }
  if (current && current.hkl) args.push('--hkl', current.hkl);
  return args;
}

function setWorking(working, text, table) {
  document.body.dataset.state = working ? 'working' : 'done';
  enableControls(table, working);
  const status = element('status');
  status.className = working ? 'working' : '';
  status.textContent = text;
}

function showWarnings(lines) {
  const box = element('warnings');
  box.textContent = lines.join('\n');
  box.classList.toggle('hidden', lines.length === 0);
}

function finish() {
  runs += 1;
  document.body.dataset.runs = String(runs);
  document.body.dataset.done = 'yes';
}

// A name for a file the run writes that is none of the files dropped: NAME-twin.EXTENSION
// (the HKLF 5 file NAME-twin.hkl, the CIF items NAME-twin.cif, the instructions NAME-twin.ins).
function twinName(extension) {
  const taken = new Set([current.name, ...current.beside.map((f) => f.name)]);
  const stem = current.name.replace(/\.[^.]*$/, '');
  let name = stem + '-twin' + extension;
  for (let n = 2; taken.has(name); ++n) name = stem + '-twin-' + n + extension;
  return name;
}

// The data blocks of a CIF of several, to choose from as --block does.
function showBlocks(blocks) {
  const select = element('block');
  const chosen = select.value;
  select.textContent = '';
  const first = document.createElement('option');
  first.value = '';
  first.textContent = 'the one that serves';
  select.appendChild(first);
  for (const name of blocks) {
    const option = document.createElement('option');
    option.value = name;
    option.textContent = name;
    select.appendChild(option);
  }
  select.value = blocks.includes(chosen) ? chosen : '';
  element('block-choice').classList.toggle('hidden', blocks.length < 2);
}

async function runOnce(table, named) {
  const files = [{ name: current.name, bytes: current.bytes }, ...current.beside];
  const result = await run([named.hklf5, named.cif, named.ins, ...settings(table), current.name],
                           ['page.json', 'velsa.json', 'velsa.svg', 'velsa.lst', named.hklf5,
                            named.cif, named.ins], files);
  const page = result.files['page.json'] !== null ? JSON.parse(result.files['page.json'])
    : { status: result.status, stop: result.err.trim() || 'the program did not run',
        warnings: [], summary: result.out, opened: false, measured: false, blocks: [] };
  return { page, files: result.files };
}

async function analyse() {
  if (!current) return;
  const table = await optionTable;
  const { name } = current;
  setWorking(true, 'Working on ' + name + ' ...', table);
  element('result').classList.add('hidden');
  for (const key of Object.keys(outputs)) delete outputs[key];
  const named = { hklf5: twinName('.hkl'), cif: twinName('.cif'), ins: twinName('.ins') };
  let { page, files } = await runOnce(table, named);
  if (page.opened && page.measured && !current.measured) {
    // Measured data without a model: the search's settings do not apply; run without them.
    current.measured = true;
    if (page.status !== 0) ({ page, files } = await runOnce(table, named));
  }
  if (page.opened) current.measured = page.measured;
  if (page.blocks.length > 0) current.blocks = page.blocks;
  showBlocks(current.blocks);
  const names = messageNames(table);
  const kept = [current.name, ...current.beside.map((f) => f.name)];
  const warnings = page.warnings.map((line) => renamed(line, names, kept));
  if (page.hklf5_stop) warnings.push('no HKLF 5 file: ' + renamed(page.hklf5_stop, names, kept));
  showWarnings(warnings);
  if (page.status !== 0) {
    setWorking(false, 'VELSA stopped (status ' + page.status + '): ' +
               renamed(page.stop, names, kept), table);
    element('status').className = 'error';
    document.body.dataset.state = 'failed';
    finish();
    return;
  }
  const json = JSON.parse(files['velsa.json']);
  if (page.listing) outputs['velsa.lst'] = files['velsa.lst'];
  outputs['velsa.json'] = files['velsa.json'];
  outputs['velsa.svg'] = files['velsa.svg'];
  if (page.hklf5) outputs[page.hklf5] = files[page.hklf5];
  if (page.cif) outputs[page.cif] = files[page.cif];
  if (page.ins) outputs[page.ins] = files[page.ins];
  outputs.summary = page.summary;

  // Data without a model: the statistics' judgement is the verdict.
  const statistics = json.statistics;
  if (json.measured_data && statistics) {
    show('verdict', 'Verdict: ' + (statistics.judgement_text || json.verdict));
    show('reason', statistics.judgement_reason);
  } else {
    show('verdict', 'Verdict: ' + json.verdict);
    show('reason', json.verdict_reason);
  }
  show('decided', json.decided_by ? 'Decided by ' + json.decided_by : '');
  showHandover(json, page);
  element('downloads').textContent = 'Downloads: ';
  if (outputs['velsa.lst']) download('velsa.lst', outputs['velsa.lst'], 'text/plain');
  download('velsa.json', outputs['velsa.json'], 'application/json');
  if (page.hklf5) download(page.hklf5, outputs[page.hklf5], 'text/plain');
  if (page.cif) download(page.cif, outputs[page.cif], 'chemical/x-cif');
  if (page.ins) download(page.ins, outputs[page.ins], 'text/plain');
  download('velsa.svg', outputs['velsa.svg'], 'image/svg+xml');
  showMissing(page, names, kept);
  const picture = element('picture');
  picture.textContent = '';
  const image = document.createElement('img');
  image.alt = json.measured_data ? 'the intensity statistics: the L-test and each law\'s H-test'
                                 : 'the tested axes, the twin laws, the fits and the statistics';
  image.src = URL.createObjectURL(new Blob([outputs['velsa.svg']], { type: 'image/svg+xml' }));
  picture.appendChild(image);
  show('summary', page.summary);
  element('result').classList.remove('hidden');
  setWorking(false, name + ': done.', table);
  finish();
}

// Why the twin's CIF items or the instructions with the twin are not offered: the engine's
// refusal of --cif and --ins, in the page's words.
function showMissing(page, names, kept) {
  const lines = [];
  if (page.measured) {
    lines.push('No twin CIF and no instructions: measured data without a model hand no twin ' +
               'model over (give the model, a .res with its .hkl or a CIF with atoms)');
  } else {
    const said = (stop) => renamed(stop, names, kept).replace(/^no /, 'No ');
    if (page.cif_stop) lines.push(said(page.cif_stop));
    if (page.ins_stop) lines.push(said(page.ins_stop));
  }
  const box = element('missing');
  box.textContent = lines.join('\n');
  box.classList.toggle('hidden', lines.length === 0);
}

// The hand-over, as the JSON gives it: the TWIN line or the HKLF 5 file, the BASF line, and
// what the file holds (its components); the HKLF 5 file of the law chosen, when one was.
function showHandover(json, page) {
  const refinement = element('refinement');
  refinement.textContent = '';
  const model = json.twin_model;
  const lines = [];
  if (model && model.handed_over) {
    if (model.twin) lines.push(model.twin);
    else if (page.hklf5 && model.hklf5_required) lines.push('HKLF 5 required: download ' + page.hklf5 + ' below');
    if (model.basf) lines.push(model.basf);
  }
  if (lines.length > 0) {
    const pre = document.createElement('pre');
    pre.id = 'twin-lines';
    pre.textContent = lines.join('\n');
    refinement.appendChild(pre);
  }
  const note = element('hklf5-note');
  const law = element('law').value;
  const notes = [];
  if (page.hklf5 && law !== '') {
    notes.push(page.hklf5 + ': the HKLF 5 file of law ' + law + ' (its BASF line closes the summary below)');
  } else if (page.hklf5 && model) {
    notes.push(page.hklf5 + ': the HKLF 5 file of the twin model; refine it with HKLF 5 in ' +
               'place of HKLF 4 and without a TWIN instruction, starting from ' + model.basf);
    if (model.hklf5_note) notes.push('Components: ' + model.hklf5_note);
  }
  note.textContent = notes.join('\n');
  note.classList.toggle('hidden', notes.length === 0);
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
  current = { name: read[main].name, bytes: read[main].bytes, beside, hkl: hkl ? hkl.name : '',
              measured: false, blocks: [] };
  element('block').value = '';  // a block of the file before is none of this one's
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
for (const control of CONTROLS) element(control.id).addEventListener('change', analyse);
