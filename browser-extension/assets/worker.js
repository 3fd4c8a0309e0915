// The extension's background: reads Kinetta's status endpoint and keeps the
// blocking rules and the tabs in line with it.
//
// When it reads: whenever the worker starts (browser start, install, a wake
// by the alarm), every 30 seconds on the alarm (the shortest period browsers
// allow, and the promised delay for a tab already open when the lock comes),
// and whenever a tab goes to a web address, so that a site opened after a
// lock meets fresh rules. An idle browser costs one loopback request every
// 30 seconds. Reads never overlap: a request during one is served by one
// more read right after it.

import { installRules, moveBlockedTabs, reloadTab } from './browser/blocking.js';
import { readStatus } from './browser/endpoint.js';
import { hostOf, isBlockedUrl } from './logic/rules.js';
import { blockingOf } from './logic/status.js';

const api = globalThis.browser ?? globalThis.chrome;

const ALARM = 'read-status';
const PERIOD_MINUTES = 0.5;

/** The sites the installed rules block; null until read from the browser. */
let applied = null;
let reading = null;
let again = false;

async function appliedSites() {
  if (applied === null) {
    try {
      const rules = await api.declarativeNetRequest.getDynamicRules();
      applied = rules.flatMap((rule) => rule.condition.requestDomains ?? []);
    } catch {
      applied = [];
    }
  }
  return applied;
}

async function readOnce() {
  const { locked, sites } = blockingOf(await readStatus());
  await installRules(api, sites);
  applied = sites;
  if (locked) await moveBlockedTabs(api, sites);
}

/** Reads the endpoint and applies what it says; resolves once the rules follow the latest read. */
function refresh() {
  if (reading) {
    again = true;
    return reading;
  }
  reading = (async () => {
    try {
      do {
        again = false;
        await readOnce();
      } while (again);
    } finally {
      reading = null;
    }
  })();
  return reading;
}

/**
 * A tab went to a web address. A lock the last read missed shows up in this
 * read (and the sweep after it moves the tab); a page that the rules blocked
 * although the gate has opened since is loaded again.
 */
async function tabNavigated(tabId, url) {
  const blockedBefore = isBlockedUrl(url, await appliedSites());
  await refresh();
  if (blockedBefore && !isBlockedUrl(url, applied)) await reloadTab(api, tabId);
}

api.tabs.onUpdated.addListener((tabId, change, tab) => {
  const url = change.url ?? (change.status === 'loading' ? tab.url : undefined);
  if (url && hostOf(url) !== null) void tabNavigated(tabId, url);
});
api.alarms.onAlarm.addListener((alarm) => {
  if (alarm.name === ALARM) void refresh();
});
// Both wake the worker, whose start reads the endpoint below.
api.runtime.onStartup.addListener(() => {});
api.runtime.onInstalled.addListener(() => {});

(async () => {
  try {
    if (!(await api.alarms.get(ALARM))) await api.alarms.create(ALARM, { periodInMinutes: PERIOD_MINUTES });
  } catch {
    // Without the alarm, tab changes still read the endpoint.
  }
})();
void refresh();
