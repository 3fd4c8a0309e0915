// The page's copy of the block lists the core offers on a first run. The
// settings screen builds its checkbox rows from them, in this order, and the
// browser preview starts with them.

export const DEFAULT_AI_APPS = Object.freeze(['ChatGPT', 'Claude', 'Cursor', 'Codex']);
export const DEFAULT_DISTRACTION_APPS = Object.freeze(['Discord']);
export const DEFAULT_SITES = Object.freeze([
  'chatgpt.com',
  'chat.openai.com',
  'claude.ai',
  'gemini.google.com',
  'grok.com',
  'perplexity.ai',
  'x.com',
  'twitter.com',
  'youtube.com',
  'reddit.com',
  'instagram.com',
  'facebook.com',
  'tiktok.com',
  'linkedin.com',
]);

/** The example host name used in placeholders and messages. */
export const EXAMPLE_HOST = 'youtube.com';

/** The record with the default block lists in place and the defaults marked as applied. */
export function withDefaults(settings) {
  return {
    ...settings,
    defaultsApplied: true,
    blockedApps: [...DEFAULT_AI_APPS, ...DEFAULT_DISTRACTION_APPS],
    blockedSites: [...DEFAULT_SITES],
  };
}
