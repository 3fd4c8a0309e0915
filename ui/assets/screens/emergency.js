// The emergency unlock: the user types the sentence shown on the screen and
// the core opens the gate until the next daily reset if it matches exactly.
// The text goes to the core exactly as typed; the core alone judges it.

import { byId, clearRefusedFields, describeError, focusRefusedField, setStatus } from '../dom/dom.js';
import { invokeCommand } from '../shell/bridge.js';
import { renderSnapshot } from './render.js';

export const EMERGENCY_DONE = 'Unlocked until the next daily reset.';

async function submitSentence(event) {
  event.preventDefault();
  const input = byId('emergency-input');
  const button = byId('emergency-button');
  button.disabled = true;
  // A refusal repeated word for word is announced again.
  clearRefusedFields(byId('emergency-form'));
  setStatus('emergency-status', '');
  try {
    renderSnapshot(await invokeCommand('emergency_unlock', { sentence: input.value }));
    setStatus('emergency-status', EMERGENCY_DONE);
    input.value = '';
  } catch (error) {
    setStatus('emergency-status', describeError(error), true);
    focusRefusedField(input, 'emergency-status');
  } finally {
    button.disabled = false;
  }
}

/** Wires the emergency form. */
export function attachEmergencyHandlers() {
  byId('emergency-form').addEventListener('submit', submitSentence);
}
