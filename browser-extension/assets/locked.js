// The locked page: which site is locked, how far the set has come, a link
// that opens Kinetta and, once the gate is open, the way back to the address
// that was blocked. It reads the endpoint while it is in view (every few
// seconds, as the set goes on) and not at all while hidden.

import { readStatus } from './browser/endpoint.js';
import { progressLine, repsTodayLine, unlockRule } from './logic/progress.js';
import { hostOf, isBlockedHost } from './logic/rules.js';
import { blockingOf } from './logic/status.js';

const REFRESH_MS = 5000;

const blockedUrl = new URLSearchParams(location.search).get('url') ?? '';
// Only a web address is offered as the way back.
const host = hostOf(blockedUrl);

const byId = (id) => document.getElementById(id);

function setText(id, text) {
  const element = byId(id);
  if (element.textContent !== text) element.textContent = text;
}

function render(status) {
  const stillLocked = host !== null && isBlockedHost(host, blockingOf(status).sites);
  setText('blocked-host', host ?? 'This site');
  setText('locked-state', stillLocked ? 'is locked' : 'is open again');
  setText('gate-status', stillLocked ? '● Gate locked' : '✓ Gate unlocked');
  byId('gate-status').classList.toggle('unlocked', !stillLocked);
  if (status === null) {
    setText('progress-line', 'Kinetta is not running, so nothing is blocked.');
    setText('unlock-rule', '');
    setText('reps-today', '');
  } else {
    setText('progress-line', progressLine(status));
    setText('unlock-rule', stillLocked ? unlockRule(status) : 'Your set is done for now.');
    setText('reps-today', repsTodayLine(status));
  }
  const back = byId('way-back');
  back.hidden = stillLocked || host === null;
  if (!back.hidden) {
    back.href = blockedUrl;
    setText('way-back', `Go back to ${host}`);
  }
  document.title = stillLocked ? `${host ?? 'Site'} is locked · Kinetta` : 'Open again · Kinetta';
}

let timer = null;
let busy = false;

async function update() {
  if (busy) return;
  busy = true;
  clearTimeout(timer);
  try {
    render(await readStatus());
  } finally {
    busy = false;
  }
  if (document.visibilityState === 'visible') timer = setTimeout(update, REFRESH_MS);
}

document.addEventListener('visibilitychange', () => {
  if (document.visibilityState === 'visible') void update();
  else clearTimeout(timer);
});
void update();
