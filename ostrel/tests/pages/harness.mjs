// Runs the tray host's real page files in headless Chromium with a mock host bridge and a
// controlled clock. Pages are served from ostrel/pages under a made-up origin, so nothing
// listens on a port.
import { readFile } from 'node:fs/promises';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';

const here = path.dirname(fileURLToPath(import.meta.url));
export const PAGES_DIR = process.env.PAGES_DIR || path.resolve(here, '../../pages');
const ORIGIN = 'http://ostrel.test';
const CHROMIUM = process.env.CHROMIUM || '/usr/bin/chromium';

export async function launchBrowser() {
  return chromium.launch({
    executablePath: CHROMIUM,
    args: ['--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
           '--disable-component-update', '--disable-sync'],
  });
}

// The mock bridge, installed before any page script runs. Replies come from window.__mock.replies
// (per command: {value}, {error} or {pending: true}); every call is logged; the test delivers
// events with window.__mock.emit(name, payload).
function installMockHost(options) {
  const mock = {
    calls: [],
    replies: options.replies || {},
    listeners: [],
    pending: [],
    emit(event, payload) {
      for (const l of this.listeners) if (l.event === event) l.handler({ event, id: 1, payload });
    },
  };
  window.__mock = mock;
  // New browsing windows are recorded, never opened.
  window.__opened = [];
  window.open = function (url, target) {
    if (options.openThrows) throw new Error('blocked');
    window.__opened.push([String(url), String(target)]);
    return null;
  };
  // The page's running intervals, to see when it keeps a timer.
  window.__intervals = new Set();
  const setInterval = window.setInterval, clearInterval = window.clearInterval;
  window.setInterval = function (...args) {
    const id = setInterval(...args);
    window.__intervals.add(id);
    return id;
  };
  window.clearInterval = function (id) {
    window.__intervals.delete(id);
    return clearInterval(id);
  };
  // A page not shown (the hidden window's copy): __setHidden(true) before or after loading.
  window.__setHidden = function (hidden, tell = true) {
    Object.defineProperty(document, 'hidden', { configurable: true, get: () => hidden });
    Object.defineProperty(document, 'visibilityState', { configurable: true, get: () => (hidden ? 'hidden' : 'visible') });
    if (tell) document.dispatchEvent(new Event('visibilitychange'));
  };
  if (options.hidden) window.__setHidden(true, false);
  // Every toast the page shows, also after it is gone: without the fake clock a toast's time on
  // screen runs out in real time, however slowly the test reads.
  window.__toastsShown = [];
  new MutationObserver((records) => {
    for (const r of records) {
      for (const n of r.addedNodes) if (n.classList?.contains('toast')) window.__toastsShown.push(n.textContent);
    }
  }).observe(document, { childList: true, subtree: true });
  window.__console = [];
  for (const level of ['log', 'warn', 'error']) {
    const original = console[level].bind(console);
    console[level] = (...args) => { window.__console.push([level, args.map(String).join(' ')]); original(...args); };
  }
  if (options.noHost) return;
  const host = {
    core: {
      invoke(cmd, args) {
        mock.calls.push({ cmd, args: args === undefined ? null : JSON.parse(JSON.stringify(args)) });
        const reply = mock.replies[cmd];
        if (reply === undefined) return Promise.reject('Command ' + cmd + ' not found');
        if (reply.pending) return new Promise((resolve, reject) => mock.pending.push({ cmd, resolve, reject }));
        if ('error' in reply) return Promise.reject(reply.error);
        return Promise.resolve(reply.value);
      },
    },
  };
  if (!options.noEvents) {
    host.event = {
      listen(event, handler) {
        mock.listeners.push({ event, handler });
        return Promise.resolve(() => {});
      },
    };
  }
  window.__HOST__ = host;
}

// Opens a page of ours. options: replies, noHost, noEvents, prompt (answer or null), clock
// (install the fake clock first; default true), path (default settings.html), viewport, hidden
// (the page is not shown).
export async function openPage(browser, options = {}) {
  const context = await browser.newContext(options.viewport ? { viewport: options.viewport } : {});
  const page = await context.newPage();
  const errors = [];
  page.on('pageerror', (e) => errors.push(String(e)));
  await context.route(ORIGIN + '/**', async (route) => {
    const name = new URL(route.request().url()).pathname.replace(/^\//, '') || 'index.html';
    if (options.blockScript && name === options.blockScript) return route.abort();
    try {
      const body = await readFile(path.join(PAGES_DIR, path.basename(name)));
      const type = name.endsWith('.js') ? 'text/javascript' : 'text/html';
      await route.fulfill({ status: 200, contentType: type + '; charset=utf-8', body });
    } catch {
      await route.fulfill({ status: 404, body: 'not found' });
    }
  });
  // Everything else (a picture's data address aside) stays inside the test.
  page.on('popup', () => {});
  // Dialogs block the page's script until answered: record them here, not in the page.
  const dialogs = [];
  page.on('dialog', async (dialog) => {
    dialogs.push({ type: dialog.type(), message: dialog.message(), defaultValue: dialog.defaultValue() });
    if (dialog.type() === 'prompt' && (options.prompt === null || options.prompt === undefined)) await dialog.dismiss();
    else if (dialog.type() === 'prompt') await dialog.accept(options.prompt);
    else await dialog.accept();
  });
  if (options.clock !== false) {
    // Time stands still from here: only settle() moves it. The installed clock runs in real time
    // until the pause, which lies far enough ahead that a slow machine cannot pass it first (a
    // pause in the clock's past fails); no page is loaded yet, so no timer is due on the way.
    await page.clock.install({ time: new Date('2026-12-14T09:30:00') });
    await page.clock.pauseAt(new Date('2026-12-14T10:30:00'));
  }
  await page.addInitScript(installMockHost, {
    replies: options.replies, noHost: !!options.noHost, noEvents: !!options.noEvents, openThrows: !!options.openThrows,
    hidden: !!options.hidden,
  });
  await page.goto(ORIGIN + '/' + (options.path || 'settings.html'));
  return { page, context, errors, dialogs };
}

// Lets pending promise callbacks and the page's timers up to `ms` run.
export async function settle(page, ms = 0) {
  await page.evaluate(() => new Promise((r) => queueMicrotask(r)));
  if (ms > 0) await page.clock.runFor(ms);
  await page.evaluate(() => new Promise((r) => queueMicrotask(r)));
}

export const state = (page) => page.evaluate(() => ({
  tdxPath: document.getElementById('tdx-path').value,
  tdxInvalid: document.getElementById('tdx-path').classList.contains('invalid'),
  notice: document.getElementById('notice-box').value,
  log: document.getElementById('log-display').value,
  adSrc: document.getElementById('ad-image').getAttribute('src'),
  adShown: getComputedStyle(document.getElementById('ad-image')).display !== 'none',
  adFallback: document.getElementById('ad-fallback').textContent,
  adFallbackShown: getComputedStyle(document.getElementById('ad-fallback')).display !== 'none',
  analysis: document.getElementById('flag-analysis').checked,
  minutes: document.getElementById('flag-minutes').checked,
  autostart: document.getElementById('autostart-checkbox').checked,
  button: document.getElementById('manual-update').textContent,
  buttonDisabled: document.getElementById('manual-update').disabled,
  toasts: [...document.querySelectorAll('.toast')].map((t) => t.textContent),
  toastsShown: window.__toastsShown,
  calls: window.__mock.calls.map((c) => c.cmd),
}));

// Replies of a healthy host.
export function healthyReplies(overrides = {}) {
  return {
    ensure_tdx_path_configured: { value: { path: 'D:/tdx', is_valid: true, error_msg: '' } },
    check_autostart: { value: true },
    get_announcement: { value: { title: '通知', content: '今日维护' } },
    get_advertisement_data_url: { value: 'data:image/png;base64,iVBORw0KGgo=' },
    get_sync_log: { value: '最新数据日期: 2026-12-11\n[同步日志]\n同步状态 = 成功' },
    get_overlay_flags: { value: { analysis: true, minutes: false } },
    set_overlay_flags: { value: null },
    set_autostart: { value: '✓ 已启用开机自动启动' },
    manual_update_all_data: { value: '更新任务已启动' },
    open_ad_url: { value: null },
    set_new_tdx_path: { value: { path: 'E:/new tdx', is_valid: true, error_msg: '' } },
    ...overrides,
  };
}
