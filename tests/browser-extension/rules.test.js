// Blocking rules from the program's site list, and which pages they block.

import { describe, test } from 'node:test';
import assert from 'node:assert/strict';

import { blockRules, hostOf, isBlockedUrl, sameRules } from '../../browser-extension/assets/logic/rules.js';

describe('rules from a site list', () => {
  test('an empty list gives no rule', () => {
    assert.deepEqual(blockRules([]), []);
  });

  test('the sites become one block rule for top-level pages and frames, each name once, lower case', () => {
    assert.deepEqual(blockRules(['zoo.example', 'News.Example', 'news.example', 'www.zoo.example']), [
      {
        id: 1,
        priority: 1,
        action: { type: 'block' },
        condition: {
          requestDomains: ['news.example', 'www.zoo.example', 'zoo.example'],
          resourceTypes: ['main_frame', 'sub_frame'],
        },
      },
    ]);
  });

  // The pages the rule for each list blocks, as the browser matches
  // requestDomains: the name itself and every subdomain of it.
  const cases = [
    [['news.example'], 'https://news.example/today', true],
    [['news.example'], 'http://www.news.example/', true],
    [['news.example'], 'https://m.news.example/a?b#c', true],
    [['news.example'], 'https://old.www.news.example/', true],
    [['news.example'], 'https://NEWS.example./', true],
    [['news.example'], 'https://news.example:8443/', true],
    [['news.example'], 'https://newsexample.example/', false],
    [['news.example'], 'https://news.example.other/', false],
    [['news.example'], 'https://othernews.example/', false],
    [['www.news.example'], 'https://www.news.example/', true],
    [['www.news.example'], 'https://m.www.news.example/', true],
    [['www.news.example'], 'https://news.example/', false],
    [['www.news.example'], 'https://m.news.example/', false],
    [[], 'https://news.example/', false],
    [['news.example'], 'chrome-extension://abc/locked.html?url=https://news.example/', false],
    [['news.example'], 'file:///news.example/index.html', false],
    [['news.example'], 'not an address', false],
  ];
  for (const [sites, url, blocked] of cases) {
    test(`${JSON.stringify(sites)}: ${url} ${blocked ? 'is' : 'is not'} blocked`, () => {
      assert.equal(isBlockedUrl(url, sites), blocked);
    });
  }

  test('only web addresses have a host', () => {
    assert.equal(hostOf('https://News.Example./x'), 'news.example');
    assert.equal(hostOf('javascript:alert(1)'), null);
    assert.equal(hostOf('about:blank'), null);
    assert.equal(hostOf(''), null);
  });

  test('installed rules compare equal to the wanted ones whatever the order and defaults the browser adds', () => {
    const wanted = blockRules(['b.example', 'a.example']);
    const installed = [
      { ...wanted[0], condition: { ...wanted[0].condition, requestDomains: ['b.example', 'a.example'], resourceTypes: ['sub_frame', 'main_frame'] } },
    ];
    assert.equal(sameRules(installed, wanted), true);
    assert.equal(sameRules(installed, blockRules(['a.example'])), false);
    assert.equal(sameRules([], blockRules([])), true);
    assert.equal(sameRules(installed, []), false);
  });
});
