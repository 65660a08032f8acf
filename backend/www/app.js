/* Tidewick's helper page: checks the one-time code and the captured
 * credentials, builds the configuration text the device reads, seals it
 * with the code in this browser (WebCrypto) and uploads only the sealed
 * blob, filed under a lookup id derived from the code, to the server it
 * came from; then follows the upload by its receipt until the device has
 * picked it up, or says so when the window ended or the server restarted
 * and lost it. The code itself never leaves this browser. Nothing is
 * loaded from, or sent to, anywhere else. */
'use strict';

(function () {
	const CODE_ALPHABET = 'ABCDEFGHJKMNPQRSTUVWXYZ23456789';
	const CODE_LEN = 8;
	const KDF_ITERATIONS = 200000;
	const NONCE_LEN = 12;
	/* The lookup id: PBKDF2-HMAC-SHA256 of the code under this fixed salt,
	 * 256 bits in lower-case hex, as the device derives it. */
	const LOOKUP_SALT = 'tidewick lookup v1';
	const LOOKUP_ITERATIONS = 500000;
	/* Following an upload: a status question this often, and at most this
	 * many retries of an upload the server asks to slow down. */
	const STATUS_EVERY_MS = 1000;
	const UPLOAD_RETRIES = 3;
	/* Longest values the device's configuration parser accepts, in UTF-8
	 * bytes; a longer value makes it refuse the whole file. */
	const TOKEN_MAX = 1023;
	const COOKIE_VALUE_MAX = 2047;
	const DATA_DIR_MAX = 255;
	const WATCH_MAX = 8;
	/* The cookies of the Slack web client that the device sends, in the
	 * order they are written. */
	const COOKIE_NAMES = ['d', 'd-s', 'dbd'];

	const encoder = new TextEncoder();

	function byteLength(text) {
		return encoder.encode(text).length;
	}

	/* The code as the device shows it: capitals of its alphabet, 8 of
	 * them. Blanks around it are dropped and lower case is raised.
	 * Returns {code} or {error}. */
	function normaliseCode(raw) {
		const code = String(raw || '').trim().toUpperCase();
		if (code.length === 0)
			return { error: 'Type the code that the Kindle shows.' };
		for (const ch of code) {
			if (!CODE_ALPHABET.includes(ch)) {
				const hint = '0O1IL'.includes(ch)
					? ' Codes never use 0, O, 1, I or L: check the Kindle\'s screen.'
					: ' Codes use only the letters A–Z (without I, L and O) and the digits 2–9.';
				const shown = /\s/.test(ch) ? 'A blank' : '“' + ch + '”';
				return { error: shown + ' is not part of a code.' + hint };
			}
		}
		if (code.length !== CODE_LEN)
			return {
				error: 'The code has ' + CODE_LEN + ' characters; this has ' + code.length + '.'
			};
		return { code };
	}

	/* A value the device stores on one line of its configuration file:
	 * trimmed, then refused when it holds a line break or NUL or is longer
	 * than max bytes. Returns {value} or {error}. */
	function oneLine(raw, what, max) {
		const value = String(raw || '').trim();
		if (/[\r\n]/.test(value))
			return { error: 'The ' + what + ' must be one line: it contains a line break.' };
		if (value.includes('\0'))
			return { error: 'The ' + what + ' contains a NUL character.' };
		const bytes = byteLength(value);
		if (bytes > max)
			return {
				error: 'The ' + what + ' is ' + bytes + ' bytes long; the Kindle takes at most ' + max + '.'
			};
		return { value };
	}

	/* A cookie value as the browser stores it: one line, no blanks and no
	 * semicolons (they would break the Cookie header the device sends). */
	function cookieValue(raw, name) {
		const r = oneLine(raw, 'cookie ' + name, COOKIE_VALUE_MAX);
		if (r.error)
			return r;
		if (/[\s;]/.test(r.value))
			return { error: 'The cookie ' + name + ' must not contain blanks or semicolons.' };
		return r;
	}

	/* Splits a pasted Cookie header ("Cookie: a=1; d=xoxd-…; dbd=…", the
	 * "Cookie:" optional) into the cookies the device needs. Returns
	 * {cookies: {name: value}} with the names found, or {error}. */
	function splitCookieHeader(raw) {
		let text = String(raw || '').trim();
		if (/[\r\n]/.test(text))
			return { error: 'Paste the Cookie header as one line: this paste holds a line break.' };
		text = text.replace(/^cookie:\s*/i, '');
		const cookies = {};
		for (const part of text.split(';')) {
			const eq = part.indexOf('=');
			if (eq < 0)
				continue;
			const name = part.slice(0, eq).trim();
			if (COOKIE_NAMES.includes(name) && !(name in cookies))
				cookies[name] = part.slice(eq + 1).trim();
		}
		if (!('d' in cookies))
			return { error: 'No d cookie in this paste: copy the whole Cookie header of app.slack.com.' };
		return { cookies };
	}

	/* The configuration text in the device's format: key=value lines, one
	 * LF after each. fields: {token, cookies: {d, 'd-s', dbd}, dataDir,
	 * watchLimit}. Returns {text} or {errors: {field: message}} with the
	 * fields named token, d, d-s, dbd, dataDir, watchLimit. */
	function buildConfig(fields) {
		const errors = {};
		const lines = ['# tidewick config v1'];
		const token = oneLine(fields.token, 'token', TOKEN_MAX);
		if (token.error)
			errors.token = token.error;
		else if (!token.value)
			errors.token = 'Paste the token (xoxc-…) of the Slack web client.';
		else
			lines.push('token=' + token.value);

		const dataDir = oneLine(fields.dataDir, 'data directory', DATA_DIR_MAX);
		if (dataDir.error)
			errors.dataDir = dataDir.error;
		else if (dataDir.value)
			lines.push('data_dir=' + dataDir.value);

		const watch = String(fields.watchLimit || '').trim();
		if (watch) {
			const n = /^[0-9]{1,2}$/.test(watch) ? Number(watch) : NaN;
			if (!(n >= 1 && n <= WATCH_MAX))
				errors.watchLimit = 'Watch from 1 to ' + WATCH_MAX + ' conversations.';
			else
				lines.push('watch_limit=' + n);
		}

		const cookies = fields.cookies || {};
		for (const name of COOKIE_NAMES) {
			const c = cookieValue(cookies[name], name);
			if (c.error)
				errors[name] = c.error;
			else if (c.value)
				lines.push('cookie.' + name + '=' + c.value);
			else if (name === 'd')
				errors.d = 'The d cookie (xoxd-…) is needed with a web-client token.';
		}
		if (Object.keys(errors).length)
			return { errors };
		return { text: lines.join('\n') + '\n' };
	}

	function base64(bytes) {
		let binary = '';
		for (let i = 0; i < bytes.length; i += 0x8000)
			binary += String.fromCharCode.apply(null, bytes.subarray(i, i + 0x8000));
		return btoa(binary);
	}

	/* Seals text under code: a random 12-byte nonce salts PBKDF2-HMAC-
	 * SHA256 (200000 iterations) of the code into an AES-256-GCM key, and
	 * is the GCM IV too. Resolves to base64 of nonce || ciphertext || tag. */
	async function sealConfig(code, text) {
		const subtle = window.crypto && window.crypto.subtle;
		if (!subtle)
			throw new Error('WebCrypto is not available on this page');
		const nonce = window.crypto.getRandomValues(new Uint8Array(NONCE_LEN));
		const material = await subtle.importKey('raw', encoder.encode(code), 'PBKDF2', false, [
			'deriveKey'
		]);
		const key = await subtle.deriveKey(
			{ name: 'PBKDF2', hash: 'SHA-256', salt: nonce, iterations: KDF_ITERATIONS },
			material,
			{ name: 'AES-GCM', length: 256 },
			false,
			['encrypt']
		);
		const sealed = new Uint8Array(
			await subtle.encrypt({ name: 'AES-GCM', iv: nonce, tagLength: 128 }, key, encoder.encode(text))
		);
		const blob = new Uint8Array(NONCE_LEN + sealed.length);
		blob.set(nonce, 0);
		blob.set(sealed, NONCE_LEN);
		return base64(blob);
	}

	function hex(bytes) {
		return Array.from(bytes, (b) => b.toString(16).padStart(2, '0')).join('');
	}

	/* The lookup id of a code: what the server files the blob under and
	 * what the device asks for. Resolves to 64 lower-case hex digits. */
	async function lookupId(code) {
		const subtle = window.crypto && window.crypto.subtle;
		if (!subtle)
			throw new Error('WebCrypto is not available on this page');
		const material = await subtle.importKey('raw', encoder.encode(code), 'PBKDF2', false, [
			'deriveBits'
		]);
		const bits = await subtle.deriveBits(
			{ name: 'PBKDF2', hash: 'SHA-256', salt: encoder.encode(LOOKUP_SALT), iterations: LOOKUP_ITERATIONS },
			material,
			256
		);
		return hex(new Uint8Array(bits));
	}

	function sleep(ms) {
		return new Promise((resolve) => setTimeout(resolve, ms));
	}

	/* What the user reads while the upload waits, once the device has it,
	 * and what to do when the device then shows an error. */
	const TEXT_WAITING = 'waiting for the device…';
	const HELP_WAITING =
		'The Kindle asks every few seconds. If nothing happens within a minute, check that the Kindle still shows this code and that its backend_url points at this computer.';
	const TEXT_PICKED_UP = 'picked up by the device';
	const HELP_PICKED_UP =
		'The Kindle now opens the configuration and checks it with Slack. If it shows an error instead of Slack — for example “the blob did not decrypt”, after a mistyped code — it also shows a new code: start over here with the code the Kindle shows now.';
	const TEXT_EXPIRED = 'The Kindle did not fetch this upload in time.';
	const HELP_EXPIRED =
		'Its code lives ten minutes. Start Tidewick on the Kindle again and send with the new code it shows.';
	/* The server answers for another process than the one that took the
	 * upload: it restarted, and uploads live in its memory only. */
	const TEXT_RESTARTED = 'tidewick-backend restarted and no longer holds this upload.';
	const HELP_RESTARTED =
		'Press “Seal and send to the Kindle” again: the Kindle keeps asking with the code it shows until that code\'s ten minutes are up. If it shows a new code by now, type that one.';

	/* Answers of POST /v2/blob other than 201, worded for the user. */
	const UPLOAD_REFUSALS = {
		413: 'The sealed configuration is too large for the server.',
		429: 'The server asks this computer to slow down; press the button again in a few seconds.',
		503: 'The server holds too many uploads right now; try again in a few minutes.'
	};

	/* Sends the sealed blob under id. Resolves to {receipt, expiresIn,
	 * instance} (the server process that took it) or {error}. A 429 is
	 * retried after the time the server names. */
	async function upload(id, blob) {
		for (let attempt = 0; ; attempt++) {
			let response;
			try {
				response = await fetch('/v2/blob', {
					method: 'POST',
					headers: { 'Content-Type': 'application/json' },
					body: JSON.stringify({ id, blob }),
					cache: 'no-store',
					credentials: 'omit',
					referrerPolicy: 'no-referrer'
				});
			} catch (e) {
				return { error: 'Could not reach the server: is tidewick-backend still running?' };
			}
			let answer = {};
			try {
				answer = await response.json();
			} catch (e) {
				answer = {};
			}
			if (response.status === 201 && typeof answer.receipt === 'string')
				return {
					receipt: answer.receipt,
					expiresIn: Number(answer.expires_in) || 600,
					instance: typeof answer.instance === 'string' ? answer.instance : ''
				};
			if (response.status === 429 && attempt < UPLOAD_RETRIES) {
				const wait = Number(response.headers.get('Retry-After')) || 1;
				await sleep(Math.min(wait, 5) * 1000);
				continue;
			}
			const known = UPLOAD_REFUSALS[response.status];
			if (known)
				return { error: known };
			const detail = answer.message || '';
			return { error: 'The server refused the upload (' + response.status + (detail ? ': ' + detail : '') + ').' };
		}
	}

	/* Asks what became of an upload until the device fetched it or the
	 * window ended; resolves to 'fetched', 'none', 'restarted' (the answer
	 * came from another server process than the upload's) or 'stopped' (a
	 * newer upload took over, watch.stopped set). */
	async function follow(receipt, expiresIn, instance, watch) {
		const until = Date.now() + (expiresIn + 5) * 1000;
		while (!watch.stopped && Date.now() < until) {
			await sleep(STATUS_EVERY_MS);
			if (watch.stopped)
				break;
			try {
				const response = await fetch('/v2/status?receipt=' + encodeURIComponent(receipt), {
					cache: 'no-store',
					credentials: 'omit',
					referrerPolicy: 'no-referrer'
				});
				if (response.ok) {
					const answer = await response.json();
					if (instance && typeof answer.instance === 'string' && answer.instance !== instance)
						return 'restarted';
					if (answer.state === 'fetched' || answer.state === 'none')
						return answer.state;
				}
			} catch (e) {
				/* The server may be restarting: ask again. */
			}
		}
		return watch.stopped ? 'stopped' : 'none';
	}

	/* ---- the form ---- */

	const FIELD_IDS = {
		code: 'code',
		token: 'token',
		d: 'cookie-d',
		'd-s': 'cookie-d-s',
		dbd: 'cookie-dbd',
		dataDir: 'data-dir',
		watchLimit: 'watch-limit',
		paste: 'cookie-paste'
	};

	function $(id) {
		return document.getElementById(id);
	}

	function showFieldError(field, message) {
		const input = $(FIELD_IDS[field]);
		const slot = $(FIELD_IDS[field] + '-error');
		if (!input || !slot)
			return;
		slot.textContent = message || '';
		slot.hidden = !message;
		if (message)
			input.setAttribute('aria-invalid', 'true');
		else
			input.removeAttribute('aria-invalid');
	}

	/* The status line (kind: busy, wait, ok or error) and the advice under
	 * it. */
	function showStatus(kind, message, help) {
		const status = $('status');
		status.textContent = message;
		status.className = 'notice ' + kind;
		status.hidden = !message;
		const slot = $('status-help');
		slot.textContent = help || '';
		slot.hidden = !help;
	}

	function clearErrors() {
		for (const field of Object.keys(FIELD_IDS))
			showFieldError(field, '');
	}

	function onPaste() {
		const raw = $(FIELD_IDS.paste).value;
		if (!raw.trim()) {
			showFieldError('paste', '');
			return;
		}
		const r = splitCookieHeader(raw);
		if (r.error) {
			showFieldError('paste', r.error);
			return;
		}
		showFieldError('paste', '');
		for (const name of COOKIE_NAMES) {
			$(FIELD_IDS[name]).value = r.cookies[name] || '';
			showFieldError(name, '');
		}
	}

	/* The upload being followed; a new one stops the old one's questions. */
	let watch = { stopped: true };

	async function onSubmit(event) {
		event.preventDefault();
		watch.stopped = true;
		clearErrors();
		showStatus('', '');
		const c = normaliseCode($(FIELD_IDS.code).value);
		if (c.code)
			$(FIELD_IDS.code).value = c.code;
		const built = buildConfig({
			token: $(FIELD_IDS.token).value,
			cookies: {
				d: $(FIELD_IDS.d).value,
				'd-s': $(FIELD_IDS['d-s']).value,
				dbd: $(FIELD_IDS.dbd).value
			},
			dataDir: $(FIELD_IDS.dataDir).value,
			watchLimit: $(FIELD_IDS.watchLimit).value
		});
		const errors = Object.assign({}, built.errors || {});
		if (c.error)
			errors.code = c.error;
		if (Object.keys(errors).length) {
			for (const [field, message] of Object.entries(errors))
				showFieldError(field, message);
			if (errors.dataDir || errors.watchLimit)
				document.querySelector('details').open = true;
			showStatus('error', 'Nothing was sent: correct the marked fields.');
			const first = Object.keys(FIELD_IDS).find((f) => errors[f]);
			$(FIELD_IDS[first]).focus();
			return;
		}
		const button = $('send');
		button.disabled = true;
		showStatus('busy', 'Sealing and sending…');
		let sent;
		try {
			const [id, blob] = await Promise.all([lookupId(c.code), sealConfig(c.code, built.text)]);
			sent = await upload(id, blob);
		} catch (e) {
			sent = { error: 'Sealing failed in this browser: ' + e.message };
		} finally {
			button.disabled = false;
		}
		if (sent.error) {
			showStatus('error', sent.error);
			return;
		}
		const mine = { stopped: false };
		watch = mine;
		showStatus('wait', TEXT_WAITING, HELP_WAITING);
		const state = await follow(sent.receipt, sent.expiresIn, sent.instance, mine);
		if (state === 'fetched')
			showStatus('ok', TEXT_PICKED_UP, HELP_PICKED_UP);
		else if (state === 'restarted')
			showStatus('error', TEXT_RESTARTED, HELP_RESTARTED);
		else if (state === 'none')
			showStatus('error', TEXT_EXPIRED, HELP_EXPIRED);
	}

	function start() {
		const secure = window.isSecureContext && window.crypto && window.crypto.subtle;
		if (!secure) {
			$('insecure-port').textContent = location.port || (location.protocol === 'https:' ? '443' : '80');
			$('insecure').hidden = false;
			$('send').disabled = true;
		}
		$('setup').addEventListener('submit', onSubmit);
		$(FIELD_IDS.paste).addEventListener('input', onPaste);
		$(FIELD_IDS.code).addEventListener('blur', () => {
			const raw = $(FIELD_IDS.code).value;
			const c = normaliseCode(raw);
			if (c.code)
				$(FIELD_IDS.code).value = c.code;
			showFieldError('code', raw.trim() ? c.error || '' : '');
		});
	}

	/* The page's own functions, for scripted use and tests. */
	window.tidewick = Object.freeze({ normaliseCode, splitCookieHeader, buildConfig, sealConfig, lookupId });

	if (document.readyState === 'loading')
		document.addEventListener('DOMContentLoaded', start);
	else
		start();
})();
