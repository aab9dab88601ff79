// Runs VELSA beside the page, so that a large file never freezes it: one run a message.
'use strict';
importScripts('velsa.js', 'run.js');

self.onmessage = async (event) => {
  const { id, args, read, files } = event.data;
  try {
    self.postMessage({ id, result: await runVelsa(args, read, files) });
  } catch (error) {
    self.postMessage({ id, error: String(error) });
  }
};
