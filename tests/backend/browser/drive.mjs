/* Drives the helper page in Chromium for the C++ end-to-end tests, which
 * own the backend and the device program. Usage:
 *
 *   node drive.mjs REQUEST.json
 *
 * REQUEST: {url, action, ...}
 *   action "upload": fills the form as a user would and presses the button.
 *     fields: {code, token, cookiePaste, d, ds, dbd, dataDir, watchLimit}
 *             (each optional; typed into the matching field)
 *     uploadId: when set, the upload request leaves the browser with this
 *             lookup id instead of the typed code's (the blob stays sealed
 *             under the typed code), so a device polling with uploadId
 *             receives a blob it cannot open
 *     until:  "sent" stops at the first answer (the page then waits for
 *             the device); "done" (the default) waits until the page says
 *             the device picked the upload up, or an error
 *     timeout: milliseconds for "done" (default 120000)
 *     screenshot: a PNG path for the page at the end
 *     waitingScreenshot: a PNG path for the page while it waits
 *   action "seal": runs the page's own sealing function.
 *     code, text: what to seal
 *
 * Prints one JSON line: {status: {kind, text, help}, states: [status...],
 * requests: [url...], uploads: [{keys, id, blob, raw}], blob, lookupId}
 * and exits 0; exits 1 with the error
 * on standard error when the page cannot be driven. */
import { readFileSync } from 'node:fs';

import { launch, recordRequests } from './lib.mjs';

const FIELD_SELECTORS = {
	code: '#code',
	token: '#token',
	cookiePaste: '#cookie-paste',
	d: '#cookie-d',
	ds: '#cookie-d-s',
	dbd: '#cookie-dbd',
	dataDir: '#data-dir',
	watchLimit: '#watch-limit'
};

async function main() {
	const request = JSON.parse(readFileSync(process.argv[2], 'utf8'));
	const browser = await launch();
	const result = { status: null, states: [], requests: [], uploads: [], blob: null, lookupId: null };
	try {
		const page = await browser.context.newPage();
		result.requests = recordRequests(page);
		page.on('request', (r) => {
			if (r.method() === 'POST' && new URL(r.url()).pathname === '/v2/blob') {
				const raw = r.postData() || '{}';
				const body = JSON.parse(raw);
				result.uploads.push({ keys: Object.keys(body).sort(), id: body.id, blob: body.blob, raw });
			}
		});
		if (request.uploadId) {
			await page.route('**/v2/blob', async (route) => {
				const r = route.request();
				if (r.method() !== 'POST')
					return route.continue();
				const body = JSON.parse(r.postData());
				body.id = request.uploadId;
				return route.continue({ postData: JSON.stringify(body) });
			});
		}
		await page.goto(request.url + '/', { waitUntil: 'load' });

		if (request.action === 'seal') {
			result.blob = await page.evaluate(
				([code, text]) => window.tidewick.sealConfig(code, text),
				[request.code, request.text]
			);
			result.lookupId = await page.evaluate((code) => window.tidewick.lookupId(code), request.code);
		} else if (request.action === 'upload') {
			const fields = request.fields || {};
			if (fields.dataDir || fields.watchLimit)
				await page.click('details summary');
			/* The code is typed key by key; the rest is pasted, as users do. */
			for (const [name, value] of Object.entries(fields)) {
				if (name === 'code')
					await page.locator(FIELD_SELECTORS[name]).pressSequentially(value);
				else
					await page.fill(FIELD_SELECTORS[name], value);
			}
			const status = async () => ({
				kind: (await page.getAttribute('#status', 'class')).replace('notice', '').trim(),
				text: (await page.textContent('#status')).trim(),
				help: (await page.textContent('#status-help')).trim()
			});
			await page.click('#send');
			await page.waitForSelector('#status.wait, #status.ok, #status.error', { timeout: 60000 });
			result.states.push(await status());
			if (request.waitingScreenshot)
				await page.screenshot({ path: request.waitingScreenshot, fullPage: true });
			if ((request.until || 'done') === 'done' && result.states[0].kind === 'wait') {
				await page.waitForSelector('#status.ok, #status.error', { timeout: request.timeout || 120000 });
				result.states.push(await status());
			}
			result.status = result.states[result.states.length - 1];
			if (request.screenshot)
				await page.screenshot({ path: request.screenshot, fullPage: true });
		} else {
			throw new Error('unknown action ' + request.action);
		}
	} finally {
		await browser.close();
	}
	process.stdout.write(JSON.stringify(result) + '\n');
}

main().catch((e) => {
	process.stderr.write(String((e && e.stack) || e) + '\n');
	process.exit(1);
});
