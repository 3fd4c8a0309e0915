// The real camera pipeline in Chromium: a fake camera device plays a photo of
// a real person (see harness.mjs), the page opens it, the pose landmarker
// finds the person, the skeleton is drawn, the camera use is reported, and
// stopping releases the camera. A second browser refuses camera permission.
//
// run: node --test tests/ui/browser/   (after node tools/stage-page.mjs build/page)

import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';

import { launchBrowser } from './browser.mjs';
import {
  commands, expectText, fakeCameraArgs, fakeCameraVideo, finish, openPage, recordCommands, shown, textOf,
  until, usePreview,
} from './harness.mjs';

const DENIED =
  'Camera permission was denied. Allow Kinetta in your OS camera settings, then try again. Emergency unlock is in Settings.';

const CAMERA_TEXTS = {
  NotAllowedError: DENIED,
  NotFoundError: 'No camera found. Connect one and try again, or use emergency unlock in Settings.',
  NotReadableError: 'Camera is busy or unavailable. Close other camera apps, then try again.',
  OverconstrainedError: 'No compatible camera feed is available. Connect a camera or try emergency unlock in Settings.',
};

/**
 * A webview without cameras whose every camera request fails with `name`:
 * as a DOMException, or as an object of another class carrying that name
 * (WebKitGTK's OverconstrainedError is one) with the raw text WebKit gives.
 */
const failingCamera = (name, kind) => `(() => {
  const failure = () => ${kind === 'DOMException'}
    ? new DOMException('Invalid constraint', ${JSON.stringify(name)})
    : { name: ${JSON.stringify(name)}, message: 'Invalid constraint', constraint: '' };
  const media = navigator.mediaDevices;
  media.enumerateDevices = async () => [];
  media.getUserMedia = async () => { throw failure(); };
})();`;

// Keeps every stream the page opens in `window.__streams`.
const STREAM_RECORDER = `(() => {
  window.__streams = [];
  const media = navigator.mediaDevices;
  const open = media.getUserMedia.bind(media);
  media.getUserMedia = async (constraints) => {
    const stream = await open(constraints);
    window.__streams.push(stream);
    return stream;
  };
})();`;

// Each group opens its own browser: with the camera, and with it refused.
const preview = usePreview({ browser: false });
let video;

before(() => {
  video = fakeCameraVideo();
});

const pickers = (page) =>
  page.evaluate(() =>
    ['camera-picker', 'settings-camera-picker'].map((id) => {
      const picker = document.getElementById(id);
      return {
        options: [...picker.options].map((o) => [o.value, o.textContent]),
        value: picker.value,
        disabled: picker.disabled,
      };
    }),
  );

const liveTracks = (page) =>
  page.evaluate(() => window.__streams.flatMap((s) => s.getTracks()).filter((t) => t.readyState === 'live').length);

describe('with a camera', () => {
  let browser;
  before(async () => {
    browser = await launchBrowser({ args: fakeCameraArgs(video) });
  });
  after(async () => {
    if (browser) await browser.close();
  });

  const open = async (query = '', initScript = STREAM_RECORDER) => {
    const page = await openPage(browser.context, preview.server.url, query, { initScript });
    await recordCommands(page);
    return page;
  };

  test('both pickers list the camera by its label; the choice is remembered', async () => {
    const page = await open();
    const id = await until(page, () => document.getElementById('camera-picker').value !== '', null, true)
      && await page.inputValue('#camera-picker');
    const expected = { options: [[id, video]], value: id, disabled: false };
    assert.deepEqual(await pickers(page), [expected, expected]);
    assert.deepEqual(JSON.parse(await page.evaluate(() => localStorage.getItem('kinetta.camera'))), { deviceId: id, label: video });
    assert.equal(await shown(page, 'camera-notice'), false);
    await finish(page);
  });

  test('a remembered camera that is gone: the present one is used, named and remembered', async () => {
    const page = await open('', `${STREAM_RECORDER}
      if (!sessionStorage.getItem('seeded')) {
        sessionStorage.setItem('seeded', '1');
        localStorage.removeItem('kinetta.camera');
        localStorage.setItem('tallylock.camera', JSON.stringify({ deviceId: 'gone', label: 'Old USB camera' }));
      }`);
    const notice = `Saved camera unavailable. Using ${video}.`;
    await expectText(page, 'camera-notice', notice);
    assert.equal(await textOf(page, 'settings-camera-notice'), notice);
    assert.equal(await shown(page, 'camera-notice'), true);
    const saved = JSON.parse(await page.evaluate(() => localStorage.getItem('kinetta.camera')));
    assert.equal(saved.label, video);
    assert.equal(await page.evaluate(() => localStorage.getItem('tallylock.camera')),
      JSON.stringify({ deviceId: 'gone', label: 'Old USB camera' }), 'the former key is left alone');
    await finish(page);
  });

  test('a workout finds the person, draws the skeleton, reports its use and stops cleanly', async () => {
    const page = await open();
    await page.click('#start-camera');
    await expectText(page, 'camera-state', 'ON DEVICE', 20000);
    assert.equal(await shown(page, 'live-chip'), true);
    assert.equal(await shown(page, 'demo-label'), false);
    assert.deepEqual(await page.evaluate(() => [...document.getElementById('camera-stage').classList]), ['camera-stage', 'running']);
    assert.deepEqual(await commands(page, 'camera_state'), [{ mode: 'off' }, { mode: 'workout' }]);
    await expectText(page, 'posture-indicator', '● Workout camera');

    // The landmarker finds the person's arms in the photo.
    assert.equal(await until(page, () => document.getElementById('feedback-dot').classList.contains('valid'), null, true, 15000), true);
    const readout = await textOf(page, 'debug-readout');
    assert.match(readout, /^Visible \(≥0\.50\): .*L shoulder.*R shoulder/m, readout);
    assert.match(await textOf(page, 'angle'), /^\d+° elbow$/);
    assert.equal(await page.$eval('#placeholder', (p) => p.hidden), true);

    const overlay = await page.evaluate(() => {
      const canvas = document.getElementById('skeleton');
      const { data } = canvas.getContext('2d').getImageData(0, 0, canvas.width, canvas.height);
      let green = 0;
      for (let i = 0; i < data.length; i += 4) {
        if (data[i] === 0xb8 && data[i + 1] === 0xed && data[i + 2] === 0x93 && data[i + 3] === 255) green += 1;
      }
      return { width: canvas.width, height: canvas.height, green };
    });
    assert.deepEqual([overlay.width, overlay.height], [640, 480]);
    assert.ok(overlay.green > 200, `skeleton drawn in the valid colour (${overlay.green} pixels)`);

    const camera = await page.evaluate(() => {
      const stream = document.getElementById('webcam').srcObject;
      const track = stream.getVideoTracks()[0];
      return { constraints: track.getConstraints(), state: track.readyState, size: track.getSettings().width };
    });
    assert.deepEqual(camera.constraints.frameRate, { ideal: 20, max: 30 });
    // Chromium reports a bare ideal value as the number itself.
    assert.deepEqual([camera.constraints.width, camera.constraints.height], [640, 480]);
    assert.equal(camera.state, 'live');
    assert.equal(await liveTracks(page), 1, 'only the workout stream is open');

    await page.click('#stop-camera');
    await expectText(page, 'camera-state', 'CAMERA OFF');
    await expectText(page, 'feedback', 'Camera stopped. Your counted reps are saved.');
    assert.deepEqual((await commands(page, 'camera_state')).at(-1), { mode: 'off' });
    assert.equal(await until(page, () => document.getElementById('webcam').srcObject, null, null), null);
    assert.equal(await until(page, () => window.__streams.flatMap((s) => s.getTracks())
      .every((t) => t.readyState === 'ended'), null, true), true, 'the camera is released');
    assert.equal(await page.$eval('#webcam', (v) => v.hidden), true);
    assert.equal(await page.$eval('#placeholder', (p) => p.hidden), false);

    // A second run opens a new stream and shows the video again.
    await page.click('#start-camera');
    await expectText(page, 'camera-state', 'ON DEVICE', 20000);
    assert.equal(await page.$eval('#webcam', (v) => v.hidden), false);
    assert.equal(await liveTracks(page), 1);
    await page.click('#nav-settings');
    await expectText(page, 'camera-state', 'CAMERA OFF');
    assert.equal(await until(page, () => window.__streams.flatMap((s) => s.getTracks())
      .every((t) => t.readyState === 'ended'), null, true), true, 'a view change releases the camera too');
    await finish(page);
  });

  test('unplugging the camera in use restarts the workout; plugging it back lists it again', async () => {
    const page = await open();
    await page.click('#start-camera');
    await expectText(page, 'camera-state', 'ON DEVICE', 20000);
    const id = await page.inputValue('#camera-picker');

    // The webview reports a change and no longer lists the camera.
    await page.evaluate(() => {
      const media = navigator.mediaDevices;
      window.__listAll = media.enumerateDevices.bind(media);
      media.enumerateDevices = async () => (await window.__listAll()).filter((d) => d.kind !== 'videoinput');
      media.dispatchEvent(new Event('devicechange'));
    });
    await expectText(page, 'camera-error',
      'No camera found. Connect one and try again, or use emergency unlock in Settings.', 20000);
    await expectText(page, 'calibration-status', 'Camera changed. Recalibrate upright posture for this camera.');
    await expectText(page, 'camera-notice', 'Saved camera unavailable. Connect a camera and try again.');
    const waiting = { options: [['', 'Allow camera to choose']], value: '', disabled: true };
    assert.deepEqual(await pickers(page), [waiting, waiting]);
    await expectText(page, 'camera-state', 'CAMERA OFF');
    const reports = (await commands(page, 'camera_state')).map((a) => a.mode);
    assert.deepEqual(reports.slice(0, 3), ['off', 'workout', 'off'], 'the workout stopped for the restart');
    assert.ok(!reports.slice(2).includes('workout'), 'the restart never ran');
    assert.equal(await until(page, () => window.__streams.flatMap((s) => s.getTracks())
      .every((t) => t.readyState === 'ended'), null, true), true);

    // Plugged in again: listed and selected, the camera stays off.
    await page.evaluate(() => {
      navigator.mediaDevices.enumerateDevices = window.__listAll;
      navigator.mediaDevices.dispatchEvent(new Event('devicechange'));
    });
    assert.equal(await until(page, () => document.getElementById('camera-picker').value, null, id), id);
    assert.equal(await page.$eval('#camera-picker', (p) => p.disabled), false);
    assert.equal(await textOf(page, 'camera-state'), 'CAMERA OFF');
    await finish(page);
  });

  test('posture mode samples at most twice a second and asks the camera for 2 frames a second', async () => {
    const page = await open();
    const samples = await page.evaluate(async () => {
      const camera = await import('/assets/camera/camera.js');
      const seen = [];
      camera.poseCamera.onPose = (pose, time, aspect) => seen.push({
        time,
        aspect,
        landmarks: pose.length,
        shoulders: pose.length > 12 && pose[11].visibility > 0.5 && pose[12].visibility > 0.5,
      });
      const started = await camera.startCamera('posture');
      const constraints = camera.poseCamera.stream.getVideoTracks()[0].getConstraints();
      const deadline = performance.now() + 20000;
      while (seen.length < 4 && performance.now() < deadline) await new Promise((r) => setTimeout(r, 100));
      camera.poseCamera.stop();
      return { started, constraints, seen };
    });
    assert.equal(samples.started, true);
    assert.deepEqual(samples.constraints.frameRate, { ideal: 2, max: 2 });
    assert.ok(samples.seen.length >= 4, JSON.stringify(samples.seen));
    samples.seen.slice(1).forEach((sample, i) => {
      assert.ok(sample.time - samples.seen[i].time >= 500, `samples ${i} and ${i + 1} are at least 500 ms apart`);
    });
    for (const sample of samples.seen) {
      assert.equal(sample.aspect, 4 / 3);
      assert.equal(sample.landmarks, 33);
      assert.equal(sample.shoulders, true);
    }
    assert.equal(await until(page, () => window.__streams.flatMap((s) => s.getTracks())
      .every((t) => t.readyState === 'ended'), null, true), true);
    await finish(page);
  });
});

describe('with camera permission refused', () => {
  let browser;
  before(async () => {
    browser = await launchBrowser({ args: fakeCameraArgs(video, { deny: true }) });
  });
  after(async () => {
    if (browser) await browser.close();
  });

  test('the pickers wait for permission; starting and finding cameras show the refusal', async () => {
    const page = await openPage(browser.context, preview.server.url, '');
    await recordCommands(page);
    const waiting = { options: [['', 'Allow camera to choose']], value: '', disabled: true };
    assert.deepEqual(await pickers(page), [waiting, waiting]);

    await page.click('#start-camera');
    await expectText(page, 'camera-error', DENIED);
    assert.equal(await shown(page, 'camera-error'), true);
    await expectText(page, 'camera-state', 'CAMERA OFF');
    assert.equal(await shown(page, 'start-camera'), true);
    assert.equal(await shown(page, 'stop-camera'), false);
    assert.equal(await shown(page, 'live-chip'), false);
    assert.deepEqual(await commands(page, 'camera_state'), [{ mode: 'off' }, { mode: 'off' }],
      'never reported as in use');

    await page.click('#nav-settings');
    await page.click('#find-settings-cameras');
    await expectText(page, 'settings-camera-notice', DENIED);
    assert.equal(await textOf(page, 'camera-notice'), DENIED);
    assert.equal(await page.$eval('#find-settings-cameras', (b) => b.disabled), false, 'the button is usable again');
    assert.deepEqual(await pickers(page), [waiting, waiting]);
    await finish(page);
  });
});

describe('camera failures are told by their name, whatever their class', () => {
  let browser;
  before(async () => {
    browser = await launchBrowser();
  });
  after(async () => {
    if (browser) await browser.close();
  });

  const cases = [
    ...Object.entries(CAMERA_TEXTS).flatMap(([name, text]) => [
      [name, 'DOMException', text],
      [name, 'plain object', text],
    ]),
    // A failure of no known name keeps its own text.
    ['AbortError', 'plain object', 'Invalid constraint'],
  ];
  for (const [name, kind, text] of cases) {
    test(`${name} as ${kind}: the workout camera, the camera search and the posture camera`, async () => {
      const page = await openPage(browser.context, preview.server.url, '', { initScript: failingCamera(name, kind) });

      await page.click('#start-camera');
      await expectText(page, 'camera-error', text);
      assert.equal(await shown(page, 'camera-error'), true);
      await expectText(page, 'camera-state', 'CAMERA OFF');

      await page.click('#find-preview-cameras');
      await expectText(page, 'camera-notice', text);
      assert.equal(await textOf(page, 'settings-camera-notice'), text);

      await page.click('#nav-posture');
      await page.evaluate(() => {
        document.getElementById('camera-error').hidden = true;
      });
      await page.check('#posture-enabled');
      await expectText(page, 'posture-state', text);
      assert.equal(await shown(page, 'retry-posture'), true);
      // Beside the start button of the workout view, for when the user goes there.
      assert.equal(await textOf(page, 'camera-error'), text);
      assert.equal(await page.$eval('#camera-error', (e) => e.hidden), false);
      await finish(page);
    });
  }
});
