// What the page looks like rather than what it does: the common label style, long texts kept
// inside the status panel's boxes, and the marks ✅ and ❌ drawn with a real glyph.
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';

import { healthyReplies, launchBrowser, openPage, settle } from './harness.mjs';

let browser;
before(async () => { browser = await launchBrowser(); });
after(async () => { await browser?.close(); });

// The settings window's own size.
const WINDOW = { width: 1100, height: 750 };

describe('labels', () => {
  test('every label stands on a line of its own in #555 with 5 px below it, inside its panel', async () => {
    const { page, context } = await openPage(browser, { replies: healthyReplies(), viewport: WINDOW });
    await settle(page);
    const labels = await page.evaluate(() => [...document.querySelectorAll('body > .layout label')]
      .filter((l) => !l.closest('.update-status-panel'))
      .map((l) => {
        const style = getComputedStyle(l);
        const box = l.getBoundingClientRect();
        // What shares the label's parent: nothing beside it on its line.
        const siblings = [...l.parentElement.children].filter((s) => s !== l).map((s) => s.getBoundingClientRect());
        const besideIt = siblings.some((s) => s.bottom > box.top + 1 && s.top < box.bottom - 1);
        // Shown whole: not cut by the row that clips what is taller than 140 px.
        const clip = l.closest('.middle-row');
        const clipBox = clip ? clip.getBoundingClientRect() : null;
        return {
          text: l.textContent.trim(),
          color: style.color,
          display: style.display,
          below: style.marginBottom,
          besideIt,
          inside: !clipBox || (box.top >= clipBox.top && box.bottom <= clipBox.bottom),
        };
      }));
    assert.deepEqual(labels.map((l) => l.text),
                     ['数据更新设置:', '分析图显示最新龙虎榜', '分时小窗显示当日龙虎榜', '开机自动启动程序']);
    for (const l of labels) {
      assert.deepEqual([l.color, l.display, l.below, l.besideIt, l.inside],
                       ['rgb(85, 85, 85)', 'block', '5px', false, true], l.text);
    }
    await context.close();
  });
});

describe('status panel boxes', () => {
  test('long unbreakable texts wrap inside the current-task and statistics boxes', async () => {
    const { page, context } = await openPage(browser, { replies: healthyReplies(), viewport: WINDOW });
    await page.waitForSelector('#update-status-container .update-status-panel');
    const long = 'x'.repeat(300);
    await page.evaluate((t) => window.__mock.emit('update_event',
                                                  { timestamp: t + '-time', event_type: 'start', message: 'm', task_name: t }), long);
    const boxes = await page.evaluate(() => {
      const c = document.getElementById('update-status-container');
      const within = (cls) => {
        const span = c.querySelector('.' + cls);
        const box = span.parentElement.parentElement;  // the line's box: current task or statistics
        const right = Math.max(...[...span.getClientRects()].map((r) => r.right));
        return { cls, text: span.textContent.length, right: Math.round(right),
                 edge: Math.round(box.getBoundingClientRect().right - parseFloat(getComputedStyle(box).paddingRight)) };
      };
      const column = document.querySelector('.left-column');
      return { parts: [within('task-name'), within('last-update')],
               columnOverflow: column.scrollWidth - column.clientWidth };
    });
    for (const p of boxes.parts) assert.ok(p.right <= p.edge, JSON.stringify(p));
    assert.deepEqual(boxes.parts.map((p) => p.text), [300, 305]);
    assert.equal(boxes.columnOverflow, 0);
    await context.close();
  });

  test('long unbreakable task names and messages wrap inside the event log', async () => {
    const { page, context } = await openPage(browser, { replies: healthyReplies(), viewport: WINDOW });
    await page.waitForSelector('#update-status-container .update-status-panel');
    await page.evaluate(() => {
      const ev = (type, message, task) => window.__mock.emit('update_event',
                                                             { timestamp: '2026-12-14 18:05:00', event_type: type, message, task_name: task });
      ev('start', 'm', 't'.repeat(300));
      ev('error', 'e'.repeat(300), 'task');
    });
    const log = await page.evaluate(() => {
      const box = document.querySelector('#update-status-container .event-log');
      return { lines: box.querySelectorAll('.log-entry').length, text: box.textContent.length,
               scrollWidth: box.scrollWidth, clientWidth: box.clientWidth };
    });
    assert.equal(log.lines, 2);
    assert.ok(log.text > 600, JSON.stringify(log));  // both long texts are there, not cut
    assert.ok(log.scrollWidth <= log.clientWidth, JSON.stringify(log));
    await context.close();
  });
});

describe('marks', () => {
  // Drawn in black in the page's own font: a colour emoji glyph brings its own colours (green,
  // red); a missing glyph or a plain outline stays black and grey.
  test('✅ and ❌ are drawn with a colour glyph in the page\'s font', async () => {
    const { page, context } = await openPage(browser, { replies: healthyReplies() });
    await settle(page);
    const coloured = await page.evaluate(() => {
      const count = (mark, wanted) => {
        const canvas = document.createElement('canvas');
        canvas.width = canvas.height = 64;
        const g = canvas.getContext('2d');
        g.font = '40px ' + getComputedStyle(document.body).fontFamily;
        g.fillStyle = '#000';
        g.textBaseline = 'top';
        g.fillText(mark, 4, 4);
        const px = g.getImageData(0, 0, 64, 64).data;
        let n = 0;
        for (let i = 0; i < px.length; i += 4) if (px[i + 3] > 200 && wanted(px[i], px[i + 1], px[i + 2])) n++;
        return n;
      };
      return {
        check: count('✅', (r, g, b) => g > 120 && g > r + 40 && g > b + 40),
        cross: count('❌', (r, g, b) => r > 150 && r > g + 80 && r > b + 80),
      };
    });
    assert.ok(coloured.check > 100, 'green pixels of ✅: ' + coloured.check);
    assert.ok(coloured.cross > 50, 'red pixels of ❌: ' + coloured.cross);
    await context.close();
  });
});
