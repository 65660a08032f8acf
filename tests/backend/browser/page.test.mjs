/* The helper page in Debian's Chromium against the real tidewick-backend
 * (path in TIDEWICK_BACKEND) on a loopback port: what it checks and says,
 * what it sends (a lookup id, never the code), how it follows its upload
 * until the device picks it up, that it loads nothing from elsewhere, and
 * how it reads on a phone. Run with: node --test page.test.mjs */
import assert from 'node:assert/strict';
import { pbkdf2Sync } from 'node:crypto';
import { after, before, describe, test } from 'node:test';

import { foreignRequests, launch, recordRequests, startBackend } from './lib.mjs';

const BACKEND = process.env.TIDEWICK_BACKEND;

let backend;
let browser;

before(async () => {
	assert.ok(BACKEND, 'TIDEWICK_BACKEND names the backend executable');
	/* No upload pacing: the tests upload one after another from one
	 * address (the pacing has tests of its own). */
	backend = await startBackend(BACKEND, ['--rate', '0']);
	browser = await launch();
});

after(async () => {
	if (browser)
		await browser.close();
	if (backend) {
		const status = await backend.stop();
		assert.equal(status, 0, 'the backend exits cleanly on SIGTERM');
	}
});

/* A fresh page on the helper page; its requests and uploads are recorded
 * and checked to stay on the backend's origin when the test ends. */
async function openPage(t, viewport = { width: 390, height: 844 }) {
	const page = await browser.context.newPage();
	await page.setViewportSize(viewport);
	const urls = recordRequests(page);
	const uploads = [];
	page.on('request', (r) => {
		if (r.method() === 'POST')
			uploads.push(r.postData());
	});
	await page.goto(backend.url + '/', { waitUntil: 'load' });
	t.after(async () => {
		assert.deepEqual(foreignRequests(urls, backend.url), [], 'every request goes to the backend');
		await page.close();
	});
	return { page, urls, uploads };
}

async function errorOf(page, id) {
	const slot = page.locator('#' + id + '-error');
	return (await slot.isHidden()) ? '' : (await slot.textContent()).trim();
}

/* The lookup id of a code, as the device derives it. */
function lookupId(code) {
	return pbkdf2Sync(code, 'tidewick lookup v1', 500000, 32, 'sha256').toString('hex');
}

/* Fetches what waits under id, as the device does. */
async function fetchAsDevice(id) {
	const response = await fetch(backend.url.replace('localhost', '127.0.0.1') + '/v2/blob?id=' + id);
	return { status: response.status, body: await response.text() };
}

async function statusOf(page) {
	return {
		kind: (await page.getAttribute('#status', 'class')).replace('notice', '').trim(),
		text: (await page.textContent('#status')).trim(),
		help: (await page.textContent('#status-help')).trim()
	};
}

let codeCounter = 0;
/* A valid code not used by an earlier test (uploads are refused twice). */
function freshCode() {
	const alphabet = 'ABCDEFGHJKMNPQRSTUVWXYZ23456789';
	let n = ++codeCounter;
	let code = 'PAGE';
	for (let i = 0; i < 4; i++) {
		code += alphabet[n % alphabet.length];
		n = Math.floor(n / alphabet.length);
	}
	return code;
}

describe('the code field', () => {
	test('says what is wrong with a code and takes lower case', async (t) => {
		const { page } = await openPage(t);
		const rows = [
			['K7QW3MP', /has 8 characters; this has 7/],
			['K7QW3MPAB', /has 8 characters; this has 9/],
			['K7QW3MPO', /“O” is not part of a code\. Codes never use 0, O, 1, I or L/],
			['K7QW3M1A', /“1” is not part of a code/],
			['K7QW 3MP', /A blank is not part of a code/],
			['K7QW3MP#', /“#” is not part of a code\. Codes use only the letters/],
			['k7qw3mpa', null]
		];
		for (const [typed, expected] of rows) {
			await page.fill('#code', '');
			await page.locator('#code').pressSequentially(typed);
			await page.locator('#code').blur();
			const error = await errorOf(page, 'code');
			if (expected)
				assert.match(error, expected, typed);
			else
				assert.equal(error, '', typed);
		}
		assert.equal(await page.inputValue('#code'), 'K7QW3MPA');
	});

	test('a bad code sends nothing', async (t) => {
		const { page, uploads } = await openPage(t);
		await page.fill('#code', 'K7QW3MI');
		await page.fill('#token', 'xoxc-1');
		await page.fill('#cookie-d', 'xoxd-1');
		await page.click('#send');
		assert.match(await page.textContent('#status'), /Nothing was sent/);
		assert.match(await errorOf(page, 'code'), /not part of a code/);
		assert.deepEqual(uploads, []);
	});
});

describe('the credentials', () => {
	test('a line break or a blank inside a value is refused and nothing is sent', async (t) => {
		const { page, uploads } = await openPage(t);
		await page.fill('#code', freshCode());
		await page.fill('#token', 'xoxc-1111\n2222');
		await page.fill('#cookie-d', 'xoxd-a b');
		await page.fill('#cookie-dbd', 'abc;def');
		await page.click('#send');
		assert.match(await errorOf(page, 'token'), /must be one line/);
		assert.match(await errorOf(page, 'cookie-d'), /must not contain blanks or semicolons/);
		assert.match(await errorOf(page, 'cookie-dbd'), /must not contain blanks or semicolons/);
		assert.equal(await page.locator('#token').getAttribute('aria-invalid'), 'true');
		assert.deepEqual(uploads, []);
	});

	test('the token and the d cookie are required', async (t) => {
		const { page, uploads } = await openPage(t);
		await page.fill('#code', freshCode());
		await page.click('#send');
		assert.match(await errorOf(page, 'token'), /Paste the token/);
		assert.match(await errorOf(page, 'cookie-d'), /d cookie \(xoxd-…\) is needed/);
		assert.deepEqual(uploads, []);
	});

	test('a pasted Cookie header fills d, d-s and dbd and drops the rest', async (t) => {
		const { page } = await openPage(t);
		await page.fill('#cookie-paste', 'Cookie: b=xyz; d=xoxd-a%2Fb%3D%3D; lc=17; d-s=1700000000; dbd=eyJh=');
		assert.equal(await page.inputValue('#cookie-d'), 'xoxd-a%2Fb%3D%3D');
		assert.equal(await page.inputValue('#cookie-d-s'), '1700000000');
		assert.equal(await page.inputValue('#cookie-dbd'), 'eyJh=');
		assert.equal(await errorOf(page, 'cookie-paste'), '');
		/* A paste without d, or over two lines, is refused with a reason. */
		await page.fill('#cookie-paste', 'b=xyz; dbd=1');
		assert.match(await errorOf(page, 'cookie-paste'), /No d cookie in this paste/);
		await page.fill('#cookie-paste', 'd=xoxd-1;\ndbd=2');
		assert.match(await errorOf(page, 'cookie-paste'), /as one line/);
	});

	test('limits are those of the device: bytes, not characters', async (t) => {
		const { page } = await openPage(t);
		const rows = [
			[{ token: 'x'.repeat(1023), cookies: { d: 'v' } }, null],
			[{ token: 'x'.repeat(1024), cookies: { d: 'v' } }, 'token'],
			[{ token: 'é'.repeat(512), cookies: { d: 'v' } }, 'token'],
			[{ token: 't', cookies: { d: 'v'.repeat(2047) } }, null],
			[{ token: 't', cookies: { d: 'v'.repeat(2048) } }, 'd'],
			[{ token: 't', cookies: { d: 'v', dbd: 'v'.repeat(2048) } }, 'dbd'],
			[{ token: 't', cookies: { d: 'v' }, dataDir: '/' + 'd'.repeat(254) }, null],
			[{ token: 't', cookies: { d: 'v' }, dataDir: '/' + 'd'.repeat(255) }, 'dataDir'],
			[{ token: 't', cookies: { d: 'v' }, dataDir: '/mnt/us\r' + 'x' }, 'dataDir'],
			[{ token: 't', cookies: { d: 'v' }, watchLimit: '8' }, null],
			[{ token: 't', cookies: { d: 'v' }, watchLimit: '9' }, 'watchLimit'],
			[{ token: 't', cookies: { d: 'v' }, watchLimit: '0' }, 'watchLimit'],
			[{ token: 't', cookies: { d: 'v' }, watchLimit: '3x' }, 'watchLimit']
		];
		for (const [fields, failing] of rows) {
			const r = await page.evaluate((f) => window.tidewick.buildConfig(f), fields);
			const label = JSON.stringify(fields).slice(0, 80);
			if (failing)
				assert.deepEqual(Object.keys(r.errors || {}), [failing], label);
			else
				assert.equal(typeof r.text, 'string', label);
		}
	});

	test('the configuration text is in the device format, one line a value', async (t) => {
		const { page } = await openPage(t);
		const r = await page.evaluate(() =>
			window.tidewick.buildConfig({
				token: ' xoxc-1 ',
				cookies: { d: 'xoxd-2', 'd-s': '', dbd: 'e=' },
				dataDir: '',
				watchLimit: '4'
			})
		);
		assert.equal(r.text, '# tidewick config v1\ntoken=xoxc-1\nwatch_limit=4\ncookie.d=xoxd-2\ncookie.dbd=e=\n');
	});
});

describe('sending', () => {
	test('the upload carries the lookup id and the sealed blob, never the code', async (t) => {
		const { page, uploads, urls } = await openPage(t);
		const code = freshCode();
		await page.locator('#code').pressSequentially(code.toLowerCase());
		await page.fill('#token', 'xoxc-5555-secret');
		await page.fill('#cookie-d', 'xoxd-6666-secret');
		await page.click('#send');
		await page.waitForSelector('#status.wait, #status.ok, #status.error');
		assert.equal((await statusOf(page)).text, 'waiting for the device…');
		assert.equal(uploads.length, 1);
		const body = JSON.parse(uploads[0]);
		assert.deepEqual(Object.keys(body).sort(), ['blob', 'id']);
		assert.equal(body.id, lookupId(code));
		assert.match(body.blob, /^[A-Za-z0-9+/]+={0,2}$/);
		assert.ok(!uploads[0].includes('secret'));
		for (const text of [...urls, ...uploads]) {
			assert.ok(!text.includes(code), text);
			assert.ok(!text.toLowerCase().includes(code.toLowerCase()), text);
		}
		/* The same code again: answered like any upload, and the first
		 * blob stays the one the device gets. */
		await page.click('#send');
		await page.waitForFunction(() => document.querySelector('#status').className.includes('wait'));
		assert.equal(uploads.length, 2);
		const fetched = await fetchAsDevice(body.id);
		assert.equal(fetched.status, 200);
		assert.equal(fetched.body, body.blob);
	});

	test('the page waits for the device, then says it picked the upload up and what to do on an error', async (t) => {
		const { page, urls } = await openPage(t);
		const code = freshCode();
		await page.fill('#code', code);
		await page.fill('#token', 'xoxc-1');
		await page.fill('#cookie-d', 'xoxd-1');
		await page.click('#send');
		await page.waitForSelector('#status.wait');
		const waiting = await statusOf(page);
		assert.equal(waiting.text, 'waiting for the device…');
		assert.match(waiting.help, /backend_url/);
		/* Still waiting while nobody fetches. */
		await page.waitForFunction(
			() => performance.getEntriesByType('resource').filter((e) => e.name.includes('/v2/status')).length >= 2
		);
		assert.equal((await statusOf(page)).kind, 'wait');
		assert.equal((await fetchAsDevice(lookupId(code))).status, 200);
		await page.waitForSelector('#status.ok', { timeout: 30000 });
		const done = await statusOf(page);
		assert.equal(done.text, 'picked up by the device');
		assert.match(done.help, /If it shows an error/);
		assert.match(done.help, /start over here with the code the Kindle shows now/);
		/* The page asked by its receipt alone. */
		const asked = urls.filter((u) => u.includes('/v2/status'));
		assert.ok(asked.length >= 1);
		for (const u of asked)
			assert.match(new URL(u).search, /^\?receipt=[0-9a-f]{32}$/);
	});

	test('an upload the device never fetched ends in a clear error', async (t) => {
		const { page } = await openPage(t);
		/* The ten-minute window, ended by the server's answer. */
		await page.route('**/v2/status?*', (route) =>
			route.fulfill({ status: 200, contentType: 'application/json', body: '{"ok":true,"state":"none"}' })
		);
		await page.fill('#code', freshCode());
		await page.fill('#token', 'xoxc-1');
		await page.fill('#cookie-d', 'xoxd-1');
		await page.click('#send');
		await page.waitForSelector('#status.error', { timeout: 30000 });
		const s = await statusOf(page);
		assert.match(s.text, /did not fetch this upload in time/);
		assert.match(s.help, /new code/);
	});

	test('a backend restart while the page waits says so and asks to send again', async (t) => {
		/* A backend of this test's own, restarted on the same port: the
		 * page's origin stays the same, its upload is gone. */
		let own = await startBackend(BACKEND, ['--rate', '0']);
		t.after(async () => {
			if (own)
				await own.stop();
		});
		const page = await browser.context.newPage();
		t.after(() => page.close());
		const urls = recordRequests(page);
		await page.goto(own.url + '/', { waitUntil: 'load' });
		await page.fill('#code', freshCode());
		await page.fill('#token', 'xoxc-1');
		await page.fill('#cookie-d', 'xoxd-1');
		await page.click('#send');
		await page.waitForSelector('#status.wait');
		const port = own.port;
		assert.equal(await own.stop(), 0);
		own = null;
		own = await startBackend(BACKEND, ['--rate', '0', '--port', String(port)]);
		await page.waitForSelector('#status.error', { timeout: 30000 });
		const s = await statusOf(page);
		assert.equal(s.text, 'tidewick-backend restarted and no longer holds this upload.');
		assert.match(s.help, /Press “Seal and send to the Kindle” again/);
		assert.match(s.help, /If it shows a new code by now, type that one/);
		if (process.env.TIDEWICK_PAGE_SHOTS)
			await page.screenshot({ path: process.env.TIDEWICK_PAGE_SHOTS + '/restarted.png', fullPage: true });
		/* Sent again, it waits for the device as before. */
		await page.click('#send');
		await page.waitForSelector('#status.wait');
		assert.deepEqual(foreignRequests(urls, own.url), []);
	});

	test('a phone-sized window shows the form without sideways scrolling', async (t) => {
		const { page } = await openPage(t, { width: 360, height: 740 });
		const widths = await page.evaluate(() => [document.documentElement.scrollWidth, window.innerWidth]);
		assert.ok(widths[0] <= widths[1], 'content ' + widths[0] + ' px in a ' + widths[1] + ' px window');
		/* 16 px text in the fields keeps phones from zooming in on focus. */
		const size = await page.evaluate(() => parseFloat(getComputedStyle(document.querySelector('#token')).fontSize));
		assert.ok(size >= 16);
		const box = await page.locator('#send').boundingBox();
		assert.ok(box.width > 300 && box.height >= 40, 'a wide button: ' + JSON.stringify(box));
	});
});

describe('outside a secure context', () => {
	test('the page says how to open it and does not offer to send', async () => {
		/* A name other than localhost for the same loopback server: plain
		 * HTTP there is not a secure context, and WebCrypto is missing. */
		const insecure = await launch(['--host-resolver-rules=MAP tidewick.test 127.0.0.1']);
		try {
			const page = await insecure.context.newPage();
			const urls = recordRequests(page);
			const origin = 'http://tidewick.test:' + backend.port;
			await page.goto(origin + '/', { waitUntil: 'load' });
			assert.equal(await page.evaluate(() => window.isSecureContext), false);
			assert.equal(await page.evaluate(() => Boolean(window.crypto.subtle)), false);
			assert.ok(await page.locator('#insecure').isVisible());
			const text = await page.textContent('#insecure');
			assert.match(text.replace(/\s+/g, ' '), new RegExp('http://localhost:' + backend.port + '/'));
			assert.ok(await page.locator('#send').isDisabled());
			assert.deepEqual(foreignRequests(urls, origin), []);
		} finally {
			await insecure.close();
		}
	});
});
