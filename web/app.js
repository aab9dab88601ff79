// The page: runs VELSA, compiled to WebAssembly, on a dropped reflection file, shows the
// verdict, the laws and the picture, and offers the listing, the JSON and the HKLF 5 file.
'use strict';

const outputs = {};  // name -> text, for the downloads (and for tests)
window.velsaOutputs = outputs;

function show(id, text) {
  document.getElementById(id).textContent = text;
}

// Runs the program once in a fresh instance with `args`, the file already given as bytes.
async function runVelsa(name, bytes, args) {
  let out = '', err = '';
  const velsa = await createVelsa({
    print: (line) => { out += line + '\n'; },
    printErr: (line) => { err += line + '\n'; },
  });
  velsa.FS.writeFile(name, bytes);
  const status = velsa.callMain([name, ...args]);
  const read = (path) => {
    try { return velsa.FS.readFile(path, { encoding: 'utf8' }); } catch (e) { return null; }
  };
  return { status, out, err, read };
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
  document.getElementById('downloads').appendChild(link);
}

async function analyse(file) {
  show('status', 'Reading ' + file.name + ' ...');
  document.getElementById('result').classList.add('hidden');
  for (const key of Object.keys(outputs)) delete outputs[key];
  let name = file.name.replace(/\.gz$/i, '');
  const bytes = await decompressed(new Uint8Array(await file.arrayBuffer()));
  const first = await runVelsa(name, bytes, ['--listing', 'velsa.lst', '--json', 'velsa.json',
                                             '--plot', 'velsa.svg']);
  if (first.status !== 0) {
    show('status', 'VELSA stopped (status ' + first.status + '): ' + first.err);
    return;
  }
  const json = JSON.parse(first.read('velsa.json'));
  outputs['velsa.lst'] = first.read('velsa.lst');
  outputs['velsa.json'] = first.read('velsa.json');
  outputs['velsa.svg'] = first.read('velsa.svg');
  outputs.summary = first.out;
  const stem = name.replace(/\.[^.]*$/, '');
  if (json.twin_model) {
    const second = await runVelsa(name, bytes, ['--listing', 'velsa.lst', '--hklf5',
                                                stem + '.hkl']);
    if (second.status === 0) outputs[stem + '.hkl'] = second.read(stem + '.hkl');
  }

  show('verdict', 'Verdict: ' + json.verdict);
  show('reason', json.verdict_reason);
  const refinement = document.getElementById('refinement');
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
  document.getElementById('downloads').textContent = 'Downloads: ';
  download('velsa.lst', outputs['velsa.lst'], 'text/plain');
  download('velsa.json', outputs['velsa.json'], 'application/json');
  if (outputs[stem + '.hkl']) download(stem + '.hkl', outputs[stem + '.hkl'], 'text/plain');
  download('velsa.svg', outputs['velsa.svg'], 'image/svg+xml');
  const picture = document.getElementById('picture');
  picture.textContent = '';
  const image = document.createElement('img');
  image.alt = 'the tested axes, the twin laws and the fits';
  image.src = URL.createObjectURL(new Blob([outputs['velsa.svg']], { type: 'image/svg+xml' }));
  picture.appendChild(image);
  show('summary', first.out);
  document.getElementById('result').classList.remove('hidden');
  show('status', file.name + ': done.');
  document.body.dataset.done = 'yes';
}

const drop = document.getElementById('drop');
drop.addEventListener('dragover', (event) => { event.preventDefault(); drop.classList.add('over'); });
drop.addEventListener('dragleave', () => drop.classList.remove('over'));
drop.addEventListener('drop', (event) => {
  event.preventDefault();
  drop.classList.remove('over');
  if (event.dataTransfer.files.length > 0) analyse(event.dataTransfer.files[0]);
});
document.getElementById('file').addEventListener('change', (event) => {
  if (event.target.files.length > 0) analyse(event.target.files[0]);
});
