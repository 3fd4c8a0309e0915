// Cost of rendering a snapshot that did not change, as the core's "gate-state"
// arrives every 2 seconds: the page in Debian's Chromium (preview mode), each
// view in turn, the same snapshot rendered again and again as a fresh copy
// (the way the bridge hands it over). Counts the DOM writes per render and
// times the render alone and the render with the style and layout it leaves
// for the next frame (forced at once). Prints Markdown.
//
// usage: node bench/ui/render-bench.mjs [staged page folder] [renders per view]
//        (stage the page first: node tools/stage-page.mjs build/page)

import { resolve } from 'node:path';

import { launchBrowser } from '../../tests/ui/browser/browser.mjs';
import { serveStatic } from '../../tests/ui/browser/server.mjs';

const pageDir = resolve(process.argv[2] ?? 'build/page');
const renders = Number(process.argv[3] ?? 4000);

const server = await serveStatic(pageDir);
const browser = await launchBrowser();
try {
  const page = await browser.context.newPage();
  await page.goto(`${server.url}/index.html`);
  await page.waitForFunction(() => document.getElementById('gate-status').textContent !== 'Checking gate…');
  const rows = [];
  for (const view of ['pushups', 'settings', 'posture']) {
    rows.push(await page.evaluate(async ([name, count]) => {
      const { renderSnapshot, showView } = await import('/assets/screens/render.js');
      const { invokeCommand } = await import('/assets/shell/bridge.js');
      showView(name);
      const text = JSON.stringify(await invokeCommand('get_snapshot'));
      renderSnapshot(JSON.parse(text));
      let writes = 0;
      const observer = new MutationObserver((records) => {
        writes += records.length;
      });
      observer.observe(document, { subtree: true, childList: true, attributes: true, characterData: true });
      // Median of five batches, in µs per render; each render parses a fresh copy as the bridge does.
      const time = (layout) => {
        const batches = [];
        for (let b = 0; b < 5; b++) {
          const start = performance.now();
          for (let i = 0; i < count; i++) {
            renderSnapshot(JSON.parse(text));
            // Reading a layout value makes the engine do now what the render left for the next frame.
            if (layout) void document.documentElement.offsetHeight;
          }
          batches.push(((performance.now() - start) * 1000) / count);
        }
        return batches.sort((x, y) => x - y)[2];
      };
      time(true); // warm-up
      observer.takeRecords();
      writes = 0;
      const render = time(false);
      writes += observer.takeRecords().length;
      const perRender = writes / (5 * count);
      const withLayout = time(true);
      observer.disconnect();
      return { name, perRender, render, withLayout };
    }, [view, renders]));
  }
  console.log(`| View (5 × ${renders} renders of the same snapshot) | DOM writes per render | µs per render (with parsing the copy) | µs per render with style and layout |`);
  console.log('|---|---|---|---|');
  for (const row of rows) {
    console.log(`| ${row.name} | ${row.perRender} | ${row.render.toFixed(1)} | ${row.withLayout.toFixed(1)} |`);
  }
} finally {
  await browser.close();
  await server.close();
}
