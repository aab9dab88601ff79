// One run of VELSA, compiled to WebAssembly, in a fresh instance: the file given as bytes (and
// the files dropped with it, such as the .hkl beside an .ins, each { name, bytes }), the
// arguments of the command line; the standard output and error, the exit status and the text
// of each file asked for (null when the run did not write it). Loaded by the worker, and by
// the page itself where a worker cannot start (a page opened from disk in some browsers).
'use strict';

async function runVelsa(name, bytes, args, read, beside = []) {
  let out = '', err = '';
  const velsa = await createVelsa({
    print: (line) => { out += line + '\n'; },
    printErr: (line) => { err += line + '\n'; },
  });
  velsa.FS.writeFile(name, bytes);
  for (const file of beside) velsa.FS.writeFile(file.name, file.bytes);
  let status;
  try {
    status = velsa.callMain([name, ...args]);
  } catch (thrown) {  // an exit() that unwinds
    status = thrown && typeof thrown.status === 'number' ? thrown.status : 1;
  }
  const files = {};
  for (const path of read) {
    try { files[path] = velsa.FS.readFile(path, { encoding: 'utf8' }); } catch (e) { files[path] = null; }
  }
  return { status, out, err, files };
}
