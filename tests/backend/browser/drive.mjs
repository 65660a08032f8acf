/* Drives the helper page in Chromium for the C++ end-to-end tests, which
 * own the backend and the device program. Usage:
 *
 *   node drive.mjs REQUEST.json
 *
 * REQUEST: {url, action, ...}
 *   action "upload": fills the form as a user would and presses the button.
 *     fields: {code, token, cookiePaste, d, ds, dbd, dataDir, watchLimit}
 *             (each optional; typed into the matching field)
 *     uploadCode: when set, the upload request leaves the browser with this
 *             code instead of the typed one (the blob stays sealed under
 *             the typed code), so a device polling with uploadCode
 *             receives a blob it cannot open
 *     screenshot: a PNG path for the page after the answer
 *   action "seal": runs the page's own sealing function.
 *     code, text: what to seal
 *
 * Prints one JSON line: {status: {kind, text}, requests: [url...],
 * uploads: [{keys, code, blob}], blob} and exits 0; exits 1 with the error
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
	const result = { status: null, requests: [], uploads: [], blob: null };
	try {
		const page = await browser.context.newPage();
		result.requests = recordRequests(page);
		page.on('request', (r) => {
			if (r.method() === 'POST' && new URL(r.url()).pathname === '/blob') {
				const body = JSON.parse(r.postData() || '{}');
				result.uploads.push({ keys: Object.keys(body).sort(), code: body.code, blob: body.blob });
			}
		});
		if (request.uploadCode) {
			await page.route('**/blob', async (route) => {
				const r = route.request();
				if (r.method() !== 'POST')
					return route.continue();
				const body = JSON.parse(r.postData());
				body.code = request.uploadCode;
				return route.continue({ postData: JSON.stringify(body) });
			});
		}
		await page.goto(request.url + '/', { waitUntil: 'load' });

		if (request.action === 'seal') {
			result.blob = await page.evaluate(
				([code, text]) => window.tidewick.sealConfig(code, text),
				[request.code, request.text]
			);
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
			await page.click('#send');
			await page.waitForSelector('#status.ok, #status.error', { timeout: 30000 });
			result.status = {
				kind: (await page.getAttribute('#status', 'class')).replace('notice', '').trim(),
				text: (await page.textContent('#status')).trim()
			};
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
