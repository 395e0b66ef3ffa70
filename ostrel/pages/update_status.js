// The update-status panel: a status light, the current task with its running time, the progress
// events received since the page loaded, and two statistics. Its only input is the host's
// "update_event"; everything it shows from an event is set as plain text.
(function () {
  'use strict';

  const STATUS = {
    waiting: { color: '#90ee90', text: '待机' },
    running: { color: '#FFD700', text: '更新中...' },
    success: { color: '#4CAF50', text: '成功' },
    error: { color: '#F44336', text: '错误' }
  };

  const LINE_COLORS = {
    start: '#2196F3',
    progress: '#FF9800',
    success: '#4CAF50',
    error: '#F44336'
  };

  // A constant template: no outside text is ever put into markup. Task names, messages and times
  // come from outside and may hold no break opportunity: their boxes wrap them anywhere.
  const MARKUP =
    '<div class="update-status-panel" style="font-family: \'Microsoft YaHei\', sans-serif; background: #f9f9f9; border: 1px solid #ddd; border-radius: 8px; padding: 15px;">' +
      '<div style="display: flex; align-items: center; gap: 10px; margin-bottom: 15px;">' +
        '<h3 style="margin: 0; font-size: 16px;">更新状态</h3>' +
        '<div class="status-indicator" style="width: 12px; height: 12px; border-radius: 50%; background: #90ee90; display: inline-block;"></div>' +
        '<span class="status-text" style="font-size: 12px; color: #666;">待机</span>' +
      '</div>' +
      '<div class="current-task" style="background: #e3f2fd; padding: 10px; border-radius: 4px; margin-bottom: 15px; min-height: 40px; overflow-wrap: anywhere;">' +
        '<div style="font-size: 12px; color: #666;">当前任务: <span class="task-name">无</span></div>' +
        '<div style="font-size: 12px; color: #666; margin-top: 5px;">进度: <span class="task-progress">-</span></div>' +
      '</div>' +
      '<div style="margin-bottom: 15px;">' +
        '<div style="display: flex; justify-content: space-between; align-items: center; margin-bottom: 8px;">' +
          '<label style="font-size: 14px; font-weight: bold; margin: 0;">实时状态</label>' +
          '<button class="clear-logs-btn" style="padding: 4px 10px; font-size: 12px; background: #f0f0f0; border: 1px solid #ccc; border-radius: 4px; cursor: pointer;">清空</button>' +
        '</div>' +
        '<div class="event-log" style="background: #ffffff; border: 1px solid #e0e0e0; border-radius: 4px; height: 200px; overflow-y: auto; padding: 8px; font-family: \'Courier New\', monospace; font-size: 11px; line-height: 1.6; overflow-wrap: anywhere;">' +
          '<div class="log-entry" style="color: #999; padding: 4px;">等待事件...</div>' +
        '</div>' +
      '</div>' +
      '<div style="background: #f5f5f5; padding: 10px; border-radius: 4px; font-size: 12px; color: #666; overflow-wrap: anywhere;">' +
        '<div>总事件数: <span class="total-events">0</span></div>' +
        '<div style="margin-top: 4px;">最后更新: <span class="last-update">-</span></div>' +
      '</div>' +
    '</div>';

  function text(value) {
    return value === undefined || value === null ? '' : String(value);
  }

  // The page refreshes the task display every second: a text written again unchanged would still
  // cost a layout and a repaint each time, so only a different text is written.
  function setText(element, value) {
    if (element.textContent !== value) element.textContent = value;
  }

  class UpdateStatusPanel {
    constructor(containerId) {
      this.container = document.getElementById(containerId);
      this.currentTask = null;
      this.events = [];
      this.maxEvents = 100;
      if (!this.container) {
        console.warn('容器 #' + containerId + ' 不存在');
        return;
      }
      this.initializeUI();
      this.setupEventListeners();
    }

    part(className) {
      return this.container ? this.container.querySelector('.' + className) : null;
    }

    initializeUI() {
      this.container.innerHTML = MARKUP;
      this.part('clear-logs-btn').addEventListener('click', () => this.clearLogs());
    }

    setupEventListeners() {
      const host = window.__HOST__;
      if (!host || !host.event || typeof host.event.listen !== 'function') {
        console.warn('宿主接口不可用，无法监听更新事件');
        return;
      }
      host.event.listen('update_event', (event) => this.handleUpdateEvent(event ? event.payload : undefined));
    }

    handleUpdateEvent(payload) {
      if (!payload || typeof payload !== 'object' || Array.isArray(payload)) return;
      const timestamp = text(payload.timestamp);
      const eventType = text(payload.event_type);
      const message = text(payload.message);
      const taskName = text(payload.task_name);
      if (eventType === 'start') {
        // The page's own monotonic clock: a change of the wall clock cannot make it jump.
        this.currentTask = { name: taskName, startTime: performance.now(), status: 'running' };
        this.updateStatusIndicator('running');
      } else if (eventType === 'success' || eventType === 'error') {
        if (this.currentTask && this.currentTask.name === taskName) {
          this.currentTask.status = eventType;
          this.updateStatusIndicator(eventType);
        }
      }
      this.addLogEntry(timestamp, eventType, message, taskName);
      this.updateCurrentTaskDisplay();
      this.updateStatistics();
    }

    addLogEntry(timestamp, eventType, message, taskName) {
      this.events.push({ timestamp: timestamp, event_type: eventType, message: message, task_name: taskName });
      if (this.events.length > this.maxEvents) this.events.shift();
      const log = this.part('event-log');
      if (!log) return;
      const first = log.firstElementChild;
      if (first && first.classList.contains('log-entry') && first.textContent === '等待事件...' &&
          first.style.color === 'rgb(153, 153, 153)') {
        log.textContent = '';
      }
      const line = document.createElement('div');
      line.className = 'log-entry';
      line.style.padding = '4px';
      line.style.color = LINE_COLORS[eventType] || '#666666';
      line.textContent = '[' + timestamp + '] [' + taskName + '] [' + eventType + '] ' + message;
      log.appendChild(line);
      log.scrollTop = log.scrollHeight;
    }

    updateStatusIndicator(status) {
      const entry = STATUS[status] || STATUS.waiting;
      const light = this.part('status-indicator');
      const word = this.part('status-text');
      if (light) light.style.background = entry.color;
      if (word) word.textContent = entry.text;
    }

    updateCurrentTaskDisplay() {
      const name = this.part('task-name');
      const progress = this.part('task-progress');
      if (!name || !progress) return;
      if (!this.currentTask) {
        setText(name, '无');
        setText(progress, '-');
        return;
      }
      setText(name, this.currentTask.name);
      if (this.currentTask.status === 'running') {
        const seconds = Math.round((performance.now() - this.currentTask.startTime) / 1000);
        setText(progress, '运行中 (' + seconds + 's)');
      } else {
        setText(progress, this.currentTask.status);
      }
    }

    updateStatistics() {
      const total = this.part('total-events');
      const last = this.part('last-update');
      if (total) setText(total, String(this.events.length));
      if (last && this.events.length > 0) setText(last, this.events[this.events.length - 1].timestamp);
    }

    clearLogs() {
      this.events = [];
      const log = this.part('event-log');
      if (log) {
        log.textContent = '';
        const note = document.createElement('div');
        note.className = 'log-entry';
        note.style.color = '#999';
        note.style.padding = '4px';
        note.textContent = '日志已清空';
        log.appendChild(note);
      }
      const total = this.part('total-events');
      const last = this.part('last-update');
      if (total) total.textContent = '0';
      if (last) last.textContent = '-';
    }
  }

  window.UpdateStatusPanel = UpdateStatusPanel;
})();
