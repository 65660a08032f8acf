/* Shared by the browser scripts: starting tidewick-backend on a loopback
 * port, launching Debian's Chromium through playwright-core (never a
 * downloaded browser) with a fresh profile, and recording every request a
 * page makes. */
import { spawn } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { createInterface } from 'node:readline';

import { chromium } from 'playwright-core';

export const CHROMIUM = process.env.TIDEWICK_CHROMIUM || '/usr/bin/chromium';

/* Flags for a closed network: no background traffic, no QUIC, no sandbox
 * (the tests run as root). */
const CHROMIUM_FLAGS = [
	'--headless',
	'--no-sandbox',
	'--disable-gpu',
	'--disable-quic',
	'--no-first-run',
	'--disable-background-networking',
	'--disable-component-update',
	'--disable-sync'
];

/* Launches Chromium with a fresh user-data directory; extraArgs are added
 * to the flags. Resolves to {context, close()}. */
export async function launch(extraArgs = []) {
	const profile = mkdtempSync(join(tmpdir(), 'tidewick-chromium-'));
	let context;
	try {
		context = await chromium.launchPersistentContext(profile, {
			executablePath: CHROMIUM,
			headless: true,
			args: [...CHROMIUM_FLAGS, ...extraArgs],
			timeout: 30000
		});
	} catch (e) {
		rmSync(profile, { recursive: true, force: true });
		throw e;
	}
	return {
		context,
		async close() {
			await context.close().catch(() => {});
			rmSync(profile, { recursive: true, force: true });
		}
	};
}

/* Starts the backend executable on 127.0.0.1 and a free port. Resolves to
 * {url, port, log(), stop()} once it printed its listening line; log()
 * returns everything it wrote to standard error so far. */
export function startBackend(binary, args = []) {
	return new Promise((resolve, reject) => {
		const child = spawn(binary, ['--listen', '127.0.0.1', '--port', '0', ...args], {
			stdio: ['ignore', 'pipe', 'pipe']
		});
		let stderr = '';
		child.stderr.on('data', (d) => (stderr += d));
		const timer = setTimeout(() => {
			child.kill('SIGKILL');
			reject(new Error('backend did not start: ' + stderr));
		}, 10000);
		child.on('error', (e) => {
			clearTimeout(timer);
			reject(e);
		});
		const lines = createInterface({ input: child.stdout });
		lines.once('line', (line) => {
			clearTimeout(timer);
			const m = /listening on (https?):\/\/127\.0\.0\.1:(\d+)$/.exec(line);
			if (!m) {
				child.kill('SIGKILL');
				reject(new Error('unexpected first line: ' + line));
				return;
			}
			const port = Number(m[2]);
			resolve({
				port,
				/* localhost: a secure context for WebCrypto over plain HTTP. */
				url: m[1] + '://localhost:' + port,
				log: () => stderr,
				stop: () =>
					new Promise((done) => {
						if (child.exitCode !== null || child.signalCode !== null) {
							done(child.exitCode);
							return;
						}
						child.once('exit', (code) => done(code));
						child.kill('SIGTERM');
					})
			});
		});
	});
}

/* Records the URL of every request the page (or its workers) makes. */
export function recordRequests(page) {
	const urls = [];
	page.on('request', (r) => urls.push(r.url()));
	return urls;
}

/* The requests whose origin is not the given one. */
export function foreignRequests(urls, origin) {
	return urls.filter((u) => new URL(u).origin !== origin);
}
