// One run of VELSA, compiled to WebAssembly (velsa.js, whose entry is cli/web_main.cpp), in a
// fresh instance: the files dropped, each { name, bytes }, written into its file system, then
// the arguments; the standard output and error, the exit status and the text of each file
// asked for (null when the run did not write it). Loaded by the worker, and by the page itself
// where a worker cannot start (a page opened from disk in some browsers).
'use strict';

async function runVelsa(args, read, files = []) {
  let out = '', err = '';
  const velsa = await createVelsa({
    print: (line) => { out += line + '\n'; },
    printErr: (line) => { err += line + '\n'; },
  });
  for (const file of files) velsa.FS.writeFile(file.name, file.bytes);
  let status;
  try {
    status = velsa.callMain(args);
  } catch (thrown) {  // an exit() that unwinds
    status = thrown && typeof thrown.status === 'number' ? thrown.status : 1;
  }
  const texts = {};
  for (const path of read) {
    try { texts[path] = velsa.FS.readFile(path, { encoding: 'utf8' }); } catch (e) { texts[path] = null; }
  }
  return { status, out, err, files: texts };
}
