// What the extension's end-to-end tests run against: the real program
// (build/kinetta) with folders of its own and a test hosts file bind-mounted
// over /etc/hosts in a private mount namespace; a local web server that
// answers for every site name; and a stand-in for the status endpoint that
// sends whatever document a test gives it. The suite's script runs all of it
// in a network namespace of its own (port 17843 is private) on Xvfb.

import { spawn, spawnSync } from 'node:child_process';
import { mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import http from 'node:http';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

export const root = resolve(dirname(fileURLToPath(import.meta.url)), '../../..');
export const EXTENSION = join(root, 'build/browser-extension');
export const PROGRAM = join(root, 'build/kinetta');
export const ENDPOINT_PORT = 17843;

/** Polls `check` (sync or async) until it gives a truthy value; that value, or throws after `ms`. */
export async function until(check, what, ms = 60000, every = 200) {
  const deadline = Date.now() + ms;
  let last;
  for (;;) {
    try {
      last = await settledBy(check(), deadline);
      if (last) return last;
    } catch (error) {
      last = error;
    }
    if (Date.now() > deadline) throw new Error(`waited ${ms} ms for ${what}; last: ${last}`);
    await new Promise((done) => setTimeout(done, every));
  }
}

// A probe of a tab in the middle of a navigation (its title, an evaluation)
// can wait for a document that never comes; it must not hold the wait past
// its deadline.
function settledBy(probe, deadline) {
  let timer;
  const late = new Promise((_, fail) => {
    timer = setTimeout(() => fail(new Error('the probe did not answer')), Math.max(0, deadline - Date.now()) + 1000);
  });
  return Promise.race([Promise.resolve(probe), late]).finally(() => clearTimeout(timer));
}

/** The status document as the endpoint gives it now, or null. */
export async function statusDocument() {
  try {
    const answer = await fetch(`http://127.0.0.1:${ENDPOINT_PORT}/status`, { signal: AbortSignal.timeout(2000) });
    return answer.ok ? await answer.json() : null;
  } catch {
    return null;
  }
}

/**
 * A web server that stands in for every site: each page names its host and
 * path in its title, and the server remembers which hosts asked for which
 * paths. "/framed" holds a frame of FRAME_HOST.
 */
export async function startSites(port = 0) {
  const seen = [];
  const server = http.createServer((request, response) => {
    const host = (request.headers.host ?? '').replace(/:\d+$/, '');
    seen.push(`${host}${request.url}`);
    const [path, query] = request.url.split('?');
    const frame = path === '/framed' ? `<iframe title="framed page" src="http://${query}/inner"></iframe>` : '';
    response.writeHead(200, { 'Content-Type': 'text/html; charset=utf-8' });
    response.end(`<!doctype html><title>site ${host}${path}</title><h1>${host}</h1>${frame}`);
  });
  await new Promise((done) => server.listen(port, '127.0.0.1', done));
  return { port: server.address().port, seen, close: () => new Promise((done) => server.close(done)) };
}

/**
 * A stand-in for the endpoint on 127.0.0.1:17843. `answer(request, response)`
 * is set by the test; `requests` counts the requests so far.
 */
export async function startFakeEndpoint() {
  const fake = { requests: 0, answer: (request, response) => response.end() };
  const sockets = new Set();
  const server = http.createServer((request, response) => {
    fake.requests += 1;
    fake.answer(request, response);
  });
  server.on('connection', (socket) => {
    sockets.add(socket);
    socket.on('close', () => sockets.delete(socket));
  });
  await new Promise((done) => server.listen(ENDPOINT_PORT, '127.0.0.1', done));
  fake.close = () => {
    for (const socket of sockets) socket.destroy();
    return new Promise((done) => server.close(done));
  };
  return fake;
}

/** One run of the real program, in folders of its own. */
export class Kinetta {
  constructor() {
    this.folder = mkdtempSync(join(tmpdir(), 'kinetta-extension-e2e-'));
    for (const name of ['config', 'data', 'cache', 'runtime']) mkdirSync(join(this.folder, name), { mode: 0o700 });
    this.hosts = join(this.folder, 'hosts');
    writeFileSync(this.hosts, '127.0.0.1\tlocalhost\n');
    this.gateFile = join(this.folder, 'config/velmar.tovari.kinetta/gate-state.json');
    this.process = null;
  }

  /** Starts the program and waits until its endpoint answers. */
  async start() {
    const env = {
      ...process.env,
      XDG_CONFIG_HOME: join(this.folder, 'config'),
      XDG_DATA_HOME: join(this.folder, 'data'),
      XDG_CACHE_HOME: join(this.folder, 'cache'),
      XDG_RUNTIME_DIR: join(this.folder, 'runtime'),
      NO_AT_BRIDGE: '1',
    };
    const namespace = process.getuid() === 0 ? [] : ['--map-root-user'];
    this.stderr = '';
    this.process = spawn(
      'unshare',
      ['--mount', '--propagation', 'private', ...namespace, 'sh', '-c', 'mount --bind "$0" /etc/hosts && exec "$@"', this.hosts, PROGRAM],
      { env, stdio: ['ignore', 'ignore', 'pipe'] },
    );
    this.process.stderr.on('data', (chunk) => {
      this.stderr += chunk;
    });
    this.exited = new Promise((done) => this.process.on('exit', (code, signal) => done(code ?? signal)));
    await until(statusDocument, `the program's endpoint (stderr: ${this.stderr})`);
  }

  /** Ends the program as the session's end does (it restores the hosts file first). */
  async stop() {
    if (!this.process) return;
    this.process.kill('SIGTERM');
    const status = await this.exited;
    this.process = null;
    return status;
  }

  /** "Lock now" from the tray, through the program's application actions on the session bus. */
  lockNow() {
    const called = spawnSync(
      'gdbus',
      ['call', '--session', '--dest', 'velmar.tovari.kinetta', '--object-path', '/velmar/tovari/kinetta',
        '--method', 'org.gtk.Actions.Activate', 'lock', '[]', '{}'],
      { encoding: 'utf8' },
    );
    if (called.status !== 0) throw new Error(`Lock now failed: ${called.stderr}`);
  }

  /** Opens today's gate in the stopped program's gate file, as a finished set leaves it. */
  openGateWhileStopped() {
    const gate = JSON.parse(readFileSync(this.gateFile, 'utf8'));
    gate.locked = false;
    writeFileSync(this.gateFile, `${JSON.stringify(gate, null, 2)}\n`);
  }

  async dispose() {
    await this.stop();
    rmSync(this.folder, { recursive: true, force: true });
  }
}
