import { test, describe } from 'node:test';
import assert from 'node:assert/strict';

import { describeError } from '../../ui/assets/dom/dom.js';
import {
  blockingSummary,
  gateStatusText,
  isDebugShortcut,
  VIEWS,
} from '../../ui/assets/screens/render.js';

describe('describeError', () => {
  const cameraCases = [
    ['NotAllowedError', 'Camera permission was denied. Allow Kinetta in your OS camera settings, then try again. Emergency unlock is in Settings.'],
    ['NotFoundError', 'No camera found. Connect one and try again, or use emergency unlock in Settings.'],
    ['NotReadableError', 'Camera is busy or unavailable. Close other camera apps, then try again.'],
    ['OverconstrainedError', 'No compatible camera feed is available. Connect a camera or try emergency unlock in Settings.'],
  ];
  // Webviews disagree on the class of a camera failure: a DOMException here,
  // an OverconstrainedError of its own or a plain object there. The name decides.
  const kinds = [
    ['DOMException', (name) => new DOMException('raw browser text', name)],
    ['plain object', (name) => ({ name, message: 'Invalid constraint', constraint: '' })],
    ['Error renamed', (name) => Object.assign(new Error('raw browser text'), { name })],
  ];
  for (const [name, text] of cameraCases) {
    for (const [kind, make] of kinds) {
      test(`${kind} ${name}`, () => assert.equal(describeError(make(name)), text));
    }
  }

  const otherCases = [
    ['another DOMException shows its message', new DOMException('The play() request was interrupted', 'AbortError'), 'The play() request was interrupted'],
    ['an object with an unknown name shows its message', { name: 'SecurityError', message: 'Not allowed here' }, 'Not allowed here'],
    ['a name that every object inherits is no camera failure', { name: 'toString', message: 'odd name' }, 'odd name'],
    ['an Error shows its message', new TypeError('x is not a function'), 'x is not a function'],
    ['a core message string is shown unchanged', 'Rep was too fast. Use a steady pace.', 'Rep was too fast. Use a steady pace.'],
    ['an object with a message', { message: 'from a plain object' }, 'from a plain object'],
    ['a number', 42, '42'],
    ['null', null, 'null'],
  ];
  for (const [name, error, text] of otherCases) {
    test(name, () => assert.equal(describeError(error), text));
  }
});

describe('blocking summary', () => {
  const list = (n, prefix) => Array.from({ length: n }, (_, i) => `${prefix}${i}.com`);
  const cases = [
    [5, 14, true, '5 apps · 14 sites selected for blocking'],
    [1, 1, true, '1 app · 1 site selected for blocking'],
    [1, 0, false, '1 app · 0 sites unblocked'],
    [0, 2, true, '0 apps · 2 sites selected for blocking'],
    [0, 0, true, 'No distractions selected yet. Add a few in Settings.'],
    [0, 0, false, 'No distractions selected yet. Add a few in Settings.'],
  ];
  for (const [apps, sites, locked, text] of cases) {
    test(`${apps} apps, ${sites} sites, ${locked ? 'locked' : 'open'}`, () => {
      const settings = { blockedApps: list(apps, 'app'), blockedSites: list(sites, 'site') };
      assert.equal(blockingSummary(settings, locked), text);
    });
  }
});

describe('gate pill', () => {
  test('texts for locked, unlocked and celebrating', () => {
    assert.equal(gateStatusText({ locked: true }, false), '● Gate locked');
    assert.equal(gateStatusText({ locked: false }, false), '✓ Gate unlocked');
    assert.equal(gateStatusText({ locked: false }, true), '✓ Set complete');
  });
});

describe('views', () => {
  test('titles, eyebrows and dock buttons', () => {
    assert.deepEqual(
      Object.entries(VIEWS).map(([name, v]) => [name, v.nav, v.title, v.eyebrow, v.content]),
      [
        ['pushups', 'nav-pushups', 'Move first. Scroll later.', 'A small promise to yourself', 'pushups-view'],
        ['settings', 'nav-settings', 'Make a little room for focus.', 'Your gate, your rules', 'settings-view'],
        ['posture', 'nav-posture', 'A gentle check-in with yourself.', 'Comfort, without the nagging', 'posture-view'],
      ],
    );
  });
});

describe('debug shortcut', () => {
  const key = (k, extra = {}) => ({ key: k, repeat: false, ctrlKey: false, metaKey: false, altKey: false, ...extra });
  const element = (tagName, isContentEditable = false) => ({ nodeType: 1, tagName, isContentEditable });
  const cases = [
    ['d on the page', key('d'), element('BODY'), true],
    ['D with Shift', key('D', { shiftKey: true }), element('BUTTON'), true],
    ['auto-repeat', key('d', { repeat: true }), element('BODY'), false],
    ['Ctrl+D', key('d', { ctrlKey: true }), element('BODY'), false],
    ['Meta+D', key('d', { metaKey: true }), element('BODY'), false],
    ['Alt+D', key('d', { altKey: true }), element('BODY'), false],
    ['in an input', key('d'), element('INPUT'), false],
    ['in a textarea', key('d'), element('TEXTAREA'), false],
    ['in a select', key('d'), element('SELECT'), false],
    ['in an editable element', key('d'), element('DIV', true), false],
    ['another key', key('f'), element('BODY'), false],
    ['no focused element', key('d'), null, true],
  ];
  for (const [name, event, focused, expected] of cases) {
    test(name, () => assert.equal(isDebugShortcut(event, focused), expected));
  }
});
