// The bridge as the Windows shell drives it: the shell flag is set before the
// module loads, commands leave as web messages naming their request and are
// settled by the answer naming it back, in whatever order the answers come,
// and events arrive as web messages too.
import { test, before } from 'node:test';
import assert from 'node:assert/strict';

const sent = [];
const listeners = [];
let bridge;

// A stand-in for chrome.webview: remembers what the page posts and hands the
// page messages as WebView2 does, with the parsed JSON as `data`.
function deliver(data) {
  for (const listener of listeners) listener({ data });
}

before(async () => {
  globalThis.__KINETTA_SHELL__ = { version: '0.4.0' };
  globalThis.chrome = {
    webview: {
      postMessage(message) {
        sent.push(structuredClone(message));
      },
      addEventListener(type, listener) {
        assert.equal(type, 'message');
        listeners.push(listener);
      },
    },
  };
  bridge = await import('../../ui/assets/shell/bridge.js');
});

test('the shell flag switches the page out of preview mode and the bridge listens once', () => {
  assert.equal(bridge.inShell, true);
  assert.equal(bridge.syntheticMode, false);
  assert.equal(listeners.length, 1);
});

test('each command names its request and the answer naming it settles that command only', async () => {
  sent.length = 0;
  const snapshot = bridge.invokeCommand('get_snapshot');
  const camera = bridge.invokeCommand('camera_state', { mode: 'off' });
  assert.equal(sent.length, 2);
  const [first, second] = sent;
  assert.deepEqual({ command: first.command, args: first.args }, { command: 'get_snapshot', args: {} });
  assert.deepEqual({ command: second.command, args: second.args }, { command: 'camera_state', args: { mode: 'off' } });
  assert.ok(Number.isInteger(first.id) && Number.isInteger(second.id) && first.id !== second.id);

  // Answers may come in any order; an answer to nobody is ignored.
  deliver({ id: second.id, ok: true, value: null });
  deliver({ id: 987654, ok: true, value: 'stray' });
  deliver({ id: first.id, ok: true, value: { gate: { locked: true } } });
  assert.equal(await camera, null);
  assert.deepEqual(await snapshot, { gate: { locked: true } });
});

test('a refusal rejects with the core message as a plain string', async () => {
  sent.length = 0;
  const locking = bridge.invokeCommand('lock_now');
  deliver({ id: sent[0].id, ok: false, error: 'Could not write gate-state.json: disk full (os error 28)' });
  await assert.rejects(locking, (error) => {
    assert.equal(error, 'Could not write gate-state.json: disk full (os error 28)');
    return true;
  });
});

test('a port that refuses the message rejects the command with its reason', async () => {
  const post = globalThis.chrome.webview.postMessage;
  globalThis.chrome.webview.postMessage = () => {
    throw new Error('The web view is closing');
  };
  try {
    await assert.rejects(bridge.invokeCommand('get_snapshot'), (error) => {
      assert.equal(error, 'The web view is closing');
      return true;
    });
  } finally {
    globalThis.chrome.webview.postMessage = post;
  }
});

test('events reach every handler of their name, in order, until unsubscribed', () => {
  const seen = [];
  const stopFirst = bridge.listenEvent('navigate', (view) => seen.push(`a:${view}`));
  bridge.listenEvent('navigate', (view) => seen.push(`b:${view}`));
  bridge.listenEvent('camera-stop', (payload) => seen.push(`stop:${payload}`));
  deliver({ event: 'navigate', payload: 'settings' });
  deliver({ event: 'camera-stop', payload: null });
  stopFirst();
  deliver({ event: 'navigate', payload: 'posture' });
  deliver({ event: 'gate-state', payload: {} });
  assert.deepEqual(seen, ['a:settings', 'b:settings', 'stop:null', 'b:posture']);
});
