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

import { installRules, moveBlockedTabs, openInTab, showLockedPage } from './browser/blocking.js';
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
 * A tab starts going to a web address. The read shows a lock the last one
 * missed; a blocked address then gets the locked page (a browser may leave
 * the tab where it was when a rule stops its navigation), and an address
 * that the rules stopped although the gate has opened since is asked for
 * again.
 */
async function tabNavigating(tabId, url) {
  const blockedBefore = isBlockedUrl(url, await appliedSites());
  await refresh();
  if (isBlockedUrl(url, applied)) showLockedPage(api, tabId, url);
  else if (blockedBefore) openInTab(api, tabId, url);
}

api.webNavigation.onBeforeNavigate.addListener(({ tabId, frameId, url }) => {
  if (frameId === 0 && tabId >= 0 && hostOf(url) !== null) void tabNavigating(tabId, url);
});
// A page can change its address without a navigation; the read's sweep
// moves its tab when the new address is blocked.
api.tabs.onUpdated.addListener((tabId, change) => {
  if (change.url && hostOf(change.url) !== null) void refresh();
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
