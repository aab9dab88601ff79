// Runs VELSA beside the page, so that a large file never freezes it: one run a message.
'use strict';
importScripts('velsa.js', 'run.js');

self.onmessage = async (event) => {
  const { id, name, bytes, args, read, beside } = event.data;
  try {
    self.postMessage({ id, result: await runVelsa(name, bytes, args, read, beside) });
  } catch (error) {
    self.postMessage({ id, error: String(error) });
  }
};
