// The page in a real browser: headless Chromium loads it, from a server on 127.0.0.1 and from
// disk, files are dropped on it as a user would, and what it shows and offers must be what the
// native program gives for the same input, byte for byte: the example's verdict, hand-over,
// summary and downloads (its HKLF 5 file as --hklf5 writes it, the twin's CIF items with their
// twin reflections as --cif writes them); a setting (the angle) run again as --angle runs it; an
// untwinned model (.res) dropped with its .hkl, with no CIF items and no instructions and the
// reasons said; a twinned .ins with its .hkl, its instructions with the twin as --ins writes
// them; an MTZ file, data without a model, whose search settings are disabled; a CIF of two structures, its block chosen on the
// page as --block chooses it; a message in the page's words; a warning; a refused file.
//   node browser_test.mjs SITE_DIR REFLECTION_FILE NATIVE_DIR SCREENSHOT
// NATIVE_DIR holds the inputs and the native program's outputs (scripts/build-web.sh writes
// them): for REFLECTION_FILE (STEM.fcf) velsa.lst, velsa.json, velsa.svg, STEM-twin.hkl,
// STEM-twin.cif and STEM.txt (the summary printed) of `--hklf5 STEM-twin.hkl --cif
// STEM-twin.cif`, velsa120.json (--angle 120); merohedral.fcf and .json; twin4.res and .hkl with
// twin4.json; ed_twin.ins and .hkl with ed_twin.json, ed_twin-twin.hkl, ed_twin-twin.cif and
// ed_twin-twin.ins (--hklf5, --cif and --ins);
// twin.mtz with mtz.json; two.cif with two.json (--block twin4_again).
import { readFileSync } from 'node:fs';
import { createServer } from 'node:http';
import { basename, extname, join } from 'node:path';
import puppeteer from 'puppeteer-core';

const [site, reflectionFile, nativeDir, screenshot] = process.argv.slice(2);
let passed = 0, failed = 0;
function check(what, ok, detail = '') {
  if (ok) {
    passed++;
  } else {
    failed++;
    console.log(`FAILED: ${what} ${detail}`);
  }
}

const types = { '.html': 'text/html', '.js': 'text/javascript', '.png': 'image/png' };
const server = createServer((request, response) => {
  const path = join(site, request.url === '/' ? 'index.html' : request.url.split('?')[0]);
  try {
    const body = readFileSync(path);
    response.writeHead(200, { 'Content-Type': types[extname(path)] || 'application/octet-stream' });
    response.end(body);
  } catch {
    response.writeHead(404);
    response.end();
  }
});
await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
const url = `http://127.0.0.1:${server.address().port}/`;

// Chromium's sandbox cannot start as root.
const browser = await puppeteer.launch({
  executablePath: process.env.CHROMIUM || '/usr/bin/chromium',
  headless: true,
  args: [...(process.getuid() === 0 ? ['--no-sandbox'] : []), '--disable-gpu',
         '--allow-file-access-from-files'],
});
const native = (file) => readFileSync(join(nativeDir, file), 'latin1');
const name = basename(reflectionFile);
const stem = name.replace(/\.[^.]*$/, '');
const content = readFileSync(reflectionFile, 'latin1');
const json = JSON.parse(native('velsa.json'));
const merohedralJson = JSON.parse(native('merohedral.json'));

// The example cut after its twentieth row: it runs, with a warning.
const lines = content.split('\n');
const rowsStart = lines.findIndex((line) => line.includes('_refln_observed_status')) + 1;
const twentyRows = lines.slice(0, rowsStart + 20).join('\n') + '\n';

// Waits for the run that `start` sets off to end.
async function ran(page, start) {
  const before = await page.evaluate(() => Number(document.body.dataset.runs || 0));
  await start();
  await page.waitForFunction((n) => Number(document.body.dataset.runs || 0) > n,
                             { timeout: 120000 }, before);
}

// Drops files ([name, text as latin1]) on the page together, as a user would.
async function dropFiles(page, files) {
  await ran(page, () => page.evaluate((files) => {
    const transfer = new DataTransfer();
    for (const [fileName, text] of files) {
      transfer.items.add(new File([Uint8Array.from(text, (c) => c.charCodeAt(0))], fileName));
    }
    const drop = document.getElementById('drop');
    drop.dispatchEvent(new DragEvent('drop', { dataTransfer: transfer, bubbles: true }));
  }, files));
}

// Sets a control (a number, or a select's option) and waits for the run it starts.
async function set(page, id, value) {
  await ran(page, () => page.$eval('#' + id, (input, value) => {
    input.value = value;
    input.dispatchEvent(new Event('change'));
  }, value));
}

const text = (page, selector) => page.$eval(selector, (e) => e.textContent);
const hidden = (page, selector) => page.$eval(selector, (e) => e.classList.contains('hidden'));
const outputsOf = (page) => page.evaluate(() => window.velsaOutputs);
const links = (page) => page.$$eval('#downloads a', (all) => all.map((a) => a.download));
const status = (page) => page.$eval('#status', (e) => e.className + ': ' + e.textContent);

for (const where of [url, 'file://' + join(site, 'index.html')]) {
  const page = await browser.newPage();
  await page.setViewport({ width: 1280, height: 1400 });
  const errors = [];
  page.on('pageerror', (error) => errors.push(String(error)));
  await page.goto(where);

  // The example with the settings untouched: what the native program gives with --hklf5.
  await dropFiles(page, [[name, content]]);
  const verdict = await text(page, '#verdict');
  check(`${where}: verdict`, verdict === 'Verdict: ' + json.verdict, verdict);
  const handover = await text(page, '#twin-lines');
  check(`${where}: hand-over`, handover.includes(json.twin_model.basf) &&
        handover.includes(`HKLF 5 required: download ${stem}-twin.hkl below`) &&
        !handover.includes('null'), handover);
  const note = await text(page, '#hklf5-note');
  check(`${where}: HKLF 5 note`, note.startsWith(`${stem}-twin.hkl: `) &&
        note.includes(json.twin_model.basf), note);
  let outputs = await outputsOf(page);
  const expected = ['velsa.lst', 'velsa.json', 'velsa.svg', `${stem}-twin.hkl`, `${stem}-twin.cif`];
  for (const file of expected) {
    check(`${where}: download ${file}`, outputs[file] === native(file),
          `(${(outputs[file] || '').length} bytes, native ${native(file).length})`);
  }
  check(`${where}: summary`, outputs.summary === native(`${stem}.txt`), outputs.summary);
  const shownLinks = await links(page);
  check(`${where}: download links`, expected.every((file) => shownLinks.includes(file)),
        shownLinks.join(' '));
  check(`${where}: no warning`, await hidden(page, '#warnings'));
  // A reflection list holds no instructions: none offered, and the page says why.
  const exampleMissing = await text(page, '#missing');
  check(`${where}: why the example has no instructions`,
        !(await hidden(page, '#missing')) && !shownLinks.some((file) => file.endsWith('.ins')) &&
        exampleMissing.startsWith('No instructions: the model was not read from the ' +
                                  "refinement's instructions"), exampleMissing);
  if (where === url) {
    check(`${where}: the run went to the worker`, await page.evaluate(() => window.velsaWorker === true));
    if (screenshot) await page.screenshot({ path: screenshot, fullPage: false });
  }

  // A setting: 120 degrees runs the file again, as --angle 120 does.
  await set(page, 'angle', '120');
  outputs = await outputsOf(page);
  check(`${where}: --angle 120`, outputs['velsa.json'] === native('velsa120.json'),
        (outputs['velsa.json'] || '').slice(0, 200));
  // A bad value: the message names the control, not the option.
  await set(page, 'angle', '400');
  const refusedAngle = await status(page);
  check(`${where}: the angle's message`, refusedAngle.startsWith(
    'error: VELSA stopped (status 2): the angle needs an angle above 0') &&
    !refusedAngle.includes('--') && !refusedAngle.includes('velsa --help'), refusedAngle);
  await page.$eval('#angle', (input) => { input.value = ''; });

  // The merohedral example: its law maps every node onto a node, so the page shows a TWIN line.
  await dropFiles(page, [['merohedral.fcf', native('merohedral.fcf')]]);
  check(`${where}: merohedral verdict`,
        (await text(page, '#verdict')) === 'Verdict: ' + merohedralJson.verdict);
  const merohedralLines = await text(page, '#twin-lines');
  check(`${where}: TWIN and BASF lines`, merohedralLines.includes(merohedralJson.twin_model.twin) &&
        merohedralLines.includes(merohedralJson.twin_model.basf), merohedralLines);

  // A model dropped with its .hkl: the command line's JSON; for a twinned one, the command
  // line's HKLF 5 file, named apart from the .hkl given.
  await dropFiles(page, [['twin4.res', native('twin4.res')], ['twin4.hkl', native('twin4.hkl')]]);
  check(`${where}: the pair's JSON`, (await outputsOf(page))['velsa.json'] === native('twin4.json'),
        await status(page));
  check(`${where}: no HKLF 5 file, CIF items or instructions without a twin model`,
        !(await links(page)).some((file) => /\.(hkl|cif|ins)$/.test(file)),
        (await links(page)).join(' '));
  const untwinned = await text(page, '#missing');
  check(`${where}: why the untwinned pair has neither`,
        untwinned.includes('No twin CIF: the twin model has no law (verdict: ') &&
        untwinned.includes('No instructions: the twin model has no law (verdict: ') &&
        !untwinned.includes('--'), untwinned);
  await dropFiles(page, [['ed_twin.ins', native('ed_twin.ins')], ['ed_twin.hkl', native('ed_twin.hkl')]]);
  outputs = await outputsOf(page);
  const edJson = JSON.parse(native('ed_twin.json'));
  check(`${where}: the twinned pair's hand-over`,
        (await text(page, '#twin-lines')).includes(edJson.twin_model.twin), await status(page));
  check(`${where}: the twinned pair's HKLF 5 file`,
        outputs['ed_twin-twin.hkl'] === native('ed_twin-twin.hkl') &&
        (await links(page)).includes('ed_twin-twin.hkl'), Object.keys(outputs).join(' '));
  for (const file of ['ed_twin-twin.ins', 'ed_twin-twin.cif']) {
    check(`${where}: the twinned pair's ${file}`, outputs[file] === native(file) &&
          (await links(page)).includes(file), (outputs[file] || '').slice(0, 300));
  }
  check(`${where}: nothing missing for the twinned pair`, await hidden(page, '#missing'),
        await text(page, '#missing'));
  const pairWarning = await text(page, '#warnings');
  check(`${where}: the twinned pair's warning`, pairWarning.includes('electron') &&
        !pairWarning.includes('measured data'), pairWarning);

  // An MTZ file, after the angle was set: the search's settings are disabled and not passed;
  // the answer is the command line's.
  await set(page, 'angle', '120');
  await dropFiles(page, [['twin.mtz', native('twin.mtz')]]);
  outputs = await outputsOf(page);
  check(`${where}: the MTZ file's JSON`, outputs['velsa.json'] === native('mtz.json'),
        await status(page));
  const disabled = await page.evaluate(() => ['angle', 'inversion', 'limit', 'law', 'obliquity']
    .map((id) => document.getElementById(id).disabled));
  check(`${where}: the search's settings disabled`, disabled.join() === 'true,true,true,true,false',
        disabled.join());
  check(`${where}: no listing for data alone`, !(await links(page)).includes('velsa.lst'));
  check(`${where}: why data alone have no CIF items`,
        (await text(page, '#missing')).startsWith('No twin CIF and no instructions: measured data'),
        await text(page, '#missing'));
  await page.$eval('#angle', (input) => { input.value = ''; });

  // A CIF of two structures: the first is analysed and the other said, the page offers its
  // blocks, and the one chosen runs as --block.
  await dropFiles(page, [['two.cif', native('two.cif')]]);
  const twoBlocks = await text(page, '#warnings');
  check(`${where}: the first of two blocks, the other said`,
        twoBlocks.includes('data block twin4 is analysed, the first') &&
        twoBlocks.includes('the data block') && !twoBlocks.includes('--block'), twoBlocks);
  const blocks = await page.$$eval('#block option', (all) => all.map((o) => o.value));
  check(`${where}: the block selector`, !(await hidden(page, '#block-choice')) &&
        blocks.join() === ',twin4,twin4_again', blocks.join());
  await set(page, 'block', 'twin4_again');
  check(`${where}: the block chosen`, (await outputsOf(page))['velsa.json'] === native('two.json'),
        await status(page));

  // A warning: twenty rows fill twenty of the thirty test slots.
  await dropFiles(page, [['twenty.fcf', twentyRows]]);
  const warning = await page.$eval('#warnings', (e) => (e.classList.contains('hidden') ? '' : e.textContent));
  check(`${where}: warning shown`, warning.includes('only 20 of the 30 test slots are filled'), warning);
  check(`${where}: the run with a warning ends`,
        await page.evaluate(() => document.body.dataset.state === 'done'));
  check(`${where}: no block selector for one list`, await hidden(page, '#block-choice'));

  // A refused file: the message, no result.
  await dropFiles(page, [['notes.fcf', 'these are my notes\n']]);
  const refused = await status(page);
  check(`${where}: refused file`, refused.startsWith('error: VELSA stopped (status 1)') &&
        refused.includes('no unit cell found'), refused);
  check(`${where}: no result for a refused file`, await hidden(page, '#result'));

  check(`${where}: no page errors`, errors.length === 0, errors.join('; '));
  await page.close();
}

await browser.close();
server.close();
// Every check ran: one that a branch left out would otherwise go unseen. On each of the two
// pages: the example's verdict, hand-over, note, five downloads, summary, links, no warning and
// why no instructions; 120 degrees and the angle's message; the merohedral verdict and lines;
// the pair's JSON, no files of a twin and why; the twinned pair's hand-over, HKLF 5 file,
// instructions, CIF items, nothing missing and warning; the MTZ file's JSON, disabled settings,
// no listing and why no CIF items; the first of two blocks, the
// selector and the block chosen; the warning, the end of its run and no selector; the refused
// file and no result; no page errors. On the served page, the worker.
const planned = 2 * (3 + 5 + 4 + 2 + 2 + 9 + 4 + 3 + 3 + 2 + 1) + 1;
check('every check ran', passed + failed === planned, `${passed + failed} of ${planned}`);
console.log(`browser test: ${passed} passed, ${failed} failed, of ${planned + 1} checks`);
process.exit(failed === 0 && passed === planned + 1 ? 0 : 1);
