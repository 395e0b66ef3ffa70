import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';

import { healthyReplies, launchBrowser, openPage, settle } from './harness.mjs';

let browser;
before(async () => { browser = await launchBrowser(); });
after(async () => { await browser?.close(); });

async function openWithPanel(options = { replies: healthyReplies() }) {
  const opened = await openPage(browser, options);
  await opened.page.waitForSelector('#update-status-container .update-status-panel');
  return opened;
}

const event = (page, type, task, message = 'm', timestamp = '2026-12-14 09:30:00') =>
  page.evaluate((p) => window.__mock.emit('update_event', p),
                { timestamp, event_type: type, message, task_name: task });

const panel = (page) => page.evaluate(() => {
  const c = document.getElementById('update-status-container');
  const q = (k) => c.querySelector('.' + k);
  return {
    light: getComputedStyle(q('status-indicator')).backgroundColor,
    word: q('status-text').textContent,
    task: q('task-name').textContent,
    progress: q('task-progress').textContent,
    total: q('total-events').textContent,
    last: q('last-update').textContent,
    lines: [...q('event-log').children].map((e) => [e.textContent, getComputedStyle(e).color]),
  };
});

const GREY = 'rgb(153, 153, 153)';

describe('update-status panel', () => {
  test('built in its initial state; the first event replaces the placeholder', async () => {
    const { page, context, errors } = await openWithPanel();
    let p = await panel(page);
    assert.deepEqual([p.light, p.word, p.task, p.progress, p.total, p.last],
                     ['rgb(144, 238, 144)', '待机', '无', '-', '0', '-']);
    assert.deepEqual(p.lines, [['等待事件...', GREY]]);
    await event(page, 'start', 'manual', '用户手动启动更新', '2026-12-14 09:30:05');
    p = await panel(page);
    assert.deepEqual(p.lines, [['[2026-12-14 09:30:05] [manual] [start] 用户手动启动更新', 'rgb(33, 150, 243)']]);
    assert.deepEqual([p.light, p.word, p.task, p.progress, p.total, p.last],
                     ['rgb(255, 215, 0)', '更新中...', 'manual', '运行中 (0s)', '1', '2026-12-14 09:30:05']);
    assert.deepEqual(errors, []);
    await context.close();
  });

  test('end events change the task only when their task name is the current one', async () => {
    const cases = [
      { events: [['success', 'daily']], light: 'rgb(144, 238, 144)', word: '待机', task: '无', progress: '-', color: 'rgb(76, 175, 80)' },
      { events: [['start', 'queue'], ['error', 'daily']], light: 'rgb(255, 215, 0)', word: '更新中...', task: 'queue', progress: '运行中 (0s)', color: 'rgb(244, 67, 54)' },
      { events: [['start', 'queue'], ['success', 'queue']], light: 'rgb(76, 175, 80)', word: '成功', task: 'queue', progress: 'success', color: 'rgb(76, 175, 80)' },
      { events: [['start', 'queue'], ['error', 'queue']], light: 'rgb(244, 67, 54)', word: '错误', task: 'queue', progress: 'error', color: 'rgb(244, 67, 54)' },
      { events: [['start', 'queue'], ['restart', 'queue']], light: 'rgb(255, 215, 0)', word: '更新中...', task: 'queue', progress: '运行中 (0s)', color: 'rgb(102, 102, 102)' },
      { events: [['start', 'queue'], ['progress', 'queue']], light: 'rgb(255, 215, 0)', word: '更新中...', task: 'queue', progress: '运行中 (0s)', color: 'rgb(255, 152, 0)' },
    ];
    for (const c of cases) {
      const { page, context } = await openWithPanel();
      for (const [type, task] of c.events) await event(page, type, task);
      const p = await panel(page);
      assert.deepEqual([p.light, p.word, p.task, p.progress], [c.light, c.word, c.task, c.progress], JSON.stringify(c.events));
      assert.equal(p.lines.at(-1)[1], c.color);
      assert.equal(p.lines.length, c.events.length);
      await context.close();
    }
  });

  test('running time counts from the start event\'s arrival on the page\'s own clock', async () => {
    const { page, context } = await openWithPanel();
    await event(page, 'start', 'daily', 'm', '2020-01-01 00:00:00');
    await settle(page, 1400);
    await event(page, 'progress', 'daily');
    assert.equal((await panel(page)).progress, '运行中 (1s)');
    await settle(page, 100);
    await event(page, 'progress', 'daily');
    assert.equal((await panel(page)).progress, '运行中 (2s)');
    // A wall-clock change does not move it; the page's periodic refresh does.
    await page.clock.setSystemTime(new Date('2026-12-15T12:00:00'));
    await event(page, 'progress', 'daily');
    assert.equal((await panel(page)).progress, '运行中 (2s)');
    // The page refreshes every 1000 ms while the task runs (its timer starts with the start
    // event): at 4.5 s the last refresh was at 4 s; an event shows the rounded 4.5 s.
    await settle(page, 3000);
    assert.equal((await panel(page)).progress, '运行中 (4s)');
    await event(page, 'progress', 'daily');
    assert.equal((await panel(page)).progress, '运行中 (5s)');
    // A new start replaces the running task and starts from 0 s.
    await event(page, 'start', 'wake');
    let p = await panel(page);
    assert.deepEqual([p.task, p.progress], ['wake', '运行中 (0s)']);
    await context.close();
  });

  test('the periodic refresh writes only texts that change', async () => {
    const { page, context } = await openWithPanel();
    // Counts the changes below the panel while the page's clock moves.
    const changesOver = async (ms) => {
      await page.evaluate(() => {
        window.__changes = [];
        window.__observer?.disconnect();
        window.__observer = new MutationObserver((records) => {
          for (const r of records) window.__changes.push((r.target.className || r.target.parentElement.className));
        });
        window.__observer.observe(document.getElementById('update-status-container'),
                                  { subtree: true, childList: true, characterData: true, attributes: true });
      });
      await settle(page, ms);
      return page.evaluate(() => window.__changes);
    };
    assert.deepEqual(await changesOver(5000), []);  // no task yet
    await event(page, 'start', 'daily');
    await settle(page, 200);
    // A running task: its time changes once a second, and nothing else.
    assert.deepEqual(await changesOver(3000), ['task-progress', 'task-progress', 'task-progress']);
    assert.equal((await panel(page)).progress, '运行中 (3s)');
    await event(page, 'success', 'daily');
    assert.deepEqual(await changesOver(5000), []);  // a finished task
    await context.close();
  });

  test('the refresh timer runs only while a task runs in a page that is shown', async () => {
    const { page, context } = await openWithPanel();
    const timers = () => page.evaluate(() => window.__intervals.size);
    await settle(page, 3000);
    assert.equal(await timers(), 0);  // at rest
    await event(page, 'start', 'daily');
    await settle(page, 1);
    assert.equal(await timers(), 1);
    // Not shown: no timer and no refresh; shown again: the time at once, then every second.
    await page.evaluate(() => window.__setHidden(true));
    assert.equal(await timers(), 0);
    await settle(page, 3000);
    assert.equal((await panel(page)).progress, '运行中 (0s)');
    await page.evaluate(() => window.__setHidden(false));
    assert.equal((await panel(page)).progress, '运行中 (3s)');
    assert.equal(await timers(), 1);
    await settle(page, 1000);
    assert.equal((await panel(page)).progress, '运行中 (4s)');
    // An end of another task leaves it running; its own end stops the timer.
    await event(page, 'success', 'queue');
    await settle(page, 1000);
    assert.deepEqual([(await panel(page)).progress, await timers()], ['运行中 (5s)', 1]);
    await event(page, 'error', 'daily');
    await settle(page, 1);
    assert.deepEqual([(await panel(page)).progress, await timers()], ['error', 0]);
    await context.close();

    // The hidden window's copy, never shown, keeps no timer and refreshes only on events.
    const hidden = await openWithPanel({ replies: healthyReplies(), hidden: true });
    await event(hidden.page, 'start', 'startup');
    await settle(hidden.page, 3000);
    assert.deepEqual([(await panel(hidden.page)).progress, await hidden.page.evaluate(() => window.__intervals.size)],
                     ['运行中 (0s)', 0]);
    await event(hidden.page, 'progress', 'startup');
    assert.equal((await panel(hidden.page)).progress, '运行中 (3s)');
    await hidden.context.close();
  });

  test('101 events keep 100, the log shows all; clearing leaves its note and the task', async () => {
    const { page, context } = await openWithPanel();
    await event(page, 'start', 'queue');
    for (let i = 2; i <= 101; i++) await event(page, 'progress', 'queue', 'step ' + i, 'T' + i);
    let p = await panel(page);
    assert.equal(p.total, '100');
    assert.equal(p.last, 'T101');
    assert.equal(p.lines.length, 101);
    await page.click('.clear-logs-btn');
    p = await panel(page);
    assert.deepEqual(p.lines, [['日志已清空', GREY]]);
    assert.deepEqual([p.total, p.last, p.task, p.word], ['0', '-', 'queue', '更新中...']);
    await event(page, 'success', 'queue', 'done', 'T102');
    p = await panel(page);
    assert.deepEqual(p.lines.map((l) => l[0]), ['日志已清空', '[T102] [queue] [success] done']);
    assert.deepEqual([p.total, p.last, p.word], ['1', 'T102', '成功']);
    await context.close();
  });

  test('a payload that is not an object is ignored', async () => {
    const { page, context, errors } = await openWithPanel();
    for (const payload of [null, 'start', 42, [1, 2], true]) {
      await page.evaluate((p) => window.__mock.emit('update_event', p), payload);
    }
    const p = await panel(page);
    assert.deepEqual([p.total, p.lines.length, p.word], ['0', 1, '待机']);
    assert.deepEqual(errors, []);
    await context.close();
  });

  test('no container: a warning, nothing built, and the periodic refresh stays harmless', async () => {
    const { page, context, errors } = await openWithPanel();
    const result = await page.evaluate(() => {
      const before = window.__mock.listeners.length;
      const p = new UpdateStatusPanel('nope');
      p.updateCurrentTaskDisplay();
      p.updateStatistics();
      p.clearLogs();
      p.handleUpdateEvent({ timestamp: 't', event_type: 'start', message: 'm', task_name: 'x' });
      return { warned: window.__console.some(([l, t]) => l === 'warn' && t === '容器 #nope 不存在'),
               added: window.__mock.listeners.length - before };
    });
    assert.deepEqual(result, { warned: true, added: 0 });
    assert.deepEqual(errors, []);
    await context.close();
  });

  test('without the host API the panel is built and stays in its initial state', async () => {
    const { page, context, errors } = await openWithPanel({ noHost: true });
    const p = await panel(page);
    assert.deepEqual([p.word, p.task, p.total], ['待机', '无', '0']);
    assert.ok(await page.evaluate(() => window.__console.some(([l]) => l === 'warn')));
    await settle(page, 2000);
    assert.deepEqual(errors, []);
    await context.close();
  });

  test('no panel script: no panel and no timer, the page still works', async () => {
    const { page, context, errors } = await openPage(browser, { replies: healthyReplies(), blockScript: 'update_status.js' });
    await settle(page, 3000);
    assert.equal(await page.evaluate(() => document.getElementById('update-status-container').children.length), 0);
    assert.equal(await page.evaluate(() => document.getElementById('tdx-path').value), 'D:/tdx');
    assert.deepEqual(errors, []);
    await context.close();
  });
});
