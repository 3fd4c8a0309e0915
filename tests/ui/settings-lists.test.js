import { test, describe } from 'node:test';
import assert from 'node:assert/strict';

import {
  checkboxStates,
  checkSettingsRecord,
  refusedField,
  sameApp,
  splitList,
  toggleApp,
  toggleSite,
} from '../../ui/assets/screens/settings-screen.js';
import { DEFAULT_SITES, withDefaults } from '../../ui/assets/logic/block-defaults.js';

describe('splitList', () => {
  const cases = [
    ['one entry per line', 'Slack\nDiscord', ['Slack', 'Discord']],
    ['commas on one line', 'x.com, reddit.com,youtube.com', ['x.com', 'reddit.com', 'youtube.com']],
    ['Windows line ends and blank lines', 'a\r\n\r\nb\r\n', ['a', 'b']],
    ['surrounding white space trimmed, inner kept', '  Visual Studio Code \n\tSlack\t', ['Visual Studio Code', 'Slack']],
    ['only separators and spaces', ' ,\n , \n', []],
    ['empty text', '', []],
  ];
  for (const [name, text, expected] of cases) {
    test(name, () => assert.deepEqual(splitList(text), expected));
  }
});

describe('sameApp', () => {
  const cases = [
    ['Discord', 'discord', true],
    ['discord.EXE', 'Discord', true],
    ['Cursor.app', 'cursor', true],
    ['Claude.exe', 'claude.app', true],
    ['code.exe.exe', 'code', false],
    ['code.exe.exe', 'code.exe', false],
    ['Code.Exe.exe', 'code.exe.app', true],
    ['ChatGPT', 'ChatGPT Helper', false],
    ['exe', '.exe', false],
    ['slack.exes', 'slack', false],
  ];
  for (const [a, b, expected] of cases) {
    test(`${a} vs ${b}: ${expected}`, () => {
      assert.equal(sameApp(a, b), expected);
      assert.equal(sameApp(b, a), expected);
    });
  }
});

describe('toggleApp', () => {
  test('on appends at the end unless the list already holds the app', () => {
    assert.deepEqual(toggleApp(['Slack'], 'Discord', true), ['Slack', 'Discord']);
    assert.deepEqual(toggleApp(['discord.exe', 'Slack'], 'Discord', true), ['discord.exe', 'Slack']);
  });

  test('off removes every entry that is the same app', () => {
    assert.deepEqual(
      toggleApp(['discord.EXE', 'Slack', 'Discord', 'Discord Canary'], 'Discord', false),
      ['Slack', 'Discord Canary'],
    );
    assert.deepEqual(toggleApp(['Slack'], 'Discord', false), ['Slack']);
  });

  test('leaves its argument untouched', () => {
    const list = ['Slack'];
    toggleApp(list, 'Discord', true);
    toggleApp(list, 'Slack', false);
    assert.deepEqual(list, ['Slack']);
  });
});

describe('toggleSite', () => {
  test('on appends the host and drops exact repeats, first ones staying', () => {
    assert.deepEqual(
      toggleSite(['x.com', 'news.site', 'x.com'], 'reddit.com', true),
      ['x.com', 'news.site', 'reddit.com'],
    );
    assert.deepEqual(toggleSite(['reddit.com', 'x.com'], 'reddit.com', true), ['reddit.com', 'x.com']);
  });

  test('off removes every entry equal to the host ignoring case', () => {
    assert.deepEqual(
      toggleSite(['YouTube.com', 'x.com', 'youtube.com', 'm.youtube.com'], 'youtube.com', false),
      ['x.com', 'm.youtube.com'],
    );
  });
});

describe('checkbox sync', () => {
  const apps = ['ChatGPT', 'Claude', 'Cursor', 'Codex', 'Discord'];
  test('app boxes follow the text under the same-app rule', () => {
    const ticks = checkboxStates('discord.EXE\nCURSOR.app, slack', '', apps);
    assert.deepEqual(ticks.apps, [false, false, true, false, true]);
  });

  test('site boxes follow the lower-cased text exactly, subdomains do not count', () => {
    const ticks = checkboxStates('', 'YouTube.com\nwww.reddit.com\n x.com ', apps);
    const ticked = DEFAULT_SITES.filter((_, index) => ticks.sites[index]);
    assert.deepEqual(ticked, ['x.com', 'youtube.com']);
  });

  test('the default lists tick every box', () => {
    const defaults = withDefaults({});
    const ticks = checkboxStates(defaults.blockedApps.join('\n'), defaults.blockedSites.join('\n'), apps);
    assert.ok(ticks.apps.every(Boolean));
    assert.ok(ticks.sites.every(Boolean));
  });
});

describe('page checks before saving', () => {
  const record = (change = {}) => ({
    targetReps: 10,
    exercises: [{ exercise: 'pushups', target: 10 }],
    blockedApps: [],
    blockedSites: ['youtube.com', 'news.example.co.uk', 'a-b.io'],
    ...change,
  });
  const hostMessage = 'Enter hostnames such as youtube.com, without URLs or wildcards.';
  const cases = [
    ['a valid record', record(), null],
    ['no exercise', record({ exercises: [] }), 'Choose at least one exercise.'],
    ['a target of 0', record({ exercises: [{ exercise: 'squats', target: 0 }] }), 'Targets must be between 1 and 500.'],
    ['a target of 501', record({ exercises: [{ exercise: 'squats', target: 501 }] }), 'Targets must be between 1 and 500.'],
    ['a fractional target', record({ exercises: [{ exercise: 'jacks', target: 2.5 }] }), 'Targets must be between 1 and 500.'],
    ['an empty target', record({ exercises: [{ exercise: 'jacks', target: Number('') }] }), 'Targets must be between 1 and 500.'],
    ['targetReps 0 with a valid set', record({ targetReps: 0 }), 'Target must be between 1 and 500.'],
    ['no exercise wins over a bad target', record({ exercises: [], targetReps: 0 }), 'Choose at least one exercise.'],
    ['targets win over sites', record({ targetReps: 501, blockedSites: ['*.x.com'] }), 'Target must be between 1 and 500.'],
    ['a URL', record({ blockedSites: ['https://youtube.com'] }), hostMessage],
    ['a path', record({ blockedSites: ['youtube.com/feed'] }), hostMessage],
    ['a wildcard', record({ blockedSites: ['*.reddit.com'] }), hostMessage],
    ['a single label', record({ blockedSites: ['localhost'] }), hostMessage],
    ['a label starting with a hyphen', record({ blockedSites: ['-bad.com'] }), hostMessage],
    ['two dots in a row', record({ blockedSites: ['x..com'] }), hostMessage],
    ['no sites at all', record({ blockedSites: [] }), null],
  ];
  for (const [name, settings, expected] of cases) {
    test(name, () => assert.equal(checkSettingsRecord(settings), expected));
  }
});

describe('the field a refused save is about', () => {
  const record = (change = {}) => ({
    targetReps: 10,
    exercises: [{ exercise: 'pushups', target: 10 }, { exercise: 'jacks', target: 12 }],
    blockedApps: ['Slack'],
    blockedSites: ['youtube.com'],
    ...change,
  });
  const many = (n) => Array.from({ length: n }, (_, i) => `app${i}`);
  const cases = [
    // The page's own checks.
    ['no exercise ticked', 'Choose at least one exercise.', record({ exercises: [] }), { id: 'enable-pushups' }],
    ['the first target out of range', 'Targets must be between 1 and 500.',
      record({ exercises: [{ exercise: 'squats', target: 20 }, { exercise: 'jacks', target: 0 }, { exercise: 'situps', target: 600 }] }),
      { id: 'target-jacks' }],
    ['the push-up target of the set', 'Targets must be between 1 and 500.',
      record({ exercises: [{ exercise: 'pushups', target: 501 }] }), { id: 'target' }],
    ['the push-up target outside the set', 'Target must be between 1 and 500.', record({ targetReps: 0 }), { id: 'target' }],
    ['the first site that is no host name', 'Enter hostnames such as youtube.com, without URLs or wildcards.',
      record({ blockedSites: ['x.com', 'https://reddit.com', '*.tiktok.com'] }), { id: 'sites', entry: 'https://reddit.com' }],
    // The core's refusals (its texts as they are).
    ['unique exercises', 'Choose unique exercises with targets from 1 to 500.',
      record({ exercises: [{ exercise: 'squats', target: 2.5 }] }), { id: 'target-squats' }],
    ['unique exercises, no target at fault', 'Choose unique exercises with targets from 1 to 500.', record(), { id: 'enable-pushups' }],
    ['the push-up target in reps', 'Target must be between 1 and 500 reps.', record(), { id: 'target' }],
    ['the lock time', 'Lock time must be HH:MM (24-hour local time).', record(), { id: 'lock-time-input' }],
    ['too many apps', 'Keep each block list to 100 entries or fewer.', record({ blockedApps: many(101) }), { id: 'apps' }],
    ['too many sites', 'Keep each block list to 100 entries or fewer.', record({ blockedApps: many(100) }), { id: 'sites' }],
    ['an app given as a path', 'Apps must be executable names, such as Cursor or Slack (no paths).',
      record({ blockedApps: ['Slack', 'C:\\Tools\\slack.exe', '/usr/bin/zoom'] }), { id: 'apps', entry: 'C:\\Tools\\slack.exe' }],
    ['an app with a tab inside', 'Apps must be executable names, such as Cursor or Slack (no paths).',
      record({ blockedApps: ['Slack', 'two\twords'] }), { id: 'apps', entry: 'two\twords' }],
    ['an app name too long', 'Apps must be executable names, such as Cursor or Slack (no paths).',
      record({ blockedApps: ['é'.repeat(51)] }), { id: 'apps', entry: 'é'.repeat(51) }],
    ['a site the core refuses, named in its message', 'Use a hostname like youtube.com, without a URL or wildcard: 192.0.2.1',
      record({ blockedSites: ['x.com', '192.0.2.1'] }), { id: 'sites', entry: '192.0.2.1' }],
    ['a refusal about no field', 'Could not write settings.json: disk full', record(), null],
  ];
  for (const [name, message, settings, expected] of cases) {
    test(name, () => assert.deepEqual(refusedField(message, settings), expected));
  }
});
