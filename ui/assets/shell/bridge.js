// The page's link to the desktop core. Inside the app window the shell sets
// `window.__KINETTA_SHELL__` before any script runs, and commands and events
// go over that shell's bridge; the rest of the page never sees which one:
// - WebKitGTK: commands through the message handler "kinetta", whose reply is
//   the command's promise; events through `window.__kinettaDispatch(name, payload)`.
// - WebView2: web messages both ways through `chrome.webview`. A command
//   names its request, { id, command, args }; the answer names it back,
//   { id, ok, value } or { id, ok: false, error }; an event is { event, payload }.
// Without the flag the page runs as a browser preview and an in-memory
// backend answers the commands.

import { createPreviewBackend } from './preview-backend.js';

const global = typeof window === 'undefined' ? globalThis : window;

/** True when the page is shown by the desktop shell; read once, at load. */
export const inShell = Boolean(global.__KINETTA_SHELL__);

function queryParam(name) {
  try {
    return new URLSearchParams(global.location ? global.location.search : '').get(name);
  } catch {
    return null;
  }
}

/** Browser preview with synthetic landmarks instead of a camera (`?demo=1`). */
export const syntheticMode = !inShell && queryParam('demo') === '1';

let preview = null;

/** The preview backend, created on first use (only outside the shell). */
export function previewBackend() {
  if (!preview) preview = createPreviewBackend();
  return preview;
}

/** Turns whatever a failed command produced into the core's message string. */
function commandFailure(error) {
  if (error instanceof Error) return error.message;
  if (typeof error === 'string') return error;
  return String(error);
}

/** WebView2's message port, when the page runs in the Windows app. */
const webview = inShell && global.chrome && global.chrome.webview ? global.chrome.webview : null;

// Commands sent over WebView2 and not answered yet, by request id.
const pending = new Map();
let lastRequest = 0;

function postToWebView2(command, args) {
  const id = ++lastRequest;
  return new Promise((resolve, reject) => {
    pending.set(id, { resolve, reject });
    try {
      webview.postMessage({ id, command, args });
    } catch (error) {
      pending.delete(id);
      reject(commandFailure(error));
    }
  });
}

function onWebMessage(message) {
  const data = message && message.data;
  if (!data || typeof data !== 'object') return;
  if (typeof data.event === 'string') {
    dispatch(data.event, data.payload);
    return;
  }
  const request = pending.get(data.id);
  if (!request) return;
  pending.delete(data.id);
  if (data.ok === true) request.resolve(data.value);
  else request.reject(commandFailure(data.error));
}

/**
 * Sends a named command with its arguments and resolves with the JSON result.
 * A failure rejects with the message string, unchanged.
 */
export function invokeCommand(command, args = {}) {
  if (!inShell) {
    return previewBackend().invoke(command, args);
  }
  if (webview) return postToWebView2(command, args);
  try {
    const handler = global.webkit.messageHandlers.kinetta;
    return Promise.resolve(handler.postMessage({ command, args })).catch((error) => {
      throw commandFailure(error);
    });
  } catch (error) {
    return Promise.reject(commandFailure(error));
  }
}

const listeners = new Map();

function dispatch(name, payload) {
  const handlers = listeners.get(name);
  if (!handlers) return;
  for (const handler of [...handlers]) {
    try {
      handler(payload);
    } catch (error) {
      // One failing handler must not keep the others from the event.
      setTimeout(() => {
        throw error;
      });
    }
  }
}

if (inShell) {
  global.__kinettaDispatch = dispatch;
  if (webview) webview.addEventListener('message', onWebMessage);
}

/**
 * Subscribes to an event pushed by the core. Returns a function that ends the
 * subscription. In the browser preview nothing is ever pushed.
 */
export function listenEvent(name, handler) {
  if (!inShell) return () => {};
  if (!listeners.has(name)) listeners.set(name, new Set());
  listeners.get(name).add(handler);
  return () => {
    const handlers = listeners.get(name);
    if (handlers) handlers.delete(handler);
  };
}
