// The page in a real browser: headless Chromium loads it, from a server on 127.0.0.1 and from
// disk, a reflection file is dropped on it, and the verdict, the TWIN/BASF lines and every
// download must be what the native program gives, byte for byte.
//   node browser_test.mjs SITE_DIR REFLECTION_FILE NATIVE_DIR SCREENSHOT
// NATIVE_DIR holds the native program's velsa.lst, velsa.json, velsa.svg and STEM.hkl.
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

for (const where of [url, 'file://' + join(site, 'index.html')]) {
  const page = await browser.newPage();
  await page.setViewport({ width: 1280, height: 1400 });
  const errors = [];
  page.on('pageerror', (error) => errors.push(String(error)));
  await page.goto(where);
  // Drop the file on the page, as a user would.
  await page.evaluate((fileName, text) => {
    const bytes = Uint8Array.from(text, (c) => c.charCodeAt(0));
    const transfer = new DataTransfer();
    transfer.items.add(new File([bytes], fileName));
    const drop = document.getElementById('drop');
    drop.dispatchEvent(new DragEvent('drop', { dataTransfer: transfer, bubbles: true }));
  }, name, content);
  await page.waitForSelector('body[data-done="yes"]', { timeout: 120000 });
  const verdict = await page.$eval('#verdict', (e) => e.textContent);
  const json = JSON.parse(readFileSync(join(nativeDir, 'velsa.json'), 'utf8'));
  check(`${where}: verdict`, verdict === 'Verdict: ' + json.verdict, verdict);
  if (json.twin_model) {
    const lines = await page.$eval('#twin-lines', (e) => e.textContent);
    check(`${where}: BASF line`, lines.includes(json.twin_model.basf), lines);
    if (json.twin_model.twin) check(`${where}: TWIN line`, lines.includes(json.twin_model.twin), lines);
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
  check(`${where}: no page errors`, errors.length === 0, errors.join('; '));
  if (where === url && screenshot) await page.screenshot({ path: screenshot, fullPage: false });
  await page.close();
}

await browser.close();
server.close();
console.log(`browser test: ${passed} passed, ${failed} failed`);
process.exit(failed === 0 ? 0 : 1);
