// Builds the whole page: the frame (header, preview banner, dock, heading row,
// footer) and the three views with the camera window, the workout panel, the
// posture view and the settings and emergency screens. Every id, class and
// text that the other modules look for is created here, once, at start-up.

import {
  DEFAULT_AI_APPS,
  DEFAULT_DISTRACTION_APPS,
  DEFAULT_SITES,
  EXAMPLE_HOST,
} from '../logic/block-defaults.js';
import { EXERCISES, EXERCISE_LABELS } from '../logic/state.js';

export const VERSION = '0.4.0';

export const PREVIEW_BANNER =
  'Browser preview · settings are temporary · no apps or sites are blocked';
export const SYNTHETIC_SUFFIX = ' · synthetic landmarks';

/** The mark: one stroked line, a tangle that unwinds into an upward arrow. */
export const MARK_PATH =
  'M4 23C2.6 19.1 7.2 16.1 9.8 18.4 12 20.4 9.6 24.1 7.2 22.8 4.8 21.5 6.6 16.7 10.6 16.3 13 16.1 14.2 17.9 13.4 19.5L15.8 21.1 19.6 14.7 22 17.1 26.4 5.7M22 7.1l4.4-1.4 1.4 4.6';

export function markSvg(className = 'mark') {
  return `<svg class="${className}" viewBox="0 0 32 32" aria-hidden="true" focusable="false"><path d="${MARK_PATH}" fill="none" stroke="currentColor" stroke-width="2.4" stroke-linecap="round" stroke-linejoin="round"/></svg>`;
}

const SETTINGS_ICON =
  '<svg viewBox="0 0 24 24" aria-hidden="true" focusable="false"><g fill="none" stroke="currentColor" stroke-width="1.8" stroke-linecap="round"><path d="M4 7h9M17 7h3M4 17h3M11 17h9"/><circle cx="15" cy="7" r="2.2"/><circle cx="9" cy="17" r="2.2"/></g></svg>';

const POSTURE_ICON =
  '<svg viewBox="0 0 24 24" aria-hidden="true" focusable="false"><g fill="none" stroke="currentColor" stroke-width="1.8" stroke-linecap="round" stroke-linejoin="round"><circle cx="12" cy="5.2" r="2.3"/><path d="M12 9.5v5.2M7.5 11.5c1.4 1 2.9 1.5 4.5 1.5s3.1-.5 4.5-1.5M8.5 20.5l3.5-5.8 3.5 5.8"/></g></svg>';

const ARROW_DOODLE =
  '<svg class="sticky-arrow" viewBox="0 0 64 40" aria-hidden="true" focusable="false"><path d="M6 8c6 18 22 26 44 22m-7-8 8 8-10 5" fill="none" stroke="currentColor" stroke-width="2.2" stroke-linecap="round" stroke-linejoin="round"/></svg>';

const DOTS = '<span class="dots" aria-hidden="true"><i></i><i></i><i></i></span>';

function titlebar(title, modifier = '', { dots = true, right = '' } = {}) {
  const cls = modifier ? `titlebar ${modifier}` : 'titlebar';
  return `<div class="${cls}">${dots ? DOTS : ''}<span class="title">${title}</span>${right}</div>`;
}

function frameHeader() {
  return `
<header class="topbar">
  <a class="brand" id="brand" href="#pushups">
    <img src="/kinetta-icon.png" width="40" height="40" alt="">
    <span class="brand-name">Kinetta</span>
    <span class="version">v${VERSION}</span>
  </a>
  <p class="local"><span id="local-dot" class="local-dot" aria-hidden="true"></span><span id="posture-indicator">Camera off</span><span> · On your device.</span></p>
</header>
<p id="preview" class="preview-banner">${PREVIEW_BANNER}</p>`;
}

function dock() {
  const button = (id, caption, label, icon, active = false) =>
    `<button type="button" class="dock-button${active ? ' active' : ''}" id="${id}" aria-label="${label}"${active ? ' aria-current="page"' : ''}><span class="dock-icon">${icon}</span><span class="dock-caption">${caption}</span></button>`;
  return `
<nav class="dock" aria-label="Main navigation">
  ${button('nav-pushups', 'Move', 'Do a set', markSvg('dock-mark'), true)}
  ${button('nav-settings', 'Settings', 'Settings', SETTINGS_ICON)}
  ${button('nav-posture', 'Posture', 'Posture', POSTURE_ICON)}
</nav>`;
}

export function cameraWindow() {
  return `
<section class="window camera-window" aria-label="Camera">
  ${titlebar('<span id="camera-title">Your daily reset</span>', 'bar-green', {
    right: '<span id="camera-state" class="title-right">CAMERA OFF</span>',
  })}
  <div id="camera-stage" class="camera-stage">
    <video id="webcam" muted playsinline autoplay aria-label="Live camera view"></video>
    <canvas id="skeleton" aria-hidden="true"></canvas>
    <div id="placeholder" class="placeholder">
      <div class="placeholder-mark">${markSvg('placeholder-svg')}</div>
      <h2>A little effort.<br>A clearer head.</h2>
      <p>Your camera stays here.<br>No uploads. No recordings.</p>
    </div>
    <p id="live-chip" class="camera-chip" hidden><span class="chip-dot" aria-hidden="true"></span>LOCAL CAMERA</p>
    <p id="demo-label" class="demo-label" hidden>SYNTHETIC PREVIEW · NO CAMERA</p>
    <button type="button" id="debug-toggle" class="debug-toggle" aria-controls="debug-readout" aria-pressed="false">Debug · D</button>
    <pre id="debug-readout" class="debug-readout" hidden>Start the camera to see tracking data.</pre>
    <div id="celebration" class="celebration" role="status" hidden>
      <div id="confetti" class="confetti" aria-hidden="true"></div>
      <div class="celebration-card">
        <div class="success-mark" aria-hidden="true">✓</div>
        <h2>Promise kept.</h2>
        <p>Set complete. Take that good energy with you.</p>
      </div>
    </div>
  </div>
  <div class="camera-picker-row">
    <label for="camera-picker">Camera</label>
    <select id="camera-picker" disabled><option value="">Allow camera to choose</option></select>
    <button type="button" id="find-preview-cameras" class="small-button">Find cameras</button>
  </div>
  <p id="camera-notice" class="camera-notice" hidden></p>
  <div class="camera-footer">
    <span id="feedback-dot" class="feedback-dot" aria-hidden="true"></span>
    <span id="feedback" class="feedback">Pick a movement, then start the camera.</span>
    <span id="angle" class="angle">—</span>
  </div>
</section>`;
}

function guideStep(number, title, text) {
  return `<li class="guide-step"><span class="step">${number}</span><div><strong>${title}</strong><p>${text}</p></div></li>`;
}

function pushupsView() {
  return `
<section id="pushups-view" class="view" aria-labelledby="page-title">
  <div class="exercise-bar">
    <p id="set-mode" class="eyebrow">CHOOSE YOUR MOVEMENT</p>
    <div id="exercise-picker" class="exercise-picker" role="group" aria-label="Exercise picker"></div>
    <button type="button" id="edit-exercises" class="text-button">Edit set →</button>
  </div>
  <p id="placement-hint" class="placement-hint"></p>
  <div class="workout-grid">
    ${cameraWindow()}
    <aside class="workout-aside">
      <section class="window rep-window">
        ${titlebar("A few reps, then you're in.", 'bar-orange')}
        <div class="rep-panel">
          <p class="eyebrow">THIS SET</p>
          <p class="rep-line" aria-live="polite" aria-atomic="true"><span id="rep-count" class="rep-count">0</span><span class="rep-target">/ <span id="target-count">10</span></span></p>
          <p id="rep-caption" class="rep-caption">full push-ups to unlock</p>
          <div class="progress" role="progressbar" aria-label="Push-up progress" aria-valuemin="0" aria-valuenow="0" aria-valuemax="10"><div id="progress-fill" class="progress-fill"></div></div>
          <button type="button" id="start-camera" class="primary wide">Start camera <span class="arrow" aria-hidden="true">↗</span></button>
          <button type="button" id="stop-camera" class="wide" hidden>Stop camera</button>
          <p id="camera-error" class="notice error camera-error" role="alert" hidden></p>
          <p class="small rep-note">Video is processed on this device.<br>Nothing leaves your machine.</p>
        </div>
      </section>
      <div class="sticky"><span class="tape" aria-hidden="true"></span><p>you only have to<br>start with one.</p>${ARROW_DOODLE}</div>
    </aside>
  </div>
  <div class="bottom-grid">
    <section class="window guide-window">
      ${titlebar('Set yourself up', 'bar-blue')}
      <ol class="guide-body">
        ${guideStep(1, 'Make room for your arms', 'Angle the camera down. Keep shoulders to wrists in view.')}
        ${guideStep(2, 'Hold the top, then lower', 'A brief top hold calibrates your camera angle.')}
        ${guideStep(3, 'Take your time', 'Lower and return to your starting height. Keep a steady pace.')}
      </ol>
    </section>
    <section class="window gate-window">
      ${titlebar('At the gate')}
      <div class="window-body gate-body">
        <p id="blocking-summary" class="blocking-summary"></p>
        <p id="site-status" class="small"></p>
        <div class="gate-facts">
          <p><strong id="today-count">0</strong> reps today</p>
          <p>Resets <strong id="lock-time">06:00</strong></p>
        </div>
        <div class="gate-actions">
          <button type="button" id="edit-blocks" class="text-button">Choose distractions</button>
          <button type="button" id="lock-now" class="text-button">Lock now ↻</button>
        </div>
      </div>
    </section>
  </div>
</section>`;
}

function exerciseBlock(id) {
  const label = EXERCISE_LABELS[id];
  const field = id === 'pushups' ? 'target' : `target-${id}`;
  const fieldLabel = id === 'pushups' ? 'Daily target' : `${label} target`;
  const value = id === 'squats' ? 20 : 10;
  return `
      <div class="exercise-block">
        <label class="check"><input type="checkbox" id="enable-${id}"> <span>${label}</span></label>
        <label class="mini-label" for="${field}">${fieldLabel}</label>
        <input type="number" id="${field}" min="1" max="500" step="1" required inputmode="numeric" value="${value}" aria-label="${fieldLabel}">
      </div>`;
}

function checkRow(attribute, value) {
  return `<label class="check"><input type="checkbox" ${attribute}="${value}"> <span>${value}</span></label>`;
}

function settingsView() {
  return `
<section id="settings-view" class="view" aria-labelledby="page-title" hidden>
  <form id="settings-form" class="window settings-window">
    ${titlebar('Your rules, kept on this device', 'bar-purple')}
    <div class="window-body settings-body">
      <div class="fields-row">
        <div class="field">
          <label for="settings-camera-picker">Camera for exercise &amp; posture</label>
          <div class="camera-picker-row bare">
            <select id="settings-camera-picker" disabled><option value="">Allow camera to choose</option></select>
            <button type="button" id="find-settings-cameras">Find cameras</button>
          </div>
          <p class="small">Saved automatically on this device. Built-in cameras are preferred by default.</p>
          <p id="settings-camera-notice" class="camera-notice" hidden></p>
        </div>
        <div class="field">
          <label for="unlock-mode">Unlock with</label>
          <select id="unlock-mode">
            <option value="any">Any one exercise (OR)</option>
            <option value="all">Every selected exercise (mixed set)</option>
          </select>
        </div>
      </div>
      <div class="exercise-blocks">${EXERCISES.map(exerciseBlock).join('')}
      </div>
      <div class="fields-row">
        <div class="field">
          <label for="lock-time-input">Daily lock time</label>
          <input type="time" id="lock-time-input" required>
          <p class="small">Local time · resets the gate each day</p>
        </div>
      </div>
      <section class="block-section" aria-labelledby="block-heading">
        <div class="block-head">
          <div>
            <h2 id="block-heading">Earn your focus.</h2>
            <p class="small">Selected apps are force-quit while locked; save your work first. Sites unlock when you finish your set.</p>
          </div>
          <button type="button" id="restore-defaults" class="subtle">Restore defaults</button>
        </div>
        <div class="permission-box">
          <p id="block-site-status" class="permission-status" role="status"></p>
          <button type="button" id="grant-site-admin" hidden>Grant admin for site blocking</button>
          <p id="site-admin-result" class="small" role="status"></p>
          <p class="small">On Mac, grant admin once per app session. Unlock and Quit remove the hosts block automatically. Browsers may cache DNS: restart the browser if a site still opens.</p>
        </div>
        <div class="app-sets">
          <fieldset>
            <legend>AI</legend>
            <div class="check-grid">${DEFAULT_AI_APPS.map((app) => checkRow('data-app', app)).join('')}</div>
            <p class="small">Also catches native claude / codex CLI executables by exact name. CLIs running as node are not targeted. Your terminal and unrelated Node processes stay available.</p>
          </fieldset>
          <fieldset>
            <legend>Distractions</legend>
            <div class="check-grid">${DEFAULT_DISTRACTION_APPS.map((app) => checkRow('data-app', app)).join('')}</div>
          </fieldset>
        </div>
        <fieldset>
          <legend>Sites</legend>
          <div class="check-grid site-grid">${DEFAULT_SITES.map((site) => checkRow('data-site', site)).join('')}</div>
          <p class="small">Includes www. Other subdomains need their own entry.</p>
        </fieldset>
        <details class="custom-lists">
          <summary>Custom app and site lists</summary>
          <div class="fields-row">
            <div class="field">
              <label for="apps">Blocked apps</label>
              <textarea id="apps" rows="4" placeholder="App executable names"></textarea>
              <p class="small">One executable name per line. Selected apps will be force-quit while locked; save your work first.</p>
            </div>
            <div class="field">
              <label for="sites">Blocked websites</label>
              <textarea id="sites" rows="4" placeholder="${EXAMPLE_HOST}" spellcheck="false"></textarea>
              <p class="small">Hostnames only, without URLs or wildcards. Hosts-file blocking needs admin.</p>
            </div>
          </div>
        </details>
      </section>
      <label class="check"><input type="checkbox" id="sound-muted"> <span>Mute rep and celebration sounds</span></label>
      <div class="form-actions">
        <button type="submit" id="save-settings" class="primary">Save settings <span class="arrow" aria-hidden="true">→</span></button>
        <p id="save-status" class="save-status" role="status"></p>
      </div>
    </div>
  </form>
  <div class="settings-bottom">
    <section class="window">
      ${titlebar("What's running", 'bar-blue')}
      <div class="window-body">
        <dl class="status-list">
          <div><dt>Sites</dt><dd id="settings-site-status"></dd></div>
          <div><dt>Apps</dt><dd id="app-status"></dd></div>
          <div><dt>Lumette status endpoint</dt><dd id="endpoint"></dd></div>
        </dl>
        <p class="small">Read-only loopback endpoint. Lumette integration is a future step.</p>
        <details class="local-files">
          <summary>Local files</summary>
          <code id="config-dir" class="path"></code>
        </details>
        <p class="small">Closing the window keeps the tray app running. Use tray → Quit to stop blocking.</p>
      </div>
    </section>
    <section class="window emergency-window">
      ${titlebar('An exit, when you need one', 'bar-orange')}
      <div class="window-body">
        <h2>Camera trouble never locks you out of your own computer.</h2>
        <p class="small">Emergency unlock lasts until the next daily reset. Type this sentence exactly:</p>
        <blockquote id="emergency-sentence" class="emergency-quote"></blockquote>
        <form id="emergency-form" class="emergency-form">
          <label for="emergency-input" class="sr-only">Emergency unlock sentence</label>
          <textarea id="emergency-input" rows="3" spellcheck="false" autocomplete="off" autocapitalize="off" autocorrect="off" placeholder="Type the full sentence here…"></textarea>
          <button type="submit" id="emergency-button">Unlock for this cycle</button>
          <p id="emergency-status" class="small" role="status"></p>
        </form>
      </div>
    </section>
  </div>
</section>`;
}

function numberField(id, label, min, max) {
  return `<div class="field"><label for="${id}">${label}</label><input type="number" id="${id}" min="${min}" max="${max}" step="1" required inputmode="numeric"></div>`;
}

function postureView() {
  return `
<section id="posture-view" class="view" aria-labelledby="page-title" hidden>
  <div id="posture-nudge" class="notice nudge" role="status" hidden><strong>A little posture reset.</strong> Relax your shoulders, lift your head, and sit comfortably upright. <button type="button" id="dismiss-nudge" class="subtle">Got it</button></div>
  <div class="posture-grid">
    <div id="posture-camera-slot" class="posture-camera-slot"></div>
    <section class="window posture-window">
      ${titlebar('Sit comfortably. Stay aware.', 'bar-blue')}
      <div class="window-body posture-body">
        <label class="check switch"><input type="checkbox" id="posture-enabled"> <span>Enable posture mode</span></label>
        <p class="small">Samples at 2 fps, even with the window closed. The tray shows when the camera is on. Pause it here whenever you need.</p>
        <p id="posture-state" class="posture-state" role="status">Posture mode is off.</p>
        <div class="posture-actions">
          <button type="button" id="calibrate" disabled>Calibrate upright posture</button>
          <button type="button" id="retry-posture" hidden>Retry posture camera</button>
        </div>
        <p id="calibration-status" class="small"></p>
        <div class="posture-figure">
          <span id="posture-percent" class="posture-percent">—</span>
          <span class="posture-figure-caption">good posture today</span>
        </div>
        <p id="posture-time" class="small">No tracked time yet.</p>
        <p id="notification-status" class="small">Nudges appear here and as desktop notifications.</p>
      </div>
    </section>
  </div>
  <form id="posture-form" class="window posture-form">
    ${titlebar('Gentle reminders, your way')}
    <div class="window-body">
      <div class="fields-row">
        <div class="field">
          <label for="posture-sensitivity">Sensitivity</label>
          <select id="posture-sensitivity" required>
            <option value="1">Relaxed</option>
            <option value="2">Balanced</option>
            <option value="3">Sensitive</option>
          </select>
        </div>
        ${numberField('posture-delay', 'Sustained slouch before a nudge (seconds)', 5, 600)}
      </div>
      <div class="fields-row">
        <div class="field"><label for="quiet-start">Quiet hours start</label><input type="time" id="quiet-start" required></div>
        <div class="field"><label for="quiet-end">Quiet hours end</label><input type="time" id="quiet-end" required></div>
      </div>
      <p class="small">Quiet hours suppress reminders and escalation. Equal times turn quiet hours off. Missing landmarks are excluded from statistics.</p>
      <label class="check"><input type="checkbox" id="posture-sound"> <span>Play a soft nudge sound</span></label>
      <label class="check"><input type="checkbox" id="posture-escalation"> <span>Require a quick set after repeated nudges (off by default)</span></label>
      <div class="fields-row three">
        ${numberField('nudge-limit', 'Nudges before a quick set', 2, 20)}
        <div class="field">
          <label for="quick-exercise">Quick-set exercise</label>
          <select id="quick-exercise" required>${EXERCISES.map((id) => `<option value="${id}">${EXERCISE_LABELS[id]}</option>`).join('')}</select>
        </div>
        ${numberField('quick-target', 'Quick-set reps', 1, 100)}
      </div>
      <p class="small">An enabled quick set relocks an unlocked gate. Emergency unlock stays available. Your regular daily set stays saved in Settings.</p>
      <div class="form-actions">
        <button type="submit" class="primary">Save posture preferences</button>
        <p id="posture-save-status" class="save-status" role="status"></p>
      </div>
    </div>
  </form>
</section>`;
}

/** The complete markup of the page, as one HTML text. */
export function pageMarkup() {
  return `${frameHeader()}
<div class="desk">
  ${dock()}
  <main class="content">
    <div id="global-error" class="notice error" role="alert" hidden></div>
    <div class="heading-row">
      <div class="heading-text">
        <p id="eyebrow" class="eyebrow">A small promise to yourself</p>
        <h1 id="page-title">Move first. Scroll later.</h1>
      </div>
      <span id="gate-status" class="status-pill">Checking gate…</span>
    </div>
    ${pushupsView()}
    ${settingsView()}
    ${postureView()}
    <footer class="page-footer">
      <p class="slogan">Move your body. Free your mind.</p>
      <p class="small">Local camera · no account · no telemetry</p>
    </footer>
  </main>
</div>`;
}

/** Builds the page into the `app` element. */
export function mountMarkup(root) {
  root.innerHTML = pageMarkup();
}
