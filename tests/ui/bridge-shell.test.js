// The bridge as the desktop shell drives it: the shell flag is set before the
// module loads, commands go to the WebKit message handler and events arrive
// through the dispatch function the page installs.
import { test, before } from 'node:test';
import assert from 'node:assert/strict';

const sent = [];
let bridge;

before(async () => {
  globalThis.__KINETTA_SHELL__ = { version: '0.4.0' };
  globalThis.webkit = {
    messageHandlers: {
      kinetta: {
        postMessage(message) {
          sent.push(message);
          if (message.command === 'lock_now') {
            return Promise.reject(new Error('Could not write gate-state.json: disk full (os error 28)'));
          }
          if (message.command === 'camera_state') return Promise.resolve(null);
          return Promise.resolve({ gate: { locked: true } });
        },
      },
    },
  };
  bridge = await import('../../ui/assets/shell/bridge.js');
});

test('the shell flag switches the page out of preview mode', () => {
  assert.equal(bridge.inShell, true);
  assert.equal(bridge.syntheticMode, false);
});

test('commands are posted with their name and arguments and resolve with the result', async () => {
  sent.length = 0;
  assert.deepEqual(await bridge.invokeCommand('get_snapshot'), { gate: { locked: true } });
  assert.equal(await bridge.invokeCommand('camera_state', { mode: 'off' }), null);
  assert.deepEqual(sent, [
    { command: 'get_snapshot', args: {} },
    { command: 'camera_state', args: { mode: 'off' } },
  ]);
});

test('a refusal rejects with the core message as a plain string', async () => {
  await assert.rejects(bridge.invokeCommand('lock_now'), (error) => {
    assert.equal(error, 'Could not write gate-state.json: disk full (os error 28)');
    return true;
  });
});

test('events reach every handler of their name, in order, until unsubscribed', () => {
  const seen = [];
  const stopFirst = bridge.listenEvent('navigate', (view) => seen.push(`a:${view}`));
  bridge.listenEvent('navigate', (view) => seen.push(`b:${view}`));
  bridge.listenEvent('gate-error', (message) => seen.push(`error:${message}`));
  globalThis.__kinettaDispatch('navigate', 'settings');
  globalThis.__kinettaDispatch('gate-error', 'Could not restore hosts: denied');
  stopFirst();
  globalThis.__kinettaDispatch('navigate', 'posture');
  globalThis.__kinettaDispatch('camera-stop', null);
  assert.deepEqual(seen, [
    'a:settings',
    'b:settings',
    'error:Could not restore hosts: denied',
    'b:posture',
  ]);
});
