// Blocking rules from the program's site list. Each name is blocked with
// every subdomain of it, so "news.example" covers www.news.example and
// m.news.example; "www.news.example" covers its own subdomains but not
// news.example, as in the hosts file. Only top-level pages and frames are
// blocked: the browser's own requests and other resources go through.

/** The one rule id the extension uses; a list of sites is one rule. */
export const RULE_ID = 1;

export const RESOURCE_TYPES = Object.freeze(['main_frame', 'sub_frame']);

/** The names to block, lower case, each once, sorted. */
export function blockedDomains(sites) {
  return [...new Set(sites.map((site) => site.toLowerCase()))].sort();
}

/** The declarativeNetRequest rules for `sites`; none for an empty list. */
export function blockRules(sites) {
  const domains = blockedDomains(sites);
  if (domains.length === 0) return [];
  return [
    {
      id: RULE_ID,
      priority: 1,
      action: { type: 'block' },
      condition: { requestDomains: domains, resourceTypes: [...RESOURCE_TYPES] },
    },
  ];
}

/** Whether two rule lists block the same thing (the browser may add defaults to what it returns). */
export function sameRules(installed, wanted) {
  const key = (rules) =>
    JSON.stringify(
      rules.map((rule) => [rule.id, rule.action.type, [...(rule.condition.requestDomains || [])].sort(), [...(rule.condition.resourceTypes || [])].sort()]),
    );
  return key(installed) === key(wanted);
}

/** The host of a web address, lower case without a final dot, or null for anything but http and https. */
export function hostOf(url) {
  let parsed;
  try {
    parsed = new URL(url);
  } catch {
    return null;
  }
  if (parsed.protocol !== 'http:' && parsed.protocol !== 'https:') return null;
  return parsed.hostname.toLowerCase().replace(/\.$/, '');
}

/** Whether the rules for `sites` block `host`: the name itself or a subdomain of it. */
export function isBlockedHost(host, sites) {
  if (!host) return false;
  return blockedDomains(sites).some((domain) => host === domain || host.endsWith(`.${domain}`));
}

/** Whether a page at `url` is blocked by the rules for `sites`. */
export function isBlockedUrl(url, sites) {
  return isBlockedHost(hostOf(url), sites);
}
