// Reading the endpoint: every answer that is not a valid document, however it
// goes wrong, reads as no document, and nothing throws.

import { describe, test } from 'node:test';
import assert from 'node:assert/strict';

import { readStatus, STATUS_URL } from '../../browser-extension/assets/browser/endpoint.js';

const DOCUMENT =
  '{"blockedSites":["news.example"],"cycle":"2026-12-14","cycleReps":0,"exerciseReps":{},' +
  '"exercises":[{"exercise":"pushups","target":10}],"locked":true,"repsToday":0,' +
  '"siteStatus":"x","targetReps":10,"unlockMode":"any","version":"0.4.0"}';

/** A fetch that answers with `makeResponse(signal)`, remembering what it was asked. */
function fakeFetch(makeResponse) {
  const calls = [];
  const fetch = async (url, options) => {
    calls.push([url, options]);
    return makeResponse(options.signal);
  };
  return { fetch, calls };
}

/** A body that sends `first` and then nothing more until aborted. */
function endlessBody(first, signal) {
  return new ReadableStream({
    start(controller) {
      controller.enqueue(new TextEncoder().encode(first));
      signal.addEventListener('abort', () => controller.error(signal.reason));
    },
  });
}

describe('reading the endpoint', () => {
  test('a valid document is read from the status address, uncached and without credentials', async () => {
    const { fetch, calls } = fakeFetch(() => new Response(DOCUMENT, { status: 200 }));
    assert.deepEqual(await readStatus({ fetch }), JSON.parse(DOCUMENT));
    assert.equal(calls[0][0], STATUS_URL);
    assert.equal(STATUS_URL, 'http://127.0.0.1:17843/status');
    assert.equal(calls[0][1].cache, 'no-store');
    assert.equal(calls[0][1].credentials, 'omit');
  });

  const cases = [
    ['nobody listening', () => Promise.reject(new TypeError('Failed to fetch'))],
    ['an error status with a document', () => new Response(DOCUMENT, { status: 500 })],
    ['a 404', () => new Response('{"error":"not found"}', { status: 404 })],
    ['not JSON', () => new Response('hello', { status: 200 })],
    ['an empty body', () => new Response('', { status: 200 })],
    ['not UTF-8', () => new Response(new Uint8Array([0x7b, 0xff, 0x7d]), { status: 200 })],
    ['a body far too large', () => new Response(`${DOCUMENT}${' '.repeat(70 * 1024)}`, { status: 200 })],
    ['an answer that never comes', (signal) => new Promise((_, reject) => signal.addEventListener('abort', () => reject(signal.reason)))],
    ['an answer that never ends', (signal) => new Response(endlessBody(DOCUMENT.slice(0, 20), signal), { status: 200 })],
  ];
  for (const [name, answer] of cases) {
    test(`${name}: no document`, async () => {
      const { fetch } = fakeFetch(answer);
      assert.equal(await readStatus({ fetch, timeoutMs: 50 }), null);
    });
  }
});
