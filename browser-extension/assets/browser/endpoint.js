// Reads Kinetta's status document from its loopback endpoint. Every way of
// not getting a valid document (nobody listening, an error status, a body
// that is not one, a slow, endless or huge answer) gives null; nothing throws.

import { parseStatus } from '../logic/status.js';

export const STATUS_URL = 'http://127.0.0.1:17843/status';

/** The endpoint answers within milliseconds; a slower answer counts as none. */
export const READ_TIMEOUT_MS = 3000;

/** Far above the largest document the program writes (100 names of at most 253 bytes). */
export const MAX_BODY_BYTES = 64 * 1024;

async function readBody(body, maxBytes) {
  const reader = body.getReader();
  const chunks = [];
  let length = 0;
  for (;;) {
    const { done, value } = await reader.read();
    if (done) break;
    length += value.byteLength;
    if (length > maxBytes) {
      await reader.cancel().catch(() => {});
      return null;
    }
    chunks.push(value);
  }
  const bytes = new Uint8Array(length);
  let offset = 0;
  for (const chunk of chunks) {
    bytes.set(chunk, offset);
    offset += chunk.byteLength;
  }
  return new TextDecoder('utf-8', { fatal: true }).decode(bytes);
}

/** The current status document, or null. */
export async function readStatus({ fetch = globalThis.fetch, timeoutMs = READ_TIMEOUT_MS, maxBytes = MAX_BODY_BYTES } = {}) {
  const controller = new AbortController();
  const timer = setTimeout(() => controller.abort(), timeoutMs);
  try {
    const response = await fetch(STATUS_URL, {
      signal: controller.signal,
      cache: 'no-store',
      credentials: 'omit',
      redirect: 'error',
    });
    if (!response.ok || !response.body) return null;
    return parseStatus(await readBody(response.body, maxBytes));
  } catch {
    return null;
  } finally {
    clearTimeout(timer);
    controller.abort();
  }
}
