// The page's small DOM helpers, shared by every layer that draws: writes that
// happen only when the value differs (so a render of the same snapshot
// touches nothing), the status lines and refused fields of the forms, the
// text of any failure and the global error banner.

const CAMERA_ERRORS = Object.freeze({
  NotAllowedError:
    'Camera permission was denied. Allow Kinetta in your OS camera settings, then try again. Emergency unlock is in Settings.',
  NotFoundError: 'No camera found. Connect one and try again, or use emergency unlock in Settings.',
  NotReadableError: 'Camera is busy or unavailable. Close other camera apps, then try again.',
  OverconstrainedError:
    'No compatible camera feed is available. Connect a camera or try emergency unlock in Settings.',
});

/**
 * The text the page shows for any failure. Camera failures are known by
 * their name alone: webviews do not agree on their class (WebKitGTK's
 * OverconstrainedError is no DOMException, for one).
 */
export function describeError(error) {
  const name = error !== null && typeof error === 'object' ? error.name : undefined;
  if (typeof name === 'string' && Object.hasOwn(CAMERA_ERRORS, name)) return CAMERA_ERRORS[name];
  if (error instanceof Error) return error.message;
  if (error !== null && typeof error === 'object' && typeof error.message === 'string') {
    return error.message;
  }
  return String(error);
}

// Small DOM helpers that write only when the value differs.

export function byId(id) {
  return document.getElementById(id);
}

export function setText(id, text) {
  const element = typeof id === 'string' ? byId(id) : id;
  if (element && element.textContent !== text) element.textContent = text;
}

export function setHidden(id, hidden) {
  const element = typeof id === 'string' ? byId(id) : id;
  if (element && element.hidden !== hidden) element.hidden = hidden;
}

export function setAttribute(id, name, value) {
  const element = typeof id === 'string' ? byId(id) : id;
  if (element && element.getAttribute(name) !== value) element.setAttribute(name, value);
}

export function setClass(id, name, on) {
  const element = typeof id === 'string' ? byId(id) : id;
  if (element && element.classList.contains(name) !== on) element.classList.toggle(name, on);
}

/**
 * Writes the outcome of an action into its status line. A refusal takes the
 * page's error look, so that it stands out from the notes around it; the
 * line's own live role announces it.
 */
export function setStatus(id, text, refused = false) {
  const element = typeof id === 'string' ? byId(id) : id;
  if (!element) return;
  setText(element, text);
  setClass(element, 'notice', refused);
  setClass(element, 'error', refused);
}

/**
 * Takes the user to the field a refusal is about: opens a collapsed section
 * around it, marks it invalid with the refusal as its description (read out
 * with the field) and focuses it. With `entry`, a text area also gets that
 * entry selected.
 */
export function focusRefusedField(field, statusId, entry) {
  if (!field) return;
  const section = field.closest('details');
  if (section && !section.open) section.open = true;
  field.setAttribute('aria-invalid', 'true');
  field.setAttribute('aria-describedby', statusId);
  field.focus();
  if (entry !== undefined && typeof field.setSelectionRange === 'function') selectEntry(field, entry);
}

/** Selects the first line or comma-separated piece of a text area that reads `entry` (case and spaces aside). */
function selectEntry(field, entry) {
  const wanted = String(entry).trim().toLowerCase();
  const pieces = /[^\r\n,]+/g;
  for (let match = pieces.exec(field.value); match; match = pieces.exec(field.value)) {
    if (match[0].trim().toLowerCase() !== wanted) continue;
    const start = match.index + match[0].indexOf(match[0].trim());
    field.setSelectionRange(start, start + match[0].trim().length);
    return;
  }
}

/** The first form control that fails its own checks, or null. */
export function firstInvalidField(form) {
  return form ? form.querySelector('input:invalid, select:invalid, textarea:invalid') : null;
}

/** Takes back the marks of an earlier refusal inside `root`. */
export function clearRefusedFields(root) {
  if (!root) return;
  for (const field of root.querySelectorAll('[aria-invalid="true"]')) {
    field.removeAttribute('aria-invalid');
    field.removeAttribute('aria-describedby');
  }
}

/** Writes a failure into the global error banner and shows it. */
export function showGlobalError(error) {
  const banner = byId('global-error');
  if (!banner) return;
  setText(banner, describeError(error));
  setHidden(banner, false);
}
