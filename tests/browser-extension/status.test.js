// The status document: which documents count, and what they ask to block.

import { describe, test } from 'node:test';
import assert from 'node:assert/strict';

import { isValidHostname } from '../../browser-extension/assets/logic/hostname.js';
import { blockingOf, parseStatus, validStatus } from '../../browser-extension/assets/logic/status.js';

// The program's example: a locked day, three push-ups of ten, one site.
const LOCKED =
  '{"blockedSites":["news.example"],"cycle":"2026-12-14","cycleReps":3,"exerciseReps":{"pushups":3},' +
  '"exercises":[{"exercise":"pushups","target":10}],"locked":true,"repsToday":3,' +
  '"siteStatus":"Hosts blocking active (exact hosts + www)","targetReps":10,"unlockMode":"any","version":"0.4.0"}';
const good = () => JSON.parse(LOCKED);
const changed = (change) => JSON.stringify(Object.assign(good(), change));
const without = (member) => {
  const document = good();
  delete document[member];
  return JSON.stringify(document);
};

describe('status document', () => {
  const valid = [
    ['the program example', LOCKED],
    ['unlocked, no repetitions yet, nothing blocked', changed({ locked: false, cycleReps: 0, exerciseReps: {}, blockedSites: [] })],
    ['a mixed set', changed({ unlockMode: 'all', exercises: [{ exercise: 'squats', target: 20 }, { exercise: 'jacks', target: 5 }], exerciseReps: { jacks: 2, squats: 4 } })],
    ['a member a later version adds', changed({ nextLock: '06:00' })],
    ['a hundred sites', changed({ blockedSites: Array.from({ length: 100 }, (_, i) => `site${i}.example`) })],
  ];
  for (const [name, text] of valid) {
    test(`valid: ${name}`, () => {
      assert.deepEqual(parseStatus(text), JSON.parse(text));
    });
  }

  const broken = [
    ['not JSON', 'locked'],
    ['an empty body', ''],
    ['a JSON body cut short', LOCKED.slice(0, -1)],
    ['an HTML error page', '<html><body>502</body></html>'],
    ['null', 'null'],
    ['an array', `[${LOCKED}]`],
    ['a string', JSON.stringify(LOCKED)],
    ['locked as a string', changed({ locked: 'true' })],
    ['locked as a number', changed({ locked: 1 })],
    ['locked missing', without('locked')],
    ['blockedSites missing', without('blockedSites')],
    ['unlockMode missing', without('unlockMode')],
    ['version missing', without('version')],
    ['blockedSites a string', changed({ blockedSites: 'news.example' })],
    ['a site that is a number', changed({ blockedSites: [42] })],
    ['a site with a scheme', changed({ blockedSites: ['https://news.example'] })],
    ['a wildcard site', changed({ blockedSites: ['*.news.example'] })],
    ['a site without a dot', changed({ blockedSites: ['news'] })],
    ['an address as a site', changed({ blockedSites: ['192.0.2.1'] })],
    ['101 sites', changed({ blockedSites: Array.from({ length: 101 }, (_, i) => `site${i}.example`) })],
    ['a negative count', changed({ repsToday: -1 })],
    ['a fractional count', changed({ cycleReps: 2.5 })],
    ['a count as a string', changed({ cycleReps: '3' })],
    ['an unknown exercise in the counts', changed({ exerciseReps: { burpees: 1 } })],
    ['an unknown exercise in the set', changed({ exercises: [{ exercise: 'burpees', target: 5 }] })],
    ['a target of zero', changed({ exercises: [{ exercise: 'pushups', target: 0 }] })],
    ['exercises not a list', changed({ exercises: { exercise: 'pushups', target: 10 } })],
    ['an unknown unlock mode', changed({ unlockMode: 'ANY' })],
  ];
  for (const [name, text] of broken) {
    test(`broken: ${name}`, () => {
      assert.equal(parseStatus(text), null);
      assert.deepEqual(blockingOf(parseStatus(text)), { locked: false, sites: [] }, 'a broken document blocks nothing');
    });
  }

  test('only a text is parsed; nothing throws on other values', () => {
    for (const value of [undefined, null, 42, {}, []]) assert.equal(parseStatus(value), null);
    for (const value of [undefined, 'x', 1, [], { locked: true }]) assert.equal(validStatus(value), null);
  });
});

describe('what a document blocks', () => {
  test('locked: the listed sites; unlocked or no document: nothing', () => {
    assert.deepEqual(blockingOf(parseStatus(LOCKED)), { locked: true, sites: ['news.example'] });
    assert.deepEqual(blockingOf(parseStatus(changed({ locked: false }))), { locked: false, sites: [] });
    assert.deepEqual(blockingOf(null), { locked: false, sites: [] });
  });
});

describe('host-name rule', () => {
  const cases = [
    ['news.example', true],
    ['www.news.example', true],
    ['News.Example', true],
    ['a-b.c0.example', true],
    [`${'a'.repeat(63)}.example`, true],
    [`${'a'.repeat(64)}.example`, false],
    [`${'a.'.repeat(125)}abc`, true],
    [`${'a.'.repeat(125)}abcd`, false],
    ['', false],
    ['news', false],
    ['localhost', false],
    ['192.0.2.1', false],
    ['999.0.2.1', true],
    ['01.0.2.1', true],
    ['::1', false],
    ['-news.example', false],
    ['news-.example', false],
    ['news..example', false],
    ['news.example.', false],
    ['.news.example', false],
    ['*.news.example', false],
    ['https://news.example', false],
    ['news.example/path', false],
    ['news example.test', false],
    ['bücher.example', false],
  ];
  for (const [name, expected] of cases) {
    test(`${JSON.stringify(name.length > 40 ? `${name.slice(0, 20)}…(${name.length})` : name)} ${expected ? 'is' : 'is not'} a host name`, () => {
      assert.equal(isValidHostname(name), expected);
    });
  }
});
