// Accessibility of the page in a real browser at the window's starting size
// (1120 by 860): axe-core finds nothing serious or critical in any view, with
// the gate locked or open, during the celebration, with a camera failure and
// with a refused save; Tab walks every control in page order with a visible
// focus ring; the dock names the current view; the repetition count is
// announced when it changes and only then. Also leaves a screenshot of each
// view in build/test-output/screenshots/ for a person to look at.
//
// run: node --test tests/ui/browser/   (after node tools/stage-page.mjs build/page)

import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, readFileSync } from 'node:fs';
import { join } from 'node:path';

import { AXE, seriousViolations as violationsOf } from './axe.mjs';
import { expectText, finish, openPage, root, saveSettingsThroughForm, until, usePreview } from './harness.mjs';

const SCREENSHOTS = join(root, 'build/test-output/screenshots');
const VIEWS = ['pushups', 'settings', 'posture'];
const SENTENCE =
  'I hereby pause my limits for the rest of this cycle, and I promise to train first next time.';

const preview = usePreview();

/** Opens the page with axe-core loaded (as an init script, which the page's content policy allows). */
const open = (query = '', initScript = '') =>
  openPage(preview.browser.context, preview.server.url, query, { initScript: `${AXE}\n${initScript}` });

// The one finding the page keeps on purpose: the workout's dock button shows
// the caption "Move" and is named "Do a set", the name the tray menu also
// uses for the same place. Only this element is excused from this rule.
const ACCEPTED = [{ rule: 'label-content-name-mismatch', target: '#nav-pushups' }];

/** What axe-core finds of impact "serious" or "critical", with the elements concerned. */
const seriousViolations = (page) => violationsOf(page, ACCEPTED);

async function expectNoSeriousViolations(page, where) {
  assert.deepEqual(await seriousViolations(page), [], where);
}

async function emergencyUnlock(page) {
  await page.click('#nav-settings');
  await page.fill('#emergency-input', SENTENCE);
  await page.click('#emergency-button');
  await expectText(page, 'gate-status', '✓ Gate unlocked');
}

describe('axe-core', () => {
  test('no serious or critical violation in any view, with the gate locked and open', async () => {
    const page = await open();
    for (const view of VIEWS) {
      await page.click(`#nav-${view}`);
      await expectNoSeriousViolations(page, `${view}, locked`);
    }
    await emergencyUnlock(page);
    for (const view of VIEWS) {
      await page.click(`#nav-${view}`);
      await expectNoSeriousViolations(page, `${view}, open`);
    }
    await finish(page);
  });

  test('none during the celebration', async () => {
    const page = await open('?demo=1');
    await saveSettingsThroughForm(page, () => page.fill('#target', '1'));
    await page.click('#start-camera');
    assert.equal(await until(page, () => !document.getElementById('celebration').hidden, null, true, 12000), true);
    // Held on screen for the whole check; the timer would end it after 2 s.
    await page.evaluate(async () => {
      const { state } = await import('/assets/logic/state.js');
      clearTimeout(state.celebrationTimer);
    });
    // The card fades in; axe-core measures contrast with the opacity of the
    // moment, so the check waits for the words to stand at full strength.
    await page.evaluate(() =>
      Promise.all(document.querySelector('.celebration-card').getAnimations().map((animation) => animation.finished)),
    );
    await expectNoSeriousViolations(page, 'celebration');
    assert.equal(await page.isVisible('#celebration'), true);
    await finish(page);
  });

  test('none with a camera failure shown, in the workout and the posture view', async () => {
    // A browser without a camera: every request fails as no camera found.
    const page = await open();
    await page.click('#start-camera');
    await until(page, () => !document.getElementById('camera-error').hidden, null, true);
    assert.equal(await page.isVisible('#camera-error'), true);
    await expectNoSeriousViolations(page, 'workout camera failure');

    await page.click('#nav-posture');
    await page.check('#posture-enabled');
    await until(page, () => !document.getElementById('retry-posture').hidden, null, true);
    assert.equal(await page.isVisible('#retry-posture'), true);
    await expectNoSeriousViolations(page, 'posture camera failure');
    await finish(page);
  });

  test('none with refused saves shown', async () => {
    const page = await open('?view=settings');
    await page.uncheck('#enable-pushups');
    await page.click('#save-settings');
    await expectText(page, 'save-status', 'Choose at least one exercise.');
    await page.fill('#emergency-input', 'not the sentence');
    await page.click('#emergency-button');
    await expectText(page, 'emergency-status', 'Type the entire sentence exactly as shown.');
    await expectNoSeriousViolations(page, 'refused saves');
    await finish(page);
  });
});

/** The controls a keyboard user can reach, in page order: shown, enabled, not taken out of the order. */
function reachableControls(page) {
  return page.evaluate(() => {
    const selector = 'a[href], button, input, select, textarea, summary, [tabindex]';
    return [...document.querySelectorAll(selector)]
      .filter((element) => element.tabIndex >= 0 && !element.disabled && element.checkVisibility())
      .filter((element) => !(element.closest('details:not([open])') && element.tagName !== 'SUMMARY'))
      .map((element) => element.id || element.dataset.app || element.dataset.site || element.dataset.exercise || element.textContent.trim());
  });
}

/** The focused control as Tab leaves it: its name, its outline and whether an ancestor's clipping cuts the ring. */
function focusedControl(page) {
  return page.evaluate(() => {
    const element = document.activeElement;
    if (!element || element === document.body) return null;
    const style = getComputedStyle(element);
    const ring = parseFloat(style.outlineWidth) + parseFloat(style.outlineOffset);
    const box = element.getBoundingClientRect();
    let clipped = false;
    for (let parent = element.parentElement; parent; parent = parent.parentElement) {
      const parentStyle = getComputedStyle(parent);
      if (parentStyle.overflowX === 'visible' && parentStyle.overflowY === 'visible') continue;
      const clip = parent.getBoundingClientRect();
      if (box.left - ring < clip.left - 0.5 || box.top - ring < clip.top - 0.5 ||
          box.right + ring > clip.right + 0.5 || box.bottom + ring > clip.bottom + 0.5) {
        clipped = true;
      }
    }
    return {
      name: element.id || element.dataset.app || element.dataset.site || element.dataset.exercise || element.textContent.trim(),
      outline: `${style.outlineStyle} ${style.outlineWidth} ${style.outlineColor} offset ${style.outlineOffset}`,
      clipped,
    };
  });
}

describe('keyboard', () => {
  for (const view of VIEWS) {
    test(`Tab reaches every control of the ${view} view in page order, each with a visible focus ring`, async () => {
      const page = await open(`?view=${view}`);
      // The user-facing lists as a keyboard user meets them: every section open.
      await page.evaluate(() => {
        for (const section of document.querySelectorAll('details')) section.open = true;
      });
      const expected = await reachableControls(page);
      assert.deepEqual(expected.slice(0, 4), ['brand', 'nav-pushups', 'nav-settings', 'nav-posture'],
        'the header, then the dock, then the view');
      assert.equal(await page.locator('[tabindex]:not([tabindex="0"]):not([tabindex="-1"])').count(), 0,
        'no control forces its own place in the order');

      const reached = [];
      const rings = [];
      for (let press = 0; press < 3 * expected.length + 20; press += 1) {
        await page.keyboard.press('Tab');
        const focused = await focusedControl(page);
        if (!focused) break;
        // A time field takes one Tab for each of its parts.
        if (reached.at(-1) === focused.name) continue;
        if (reached.includes(focused.name)) break;
        reached.push(focused.name);
        rings.push(focused);
      }
      assert.deepEqual(reached, expected);
      for (const ring of rings) {
        assert.equal(ring.outline, 'solid 3px rgb(194, 65, 12) offset 3px', `${ring.name}: the orange focus ring`);
        assert.equal(ring.clipped, false, `${ring.name}: the focus ring is not cut off`);
      }
      await finish(page);
    });
  }

  test('the dock says which view is current', async () => {
    const page = await open();
    const current = () => page.$$eval('.dock-button', (buttons) =>
      buttons.map((b) => [b.id, b.getAttribute('aria-current')]));
    assert.deepEqual(await current(), [['nav-pushups', 'page'], ['nav-settings', null], ['nav-posture', null]]);
    await page.click('#nav-settings');
    assert.deepEqual(await current(), [['nav-pushups', null], ['nav-settings', 'page'], ['nav-posture', null]]);
    await page.evaluate(() => document.getElementById('nav-posture').focus());
    await page.keyboard.press('Enter');
    assert.deepEqual(await current(), [['nav-pushups', null], ['nav-settings', null], ['nav-posture', 'page']]);
    await page.click('#brand');
    assert.deepEqual(await current(), [['nav-pushups', 'page'], ['nav-settings', null], ['nav-posture', null]]);
    await finish(page);
  });
});

describe('announcements', () => {
  test('the repetition count is a polite live region that changes only with the count', async () => {
    const page = await open('?demo=1');
    await saveSettingsThroughForm(page, () => page.fill('#target', '2'));
    const region = await page.$eval('#rep-count', (count) => {
      const live = count.closest('[aria-live]');
      return live && [live.getAttribute('aria-live'), live.getAttribute('aria-atomic'), live.textContent];
    });
    assert.deepEqual(region, ['polite', 'true', '0/ 2']);
    // What changes with every frame is in no live region.
    const framewise = await page.evaluate(() => ['feedback', 'angle', 'debug-readout', 'camera-state', 'progress-fill']
      .filter((id) => document.getElementById(id).closest('[aria-live], [role="status"], [role="alert"], [role="log"]')));
    assert.deepEqual(framewise, []);

    await page.evaluate(() => {
      window.__announced = [];
      window.__frames = 0;
      const live = document.getElementById('rep-count').closest('[aria-live]');
      new MutationObserver(() => window.__announced.push(live.textContent))
        .observe(live, { subtree: true, childList: true, characterData: true });
      new MutationObserver(() => {
        window.__frames += 1;
      }).observe(document.getElementById('angle'), { subtree: true, childList: true, characterData: true });
    });
    await page.click('#start-camera');
    assert.equal(await until(page, () => !document.getElementById('celebration').hidden, null, true, 12000), true);
    await page.waitForTimeout(2500); // the celebration ends with one more render
    const seen = await page.evaluate(() => [window.__announced, window.__frames]);
    assert.deepEqual(seen[0], ['1/ 2', '2/ 2'], 'one change of the region per repetition');
    assert.ok(seen[1] > 10, `the frames went on meanwhile (${seen[1]} angle updates)`);
    await finish(page);
  });
});

/** Width and height of a PNG file, from its header. */
function pngSize(path) {
  const header = readFileSync(path);
  return [header.readUInt32BE(16), header.readUInt32BE(20)];
}

describe('screenshots', () => {
  test('each view at the starting window size, for a person to look at', async () => {
    mkdirSync(SCREENSHOTS, { recursive: true });
    const page = await open();
    for (const view of VIEWS) {
      await page.click(`#nav-${view}`);
      await page.evaluate(() => window.scrollTo(0, 0));
      const path = join(SCREENSHOTS, `${view}.png`);
      await page.screenshot({ path });
      assert.deepEqual(pngSize(path), [1120, 860], path);
    }
    await finish(page);
  });
});
