import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';

import { healthyReplies, launchBrowser, openPage, settle, state } from './harness.mjs';

const NO_PATH = '通达信路径未配置';
const NO_HOST_TEXT = '宿主接口不可用';
const LOG_FALLBACK = '错误: 无法读取日志文件\nresources/sync_log.ini';

let browser;
before(async () => { browser = await launchBrowser(); });
after(async () => { await browser?.close(); });

async function open(options) {
  const opened = await openPage(browser, options);
  await settle(opened.page);
  return opened;
}

const emit = (page, event, payload) => page.evaluate(([e, p]) => window.__mock.emit(e, p), [event, payload]);
const click = (page, id) => page.evaluate((i) => document.getElementById(i).click(), id);

describe('start-up', () => {
  test('a healthy host fills every panel from its commands, in the page\'s order', async () => {
    const { page, errors, context } = await open({ replies: healthyReplies() });
    const s = await state(page);
    assert.deepEqual(s.calls, ['ensure_tdx_path_configured', 'check_autostart', 'get_announcement',
      'get_advertisement_data_url', 'get_sync_log', 'get_overlay_flags']);
    assert.equal(s.tdxPath, 'D:/tdx');
    assert.equal(s.tdxInvalid, false);
    assert.equal(s.autostart, true);
    assert.equal(s.notice, '标题: 通知\n\n今日维护');
    assert.equal(s.adSrc, 'data:image/png;base64,iVBORw0KGgo=');
    assert.equal(s.adShown, true);
    assert.equal(s.adFallbackShown, false);
    assert.equal(s.log, '最新数据日期: 2026-12-11\n[同步日志]\n同步状态 = 成功');
    assert.deepEqual([s.analysis, s.minutes], [true, false]);
    assert.deepEqual(s.toasts, []);
    assert.equal(await page.title(), '设置');
    assert.deepEqual(errors, []);
    await context.close();
  });

  test('without any host API every panel shows its failure text', async () => {
    for (const options of [{ noHost: true }, { noHost: true, clock: false }]) {
      const { page, errors, context } = await open(options);
      const s = await state(page);
      assert.equal(s.tdxPath, NO_PATH);
      assert.equal(s.tdxInvalid, true);
      assert.deepEqual(s.toastsShown, ['读取配置失败: ' + NO_HOST_TEXT]);
      assert.equal(s.notice, '等待初始化中,所以找不到文件 announcement.ini');
      assert.equal(s.adFallback, '等待初始化中,所以找不到文件 advertisement.png');
      assert.equal(s.adShown, false);
      assert.equal(s.log, LOG_FALLBACK);
      assert.deepEqual([s.analysis, s.minutes, s.autostart], [false, false, false]);
      assert.deepEqual(errors, []);
      await context.close();
    }
  });

  test('a stored directory that is missing or invalid shows red with the host\'s text', async () => {
    const cases = [
      { reply: { path: '', is_valid: false, error_msg: '配置的路径无效已清除，请重新设置' }, toast: ['配置的路径无效已清除，请重新设置'] },
      { reply: { path: '', is_valid: false, error_msg: '通达信路径未配置，请手动设置' }, toast: ['通达信路径未配置，请手动设置'] },
      { reply: { path: '', is_valid: false, error_msg: '' }, toast: [] },
    ];
    for (const c of cases) {
      const { page, context } = await open({ replies: healthyReplies({ ensure_tdx_path_configured: { value: c.reply } }) });
      const s = await state(page);
      assert.equal(s.tdxPath, NO_PATH);
      assert.equal(s.tdxInvalid, true);
      assert.deepEqual(s.toasts, c.toast);
      await context.close();
    }
  });

  test('the database log shows a reading failure as the host words it, any other failure fixed', async () => {
    const cases = [
      { error: '无法读取日志文件: /x/resources/sync_log.ini (No such file)', shown: '无法读取日志文件: /x/resources/sync_log.ini (No such file)' },
      { error: 'Command get_sync_log not found', shown: LOG_FALLBACK },
      { error: { text: '无法读取日志文件' }, shown: LOG_FALLBACK },
    ];
    for (const c of cases) {
      const { page, context } = await open({ replies: healthyReplies({ get_sync_log: { error: c.error } }) });
      assert.equal((await state(page)).log, c.shown);
      await context.close();
    }
  });
});

describe('terminal directory', () => {
  const invalidText = '不合法路径：找不到 T0002\\signals 目录，请重新选择正确的通达信安装目录';
  const cases = [
    { name: 'cancel sends nothing', start: 'D:/tdx', prompt: null, reply: null, field: 'D:/tdx', defaultValue: 'D:/tdx', sent: false, dialogs: [], toasts: [] },
    { name: 'an empty answer sends nothing', start: 'D:/tdx', prompt: '', reply: null, field: 'D:/tdx', defaultValue: 'D:/tdx', sent: false, dialogs: [], toasts: [] },
    { name: 'the default is C:\\ while no directory is shown', start: '', prompt: null, reply: null, field: NO_PATH, defaultValue: 'C:\\', sent: false, dialogs: [], toasts: ['通达信路径未配置，请手动设置'] },
    { name: 'an invalid directory restores the field', start: '', prompt: 'E:/nothing', reply: { value: { path: '', is_valid: false, error_msg: invalidText } },
      field: NO_PATH, defaultValue: 'C:\\', sent: true, dialogs: ['❌ ' + invalidText], toasts: ['通达信路径未配置，请手动设置', '设置失败: ' + invalidText], invalid: true },
    { name: 'an invalid directory leaves a valid field as it was', start: 'D:/tdx', prompt: 'E:/nothing', reply: { value: { path: '', is_valid: false, error_msg: invalidText } },
      field: 'D:/tdx', defaultValue: 'D:/tdx', sent: true, dialogs: ['❌ ' + invalidText], toasts: ['设置失败: ' + invalidText], invalid: false },
    { name: 'a valid directory is shown as typed', start: 'D:/tdx', prompt: ' E:/new tdx', reply: { value: { path: ' E:/new tdx', is_valid: true, error_msg: '' } },
      field: ' E:/new tdx', defaultValue: 'D:/tdx', sent: true, dialogs: [], toasts: ['✅ 通达信目录已更新！'], invalid: false },
    { name: 'a rejected write restores the field', start: 'D:/tdx', prompt: 'E:/x', reply: { error: 'Read-only file system (os error 30)' },
      field: 'D:/tdx', defaultValue: 'D:/tdx', sent: true, dialogs: ['❌ 设置失败: Read-only file system (os error 30)'], toasts: ['设置失败: Read-only file system (os error 30)'], invalid: false },
  ];
  for (const c of cases) {
    test(c.name, async () => {
      const startReply = c.start ? { path: c.start, is_valid: true, error_msg: '' } : { path: '', is_valid: false, error_msg: '通达信路径未配置，请手动设置' };
      const replies = healthyReplies({ ensure_tdx_path_configured: { value: startReply } });
      if (c.reply) replies.set_new_tdx_path = c.reply;
      const { page, context, dialogs } = await open({ replies, prompt: c.prompt });
      await click(page, 'set-tdx-path');
      await settle(page);
      await settle(page);
      const s = await state(page);
      assert.equal(dialogs[0].message, '请输入新的通达信安装目录:');
      assert.equal(dialogs[0].defaultValue, c.defaultValue);
      assert.deepEqual(dialogs.slice(1).map((d) => d.message), c.dialogs);
      const sent = await page.evaluate(() => window.__mock.calls.filter((x) => x.cmd === 'set_new_tdx_path'));
      assert.deepEqual(sent, c.sent ? [{ cmd: 'set_new_tdx_path', args: { newPath: c.prompt } }] : []);
      assert.equal(s.tdxPath, c.field);
      if (c.invalid !== undefined) assert.equal(s.tdxInvalid, c.invalid);
      assert.deepEqual(s.toasts, c.toasts);
      await context.close();
    });
  }
});

describe('manual update and progress events', () => {
  test('a click disables the button, a busy host enables it again with both toasts and leaves the page idle', async () => {
    const busy = '更新或同步已在进行中，请稍候。';
    const { page, context } = await open({ replies: healthyReplies({ manual_update_all_data: { error: busy } }) });
    await click(page, 'manual-update');
    await settle(page);
    let s = await state(page);
    assert.deepEqual(s.toasts, ['正在后台更新数据，请稍候...', busy]);
    assert.equal(s.button, '手动更新数据');
    assert.equal(s.buttonDisabled, false);
    assert.equal(s.calls.filter((c) => c === 'manual_update_all_data').length, 1);
    // Idle again: the next click asks the host anew, as the first did.
    await click(page, 'manual-update');
    await settle(page);
    s = await state(page);
    assert.deepEqual(s.toasts, ['正在后台更新数据，请稍候...', busy, '正在后台更新数据，请稍候...', busy]);
    assert.equal(s.calls.filter((c) => c === 'manual_update_all_data').length, 2);
    await context.close();
  });

  test('requested, background and idle states follow clicks, start events and completion', async () => {
    const { page, context } = await open({ replies: healthyReplies({ manual_update_all_data: { pending: true } }) });
    await click(page, 'manual-update');
    await settle(page);
    let s = await state(page);
    assert.deepEqual([s.button, s.buttonDisabled], ['更新中...', true]);
    await page.evaluate(() => { document.getElementById('manual-update').disabled = false; });
    await click(page, 'manual-update');  // a second click while updating sends nothing
    await settle(page);
    s = await state(page);
    assert.equal(s.calls.filter((c) => c === 'manual_update_all_data').length, 1);
    assert.equal(s.toasts.at(-1), '后台更新正在进行中，请稍候...');
    await emit(page, 'update_event', { timestamp: 't', event_type: 'start', message: '用户手动启动更新', task_name: 'manual' });
    s = await state(page);
    assert.deepEqual([s.button, s.buttonDisabled], ['后台更新中...', true]);
    assert.deepEqual(s.toasts.filter((t) => t === '用户手动启动更新'), []);  // only wake events toast here
    const callsBefore = s.calls.length;
    await emit(page, 'update_completed', '配置更新成功; 数据同步成功');
    s = await state(page);
    assert.equal(s.toasts.at(-1), '配置更新成功; 数据同步成功');
    assert.deepEqual([s.button, s.buttonDisabled], ['后台更新中...', true]);
    await settle(page, 499);
    assert.equal((await state(page)).calls.length, callsBefore);
    await settle(page, 1);
    s = await state(page);
    assert.deepEqual([s.button, s.buttonDisabled], ['手动更新数据', false]);
    assert.deepEqual(s.calls.slice(callsBefore), ['get_announcement', 'get_advertisement_data_url', 'get_sync_log', 'get_overlay_flags']);
    await context.close();
  });

  test('completion events: empty text reads 更新完成, the start-up one behaves alike', async () => {
    const cases = [
      { event: 'update_completed', payload: '', toast: '更新完成' },
      { event: 'startup_update_completed', payload: '启动时强制更新完成', toast: '启动时强制更新完成' },
      { event: 'update_completed', payload: null, toast: '更新完成' },
    ];
    for (const c of cases) {
      const { page, context } = await open({ replies: healthyReplies() });
      await emit(page, c.event, c.payload);
      assert.equal((await state(page)).toasts.at(-1), c.toast);
      await context.close();
    }
  });

  for (const end of ['success', 'error']) test(`a wake run toasts its messages, disables the button and reloads 500 ms after its ${end}`, async () => {
    const { page, context } = await open({ replies: healthyReplies() });
    const base = (await state(page)).calls.length;
    await emit(page, 'update_event', { timestamp: 't', event_type: 'start', message: '', task_name: 'wake' });
    let s = await state(page);
    assert.deepEqual([s.button, s.buttonDisabled, s.toasts.at(-1)], ['后台更新中...', true, '系统唤醒']);
    await emit(page, 'update_event', { timestamp: 't', event_type: 'progress', message: '正在同步数据...', task_name: 'wake' });
    await emit(page, 'update_event', { timestamp: 't', event_type: end, message: '配置更新成功; 数据同步成功', task_name: 'wake' });
    // The panels reload 500 ms after the end, not before.
    await settle(page, 499);
    s = await state(page);
    assert.deepEqual(s.toasts.slice(-2), ['正在同步数据...', '配置更新成功; 数据同步成功']);
    assert.deepEqual(s.calls.slice(base), []);
    await settle(page, 1);
    s = await state(page);
    assert.deepEqual(s.calls.slice(base), ['get_announcement', 'get_advertisement_data_url', 'get_sync_log', 'get_overlay_flags']);
    assert.equal(s.buttonDisabled, true);  // only a completion event enables it
    // Other tasks' ends reload nothing; events without data are ignored.
    await emit(page, 'update_event', { timestamp: 't', event_type: 'success', message: 'x', task_name: 'daily' });
    await emit(page, 'update_event', null);
    await emit(page, 'update_event', 'start');
    await settle(page, 600);
    assert.equal((await state(page)).calls.length, base + 4);
    await context.close();
  });
});

describe('switches and autostart', () => {
  test('a switch change sends both boxes; success and failure toasts; a failure keeps the boxes', async () => {
    for (const c of [{ reply: { value: null }, toast: '悬浮窗设置已保存' }, { reply: { error: 'EFBIG' }, toast: '保存失败' }]) {
      const { page, context } = await open({ replies: healthyReplies({ set_overlay_flags: c.reply }) });
      await page.click('#flag-minutes');
      await settle(page);
      const sent = await page.evaluate(() => window.__mock.calls.filter((x) => x.cmd === 'set_overlay_flags'));
      assert.deepEqual(sent, [{ cmd: 'set_overlay_flags', args: { analysis: true, minutes: true } }]);
      const s = await state(page);
      assert.equal(s.toasts.at(-1), c.toast);
      assert.deepEqual([s.analysis, s.minutes], [true, true]);
      await context.close();
    }
  });

  test('the tray\'s event sets the boxes without a call back; focus re-reads them', async () => {
    const { page, context } = await open({ replies: healthyReplies() });
    const base = (await state(page)).calls.length;
    await emit(page, 'overlay_flags_updated', { analysis: false, minutes: true });
    let s = await state(page);
    assert.deepEqual([s.analysis, s.minutes], [false, true]);
    await emit(page, 'overlay_flags_updated', null);
    s = await state(page);
    assert.deepEqual([s.analysis, s.minutes], [false, false]);
    assert.equal(s.calls.length, base);
    assert.deepEqual(s.toasts, []);
    await page.evaluate(() => window.dispatchEvent(new Event('focus')));
    await settle(page);
    s = await state(page);
    assert.deepEqual(s.calls.slice(base), ['get_overlay_flags']);
    assert.deepEqual([s.analysis, s.minutes], [true, false]);
    await context.close();
  });

  test('autostart: the host\'s text on success, the box set back on failure', async () => {
    const cases = [
      { start: false, reply: { value: '✓ 已启用开机自动启动' }, box: true, toast: '✓ 已启用开机自动启动', enable: true },
      { start: true, reply: { value: '✓ 已禁用开机自动启动' }, box: false, toast: '✓ 已禁用开机自动启动', enable: false },
      { start: false, reply: { error: '无法获取用户目录' }, box: false, toast: '✗ 设置失败: 无法获取用户目录', enable: true },
    ];
    for (const c of cases) {
      const { page, context } = await open({ replies: healthyReplies({ check_autostart: { value: c.start }, set_autostart: c.reply }) });
      await page.click('#autostart-checkbox');
      await settle(page);
      const sent = await page.evaluate(() => window.__mock.calls.filter((x) => x.cmd === 'set_autostart').map((x) => x.args));
      assert.deepEqual(sent, [{ enable: c.enable }]);
      const s = await state(page);
      assert.equal(s.autostart, c.box);
      assert.equal(s.toasts.at(-1), c.toast);
      await context.close();
    }
  });
});

describe('advertisement', () => {
  test('a failed refresh after a success keeps the picture; only the hidden text changes', async () => {
    const { page, context } = await open({ replies: healthyReplies() });
    await page.evaluate(() => { window.__mock.replies.get_advertisement_data_url = { error: '无法读取广告图片: x' }; });
    await emit(page, 'update_completed', 'ok');
    await settle(page, 500);
    const s = await state(page);
    assert.equal(s.adSrc, 'data:image/png;base64,iVBORw0KGgo=');
    assert.equal(s.adShown, true);
    assert.equal(s.adFallbackShown, false);
    assert.equal(s.adFallback, '等待初始化中,所以找不到文件 advertisement.png');
    await context.close();
  });

  test('a click asks the host first, then opens the picture or the fallback address', async () => {
    const cases = [
      { replies: healthyReplies(), opened: [['data:image/png;base64,iVBORw0KGgo=', '_blank']], toasts: [] },
      { replies: healthyReplies({ get_advertisement_data_url: { error: 'none' } }), opened: [['https://ostrel.example.com/', '_blank']], toasts: [] },
      { replies: healthyReplies({ open_ad_url: { error: 'No such file or directory (os error 2)' } }),
        opened: [['data:image/png;base64,iVBORw0KGgo=', '_blank']], toasts: ['打开链接失败: No such file or directory (os error 2)'] },
      { replies: healthyReplies(), openThrows: true, opened: [], toasts: ['无法打开链接'] },
    ];
    for (const c of cases) {
      const { page, context } = await open({ replies: c.replies, openThrows: c.openThrows });
      await click(page, 'ad-display');
      await settle(page);
      const calls = await page.evaluate(() => window.__mock.calls.filter((x) => x.cmd === 'open_ad_url'));
      assert.deepEqual(calls, [{ cmd: 'open_ad_url', args: { baseUrl: 'https://ostrel.example.com/ad' } }]);
      assert.deepEqual(await page.evaluate(() => window.__opened), c.opened);
      assert.deepEqual((await state(page)).toasts, c.toasts);
      await context.close();
    }
  });
});

describe('toasts', () => {
  test('each toast lies at the same place and goes 2000 ms after it came', async () => {
    const { page, context } = await open({ replies: healthyReplies() });
    await page.evaluate(() => showToast('一'));
    await settle(page, 1500);
    await page.evaluate(() => showToast('二'));
    const boxes = await page.evaluate(() => [...document.querySelectorAll('.toast')].map((t) => {
      const r = t.getBoundingClientRect();
      return [Math.round(innerWidth - r.right), Math.round(innerHeight - r.bottom), getComputedStyle(t).zIndex];
    }));
    assert.deepEqual(boxes, [[20, 20, '9999'], [20, 20, '9999']]);
    await settle(page, 499);
    assert.deepEqual((await state(page)).toasts, ['一', '二']);
    await settle(page, 1);
    assert.deepEqual((await state(page)).toasts, ['二']);
    await settle(page, 1500);
    assert.deepEqual((await state(page)).toasts, []);
    await context.close();
  });
});

describe('outside text is shown, never run', () => {
  const evil = '<img src=x onerror="window.__pwned=1">';
  test('markup through every outside channel stays text', async () => {
    const replies = healthyReplies({
      ensure_tdx_path_configured: { value: { path: evil, is_valid: false, error_msg: evil } },
      get_announcement: { value: { title: evil, content: evil } },
      get_sync_log: { value: evil },
      set_autostart: { error: evil },
      manual_update_all_data: { error: evil },
    });
    const { page, context, errors } = await open({ replies });
    await page.click('#autostart-checkbox');
    await click(page, 'manual-update');
    await settle(page, 1100);  // the panel is up
    await emit(page, 'update_event', { timestamp: evil, event_type: 'start', message: evil, task_name: 'wake' });
    await emit(page, 'update_event', { timestamp: evil, event_type: evil, message: evil, task_name: evil });
    await emit(page, 'update_completed', evil);
    await settle(page, 100);
    const s = await state(page);
    assert.equal(await page.evaluate(() => window.__pwned), undefined);
    assert.equal(await page.evaluate(() => document.querySelectorAll('img').length), 1);  // the advertisement's own
    assert.equal(s.tdxPath, evil);
    assert.equal(s.notice, '标题: ' + evil + '\n\n' + evil);
    assert.equal(s.log, evil);
    assert.ok(s.toasts.includes(evil));
    assert.ok(s.toasts.includes('✗ 设置失败: ' + evil));
    const lines = await page.evaluate(() => [...document.querySelectorAll('.event-log .log-entry')].map((e) => e.textContent));
    assert.deepEqual(lines, [`[${evil}] [wake] [start] ${evil}`, `[${evil}] [${evil}] [${evil}] ${evil}`]);
    assert.deepEqual(errors, []);
    await context.close();
  });
});

describe('index page', () => {
  test('it replaces itself with the settings page, leaving no history entry', async () => {
    const direct = await open({ replies: healthyReplies(), clock: false });
    const baseline = await direct.page.evaluate(() => history.length);
    await direct.context.close();
    const { page, context } = await open({ replies: healthyReplies(), path: 'index.html', clock: false });
    await page.waitForURL('**/settings.html');
    assert.equal(await page.evaluate(() => history.length), baseline);
    await context.close();
  });

  test('without scripts it offers a link to the settings page', async () => {
    const context = await browser.newContext({ javaScriptEnabled: false });
    const page = await context.newPage();
    const { readFile } = await import('node:fs/promises');
    const { PAGES_DIR } = await import('./harness.mjs');
    await page.setContent(await readFile(PAGES_DIR + '/index.html', 'utf8'));
    assert.equal((await page.textContent('body')).trim(), '本页面将跳转到设置页：settings.html');
    assert.equal(await page.getAttribute('a', 'href'), 'settings.html');
    await context.close();
  });
});
