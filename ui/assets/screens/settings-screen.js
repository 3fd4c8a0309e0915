// The settings screen: fills the form from the snapshot, keeps the block-list
// checkboxes and text areas in step, checks the form and sends the whole
// settings record to the core. Nothing here takes effect before the save
// succeeds (the camera choice is remembered by the camera module at once).

import {
  byId,
  clearRefusedFields,
  describeError,
  firstInvalidField,
  focusRefusedField,
  setStatus,
} from '../dom/dom.js';
import { DEFAULT_SITES, EXAMPLE_HOST, withDefaults } from '../logic/block-defaults.js';
import { EXERCISES, state } from '../logic/state.js';
import { inShell, invokeCommand } from '../shell/bridge.js';
import { renderSnapshot } from './render.js';

export const SETTINGS_TEXTS = Object.freeze({
  unsaved: 'Unsaved changes. Save settings to apply.',
  restored: 'Defaults restored. Save settings to apply.',
  savedShell: 'Saved on this device.',
  savedPreview: 'Saved for this preview.',
  noExercise: 'Choose at least one exercise.',
  targets: 'Targets must be between 1 and 500.',
  targetReps: 'Target must be between 1 and 500.',
  hostname: `Enter hostnames such as ${EXAMPLE_HOST}, without URLs or wildcards.`,
  adminWaiting: 'Waiting for the administrator prompt…',
  adminDone:
    'Administrator prompt completed. Check the site status above; updates take up to 2 seconds.',
});

const HOSTNAME = /^(?:[a-z0-9](?:[a-z0-9-]*[a-z0-9])?\.)+[a-z0-9-]+$/;

/** How the core's refusals of a settings record begin, by the field they are about. */
const CORE_REFUSALS = Object.freeze({
  exercises: 'Choose unique exercises with targets from 1 to 500.',
  targetReps: 'Target must be between 1 and 500 reps.',
  lockTime: 'Lock time must be HH:MM',
  listSize: 'Keep each block list to 100 entries or fewer.',
  apps: 'Apps must be executable names',
  hostname: `Use a hostname like ${EXAMPLE_HOST}, without a URL or wildcard: `,
});

const MAX_LIST = 100;
const MAX_APP_BYTES = 100;
const NOT_AN_APP_NAME = /[/\\\u0000-\u001f\u007f-\u009f]/;

// List functions.

/** Cuts a text at line breaks and commas, trims the pieces and drops empty ones. */
export function splitList(text) {
  return String(text)
    .split(/[\r\n,]/)
    .map((piece) => piece.trim())
    .filter((piece) => piece !== '');
}

function appKey(name) {
  const lower = String(name).toLowerCase();
  return lower.endsWith('.exe') || lower.endsWith('.app') ? lower.slice(0, -4) : lower;
}

/** Whether two application names mean the same program (case and one trailing .exe/.app ignored). */
export function sameApp(a, b) {
  return appKey(a) === appKey(b);
}

/** Whether a list holds the application under `sameApp`. */
export function containsApp(list, name) {
  return list.some((entry) => sameApp(entry, name));
}

/** Adds the application at the end unless present (on), or removes every entry that is the same (off). */
export function toggleApp(list, name, on) {
  if (on) return containsApp(list, name) ? [...list] : [...list, name];
  return list.filter((entry) => !sameApp(entry, name));
}

/** Appends a host and drops exact repeats (on), or removes every entry equal to it ignoring case (off). */
export function toggleSite(list, host, on) {
  if (on) return [...list, host].filter((entry, index, all) => all.indexOf(entry) === index);
  return list.filter((entry) => entry.toLowerCase() !== host);
}

/** Which default boxes are ticked for the given text-area contents. */
export function checkboxStates(appsText, sitesText, apps, sites = DEFAULT_SITES) {
  const appList = splitList(appsText);
  const siteList = splitList(sitesText).map((entry) => entry.toLowerCase());
  return {
    apps: apps.map((name) => containsApp(appList, name)),
    sites: sites.map((host) => siteList.includes(host)),
  };
}

/**
 * The page's own checks of a settings record about to be saved; returns the
 * first message that applies, or null.
 */
export function checkSettingsRecord(settings) {
  if (settings.exercises.length === 0) return SETTINGS_TEXTS.noExercise;
  if (!settings.exercises.every((entry) => wholeTarget(entry.target))) return SETTINGS_TEXTS.targets;
  if (!wholeTarget(settings.targetReps)) return SETTINGS_TEXTS.targetReps;
  if (!settings.blockedSites.every((site) => HOSTNAME.test(site))) return SETTINGS_TEXTS.hostname;
  return null;
}

const wholeTarget = (n) => Number.isInteger(n) && n >= 1 && n <= 500;

function targetFieldId(id) {
  return id === 'pushups' ? 'target' : `target-${id}`;
}

function badAppName(name) {
  return name.trim() === '' || NOT_AN_APP_NAME.test(name) || new TextEncoder().encode(name).length > MAX_APP_BYTES;
}

/**
 * The form field a refused save is about, from the refusal's text (the page's
 * own checks or the core's) and the record that was refused: `{ id }`, with
 * `entry` naming the list entry at fault, or null when no field is to blame.
 */
export function refusedField(message, settings) {
  const text = String(message);
  const firstExercise = { id: `enable-${EXERCISES[0]}` };
  if (text === SETTINGS_TEXTS.noExercise) return firstExercise;
  if (text === SETTINGS_TEXTS.targets || text === CORE_REFUSALS.exercises) {
    const bad = settings.exercises.find((entry) => !wholeTarget(entry.target));
    return bad ? { id: targetFieldId(bad.exercise) } : firstExercise;
  }
  if (text === SETTINGS_TEXTS.targetReps || text === CORE_REFUSALS.targetReps) return { id: 'target' };
  if (text.startsWith(CORE_REFUSALS.lockTime)) return { id: 'lock-time-input' };
  if (text === CORE_REFUSALS.listSize) return { id: settings.blockedApps.length > MAX_LIST ? 'apps' : 'sites' };
  if (text.startsWith(CORE_REFUSALS.apps)) {
    const bad = settings.blockedApps.find(badAppName);
    return bad === undefined ? { id: 'apps' } : { id: 'apps', entry: bad };
  }
  if (text === SETTINGS_TEXTS.hostname) {
    const bad = settings.blockedSites.find((site) => !HOSTNAME.test(site));
    return bad === undefined ? { id: 'sites' } : { id: 'sites', entry: bad };
  }
  if (text.startsWith(CORE_REFUSALS.hostname)) return { id: 'sites', entry: text.slice(CORE_REFUSALS.hostname.length) };
  return null;
}

// The form.

function targetField(id) {
  return byId(targetFieldId(id));
}

function appBoxes() {
  return [...document.querySelectorAll('#settings-form input[data-app]')];
}

function siteBoxes() {
  return [...document.querySelectorAll('#settings-form input[data-site]')];
}

/** Ticks each default box whose entry the text areas hold. */
export function syncCheckboxes() {
  const apps = appBoxes();
  const sites = siteBoxes();
  const ticks = checkboxStates(
    byId('apps').value,
    byId('sites').value,
    apps.map((box) => box.dataset.app),
    sites.map((box) => box.dataset.site),
  );
  apps.forEach((box, index) => {
    box.checked = ticks.apps[index];
  });
  sites.forEach((box, index) => {
    box.checked = ticks.sites[index];
  });
}

/** Fills the form from the held snapshot, dropping any unsaved edits. */
export function fillSettingsForm() {
  if (!state.snapshot) return;
  const settings = state.snapshot.settings;
  for (const id of EXERCISES) {
    const entry = settings.exercises.find((item) => item.exercise === id);
    byId(`enable-${id}`).checked = Boolean(entry);
    targetField(id).value = String(entry ? entry.target : id === 'squats' ? 20 : 10);
  }
  byId('unlock-mode').value = settings.unlockMode;
  byId('lock-time-input').value = settings.lockTime;
  byId('sound-muted').checked = Boolean(settings.soundMuted);
  byId('apps').value = settings.blockedApps.join('\n');
  byId('sites').value = settings.blockedSites.join('\n');
  syncCheckboxes();
  clearRefusedFields(byId('settings-form'));
  setStatus('save-status', '');
}

/** The settings record the form describes, built on the held settings. */
export function formSettings() {
  const held = state.snapshot.settings;
  const exercises = EXERCISES.filter((id) => byId(`enable-${id}`).checked).map((id) => ({
    exercise: id,
    target: Number(targetField(id).value),
  }));
  return {
    ...held,
    targetReps: Number(byId('target').value),
    exercises,
    unlockMode: byId('unlock-mode').value,
    lockTime: byId('lock-time-input').value,
    soundMuted: byId('sound-muted').checked,
    defaultsApplied: true,
    blockedApps: splitList(byId('apps').value),
    blockedSites: splitList(byId('sites').value).map((site) => site.toLowerCase()),
  };
}

/** Shows a refused save as an error and takes the user to the field it is about. */
function showSaveRefusal(error, settings) {
  const text = describeError(error);
  setStatus('save-status', text, true);
  const concerned = settings ? refusedField(text, settings) : null;
  const field = concerned ? byId(concerned.id) : firstInvalidField(byId('settings-form'));
  focusRefusedField(field, 'save-status', concerned ? concerned.entry : undefined);
}

async function saveSettings(event) {
  event.preventDefault();
  const button = byId('save-settings');
  button.disabled = true;
  // A refusal repeated word for word is announced again.
  clearRefusedFields(byId('settings-form'));
  setStatus('save-status', '');
  let settings = null;
  try {
    if (!state.snapshot) throw new Error('Settings are not loaded yet.');
    settings = formSettings();
    const problem = checkSettingsRecord(settings);
    if (problem) throw problem;
    renderSnapshot(await invokeCommand('save_settings', { settings }));
    setStatus('save-status', inShell ? SETTINGS_TEXTS.savedShell : SETTINGS_TEXTS.savedPreview);
  } catch (error) {
    showSaveRefusal(error, settings);
  } finally {
    button.disabled = false;
  }
}

function rewriteList(id, list) {
  byId(id).value = list.join('\n');
  syncCheckboxes();
  setStatus('save-status', SETTINGS_TEXTS.unsaved);
}

function onAppBox(box) {
  rewriteList('apps', toggleApp(splitList(byId('apps').value), box.dataset.app, box.checked));
}

function onSiteBox(box) {
  rewriteList('sites', toggleSite(splitList(byId('sites').value), box.dataset.site, box.checked));
}

function restoreDefaults() {
  const defaults = withDefaults(state.snapshot ? state.snapshot.settings : {});
  byId('apps').value = defaults.blockedApps.join('\n');
  byId('sites').value = defaults.blockedSites.join('\n');
  syncCheckboxes();
  setStatus('save-status', SETTINGS_TEXTS.restored);
}

async function grantSiteAdmin() {
  const button = byId('grant-site-admin');
  button.disabled = true;
  setStatus('site-admin-result', SETTINGS_TEXTS.adminWaiting);
  try {
    renderSnapshot(await invokeCommand('grant_site_admin'));
    setStatus('site-admin-result', SETTINGS_TEXTS.adminDone);
  } catch (error) {
    setStatus('site-admin-result', describeError(error), true);
  } finally {
    button.disabled = false;
  }
}

/** Wires the settings form, its checkboxes and buttons. */
export function attachSettingsHandlers() {
  byId('settings-form').addEventListener('submit', saveSettings);
  for (const box of appBoxes()) box.addEventListener('change', () => onAppBox(box));
  for (const box of siteBoxes()) box.addEventListener('change', () => onSiteBox(box));
  byId('apps').addEventListener('input', syncCheckboxes);
  byId('sites').addEventListener('input', syncCheckboxes);
  byId('restore-defaults').addEventListener('click', restoreDefaults);
  byId('grant-site-admin').addEventListener('click', grantSiteAdmin);
}
