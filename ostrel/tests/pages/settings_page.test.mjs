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
      assert.deepEqual(s.toasts, ['读取配置失败: ' + NO_HOST_TEXT]);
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
    { name: 'a valid directory is shown as typed', start: 'D:/tdx', prompt: ' E:/new tdx', reply: { value: { path: ' E:/new tdx', is_valid: true, error_msg: '' } },
      field: ' E:/new tdx', defaultValue: 'D:/tdx', sent: true, dialogs: [], toasts: ['✅ 通达信目录已更新！'], invalid: false },
    { name: 'a rejected write restores the field', start: 'D:/tdx', prompt: 'E:/x', reply: { error: 'Read-only file system (os error 30)' },
      field: 'D:/tdx', defaultValue: 'D:/tdx', sent: true, dialogs: ['❌ 设置失败: Read-only file system (os error 30)'], toasts: ['设置失败: Read-only file system (os error 30)'] },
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
