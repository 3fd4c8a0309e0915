// Puts the blocking rules in place and moves tabs, through the browser's
// extension API (`api`: `browser` in Firefox, `chrome` in Chromium). Nothing
// here throws: a browser that refuses a call leaves things as they were, and
// a refused rule update takes every rule away rather than keep a stale one.

import { blockRules, isBlockedUrl, sameRules } from '../logic/rules.js';

export const LOCKED_PAGE = 'locked.html';

/** The locked page for a blocked address. */
export function lockedPageUrl(api, url) {
  return `${api.runtime.getURL(LOCKED_PAGE)}?url=${encodeURIComponent(url)}`;
}

/**
 * Makes the dynamic rules block `sites` (none for an empty list); they stay
 * across browser restarts, so a browser started on a locked day blocks from
 * its first page on, until the first read of the endpoint says otherwise.
 */
export async function installRules(api, sites) {
  const dnr = api.declarativeNetRequest;
  const wanted = blockRules(sites);
  try {
    const installed = await dnr.getDynamicRules();
    if (sameRules(installed, wanted)) return;
    await dnr.updateDynamicRules({ removeRuleIds: installed.map((rule) => rule.id), addRules: wanted });
  } catch {
    try {
      const installed = await dnr.getDynamicRules();
      await dnr.updateDynamicRules({ removeRuleIds: installed.map((rule) => rule.id) });
    } catch {
      // Nothing more to do: the next read tries again.
    }
  }
}

/**
 * Shows the locked page in a tab. Not waited for: a read is done once the
 * rules are in place, and a tab's navigation, however slow, holds up no
 * later read.
 */
export function showLockedPage(api, tabId, url) {
  Promise.resolve(api.tabs.update(tabId, { url: lockedPageUrl(api, url) })).catch(() => {
    // The tab went away meanwhile.
  });
}

/** Sends a tab to `url` (an address that a rule now gone had stopped). */
export function openInTab(api, tabId, url) {
  Promise.resolve(api.tabs.update(tabId, { url })).catch(() => {
    // The tab went away meanwhile.
  });
}

/** Moves every tab showing a blocked site to the locked page. */
export async function moveBlockedTabs(api, sites) {
  let tabs = [];
  try {
    tabs = await api.tabs.query({});
  } catch {
    return;
  }
  for (const tab of tabs) {
    if (tab.url && isBlockedUrl(tab.url, sites)) showLockedPage(api, tab.id, tab.url);
  }
}
