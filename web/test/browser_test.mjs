// The page in a real browser: headless Chromium loads it, from a server on 127.0.0.1 and from
// disk, a reflection file is dropped on it, and the verdict, the TWIN/BASF lines, the HKLF 5
// note and every download must be what the native program gives, byte for byte; then a
// setting (the angle) runs the file again as the command line would, a file of twenty rows
// shows its warning, and a file that is no reflection list is refused with its message.
//   node browser_test.mjs SITE_DIR REFLECTION_FILE NATIVE_DIR SCREENSHOT
// NATIVE_DIR holds the native program's velsa.lst, velsa.json, velsa.svg and STEM.hkl, and
// velsa120.json of the same file at --angle 120.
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

const browser = await puppeteer.launch({
  executablePath: process.env.CHROMIUM || '/usr/bin/chromium',
  headless: true,
  args: ['--no-sandbox', '--disable-gpu', '--allow-file-access-from-files'],
});
const name = basename(reflectionFile);
const stem = name.replace(/\.[^.]*$/, '');
const content = readFileSync(reflectionFile, 'latin1');
const json = JSON.parse(readFileSync(join(nativeDir, 'velsa.json'), 'utf8'));
const json120 = readFileSync(join(nativeDir, 'velsa120.json'), 'utf8');
const merohedral = readFileSync(join(nativeDir, 'merohedral.fcf'), 'latin1');
const merohedralJson = JSON.parse(readFileSync(join(nativeDir, 'merohedral.json'), 'utf8'));

// The example cut after its twentieth row: it runs, with a warning.
const lines = content.split('\n');
const rowsStart = lines.findIndex((line) => line.includes('_refln_observed_status')) + 1;
const twentyRows = lines.slice(0, rowsStart + 20).join('\n') + '\n';

// Drops a file on the page as a user would, and waits for the run it starts to end.
async function dropFile(page, fileName, text) {
  const before = await page.evaluate(() => Number(document.body.dataset.runs || 0));
  await page.evaluate((fileName, text) => {
    const bytes = Uint8Array.from(text, (c) => c.charCodeAt(0));
    const transfer = new DataTransfer();
    transfer.items.add(new File([bytes], fileName));
    const drop = document.getElementById('drop');
    drop.dispatchEvent(new DragEvent('drop', { dataTransfer: transfer, bubbles: true }));
  }, fileName, text);
  await page.waitForFunction((n) => Number(document.body.dataset.runs || 0) > n,
                             { timeout: 120000 }, before);
}

for (const where of [url, 'file://' + join(site, 'index.html')]) {
  const page = await browser.newPage();
  await page.setViewport({ width: 1280, height: 1400 });
  const errors = [];
  page.on('pageerror', (error) => errors.push(String(error)));
  await page.goto(where);

  // The example with the default settings: what the native program gives.
  await dropFile(page, name, content);
  const verdict = await page.$eval('#verdict', (e) => e.textContent);
  check(`${where}: verdict`, verdict === 'Verdict: ' + json.verdict, verdict);
  if (json.twin_model) {
    const lines = await page.$eval('#twin-lines', (e) => e.textContent);
    check(`${where}: BASF line`, lines.includes(json.twin_model.basf), lines);
    if (json.twin_model.twin) check(`${where}: TWIN line`, lines.includes(json.twin_model.twin), lines);
    const note = await page.$eval('#hklf5-note', (e) => e.textContent);
    check(`${where}: HKLF 5 note`, note.startsWith('HKLF 5 file ') && note.includes('BASF'), note);
  }
  const outputs = await page.evaluate(() => window.velsaOutputs);
  const expected = ['velsa.lst', 'velsa.json', 'velsa.svg'];
  if (json.twin_model) expected.push(stem + '.hkl');
  for (const file of expected) {
    const native = readFileSync(join(nativeDir, file), 'utf8');
    check(`${where}: download ${file}`, outputs[file] === native,
          `(${(outputs[file] || '').length} bytes, native ${native.length})`);
  }
  const links = await page.$$eval('#downloads a', (all) => all.map((a) => a.download));
  check(`${where}: download links`, expected.every((file) => links.includes(file)), links.join(' '));
  check(`${where}: no warning`, await page.$eval('#warnings', (e) => e.classList.contains('hidden')));
  if (where === url) {
    check(`${where}: the run went to the worker`, await page.evaluate(() => window.velsaWorker === true));
    if (screenshot) await page.screenshot({ path: screenshot, fullPage: false });
  }

  // A setting: 120 degrees runs the file again, as --angle 120 does.
  const before = await page.evaluate(() => Number(document.body.dataset.runs || 0));
  await page.$eval('#angle', (input) => {
    input.value = '120';
    input.dispatchEvent(new Event('change'));
  });
  await page.waitForFunction((n) => Number(document.body.dataset.runs || 0) > n,
                             { timeout: 120000 }, before);
  const json120page = await page.evaluate(() => window.velsaOutputs['velsa.json']);
  check(`${where}: --angle 120`, json120page === json120, (json120page || '').slice(0, 200));
  await page.$eval('#angle', (input) => { input.value = '180'; });

  // The merohedral example: its law maps every node onto a node, so the page shows a TWIN line.
  await dropFile(page, 'merohedral.fcf', merohedral);
  const merohedralVerdict = await page.$eval('#verdict', (e) => e.textContent);
  check(`${where}: merohedral verdict`, merohedralVerdict === 'Verdict: ' + merohedralJson.verdict,
        merohedralVerdict);
  const merohedralLines = await page.$eval('#twin-lines', (e) => e.textContent);
  check(`${where}: TWIN line`, typeof merohedralJson.twin_model.twin === 'string' &&
        merohedralLines.includes(merohedralJson.twin_model.twin), merohedralLines);
  check(`${where}: merohedral BASF line`, merohedralLines.includes(merohedralJson.twin_model.basf),
        merohedralLines);

  // A warning: twenty rows fill twenty of the thirty test slots.
  await dropFile(page, 'twenty.fcf', twentyRows);
  const warning = await page.$eval('#warnings', (e) => (e.classList.contains('hidden') ? '' : e.textContent));
  check(`${where}: warning shown`, warning.includes('only 20 of the 30 test slots are filled'), warning);
  check(`${where}: the run with a warning ends`,
        await page.evaluate(() => document.body.dataset.state === 'done'));

  // A refused file: the message, no result.
  await dropFile(page, 'notes.fcf', 'these are my notes\n');
  const status = await page.$eval('#status', (e) => e.className + ': ' + e.textContent);
  check(`${where}: refused file`, status.startsWith('error: VELSA stopped (status 1)') &&
        status.includes('no unit cell found'), status);
  check(`${where}: no result for a refused file`,
        await page.$eval('#result', (e) => e.classList.contains('hidden')));

  check(`${where}: no page errors`, errors.length === 0, errors.join('; '));
  await page.close();
}

await browser.close();
server.close();
// Every check ran: one that a branch left out would otherwise go unseen. On each of the two
// pages: the verdict; the example's BASF line and HKLF 5 note (it needs HKLF 5: no TWIN line);
// its four downloads and their links; no warning; 120 degrees; the merohedral verdict, TWIN and
// BASF lines; the warning and the end of its run; the refused file and no result; no page
// errors. On the served page, the worker.
const planned = 2 * (1 + 2 + 4 + 1 + 1 + 1 + 3 + 2 + 2 + 1) + 1;
check('every check ran', passed + failed === planned, `${passed + failed} of ${planned}`);
console.log(`browser test: ${passed} passed, ${failed} failed, of ${planned + 1} checks`);
process.exit(failed === 0 && passed === planned + 1 ? 0 : 1);
