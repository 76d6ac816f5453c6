// The Node peer of the fan-out benchmark: a minimal `ws` server doing the same fan-out of
// the same bytes, behind the same line protocol as bench/fanout_server.cpp.
'use strict';
const { WebSocketServer } = require('ws');
const readline = require('readline');
const fs = require('fs');
const os = require('os');
const path = require('path');

// The same layout as bench/fanout_server.cpp (one board of 24 buttons), or the stored layout
// named by FANOUT_LAYOUT, saved the same safe way on an accent request: the staging file
// flushed before its rename, then broadcast.
const configDir = fs.mkdtempSync(path.join(os.tmpdir(), 'node-peer-'));
const layoutFile = path.join(configDir, 'layout.json');
function builtInLayout() {
  const buttons = [];
  for (let i = 0; i < 24; ++i) {
    buttons.push({ actionType: 'shortcut', backgroundColor: '#334155', icon: 'lucide:keyboard',
      id: 'btn_' + i, label: 'Button ' + i, shortcutValue: 'Ctrl+Shift+' + (i % 10) });
  }
  const pages = [{ buttons, id: 'page_1' }];
  const board = { accentColor: null, cols: 6, id: 'board_1', name: 'Board 1', pages, rows: 4,
    theme: null };
  return { accentColor: null, activeBoardId: 'board_1', boards: [board], buttons, cols: 6,
    pages, rows: 4, theme: null };
}
const layout = process.env.FANOUT_LAYOUT
  ? JSON.parse(fs.readFileSync(process.env.FANOUT_LAYOUT, 'utf8'))
  : builtInLayout();
const board = layout.boards.find((b) => b.id === layout.activeBoardId) || layout.boards[0];

function saveLayout() {
  const staging = layoutFile + '.tmp';
  const fd = fs.openSync(staging, 'w');
  fs.writeSync(fd, JSON.stringify(layout, null, 2));
  fs.fsyncSync(fd);
  fs.closeSync(fd);
  fs.renameSync(staging, layoutFile);
}

function setAccent(color) {
  board.accentColor = color;
  layout.accentColor = color;
  saveLayout();
  broadcast(JSON.stringify({ type: 'sync_layout', payload: layout }));
  fs.open(configDir, 'r', (error, dir) => {
    if (!error) fs.fsync(dir, () => fs.close(dir, () => {}));
  });
}
saveLayout();

const wss = new WebSocketServer({ host: '127.0.0.1', port: 0, perMessageDeflate: false });
wss.on('connection', (socket) => {
  socket.send('{"type":"hello","payload":{"name":"node-peer"}}');
  socket.on('message', (data) => {
    const text = String(data);
    if (text.startsWith('{"type":"ping"')) socket.send('{"type":"pong","payload":null}');
    if (text.startsWith('{"type":"set_accent"')) setAccent(JSON.parse(text).payload.color);
    // A device claims the audio output: every device learns which one has it.
    if (text.startsWith('{"type":"audio_claim"')) {
      const clientId = JSON.parse(text).payload.clientId;
      if (typeof clientId === 'string' && clientId !== '') {
        broadcast(JSON.stringify({ type: 'audio_target', payload: { clientId } }));
      }
    }
  });
});
wss.on('listening', () => console.log('port ' + wss.address().port));

const nowNs = () => process.hrtime.bigint().toString();
const tick = () => new Promise((resolve) => setImmediate(resolve));
const sleepUntil = (deadlineNs) => {
  const ms = Number((deadlineNs - process.hrtime.bigint()) / 1000000n);
  return ms > 0 ? new Promise((resolve) => setTimeout(resolve, ms)) : Promise.resolve();
};

function broadcast(text) {
  for (const client of wss.clients) {
    if (client.readyState === 1) client.send(text);
  }
}

// ws queues without bound: wait while any device still has a lot unsent, as a server that
// keeps its memory must.
async function drain() {
  for (;;) {
    let most = 0;
    for (const client of wss.clients) most = Math.max(most, client.bufferedAmount);
    if (most < 4 * 1024 * 1024) return;
    await tick();
  }
}

async function burst(type, bytes, count, intervalUs) {
  const pad = 'x'.repeat(bytes);
  const start = process.hrtime.bigint();
  for (let i = 0; i < count; ++i) {
    if (intervalUs > 0) {
      await sleepUntil(start + BigInt(i) * BigInt(intervalUs) * 1000n);
    } else if (i % 64 === 63) {
      await tick();
      await drain();
    }
    broadcast(JSON.stringify({ type, payload: { pad, t: 0 } }).replace('"t":0', '"t":' + nowNs()));
  }
  broadcast('{"type":"bench_end","payload":{"t":' + nowNs() + '}}');
}

let queue = Promise.resolve();
readline.createInterface({ input: process.stdin }).on('line', (line) => {
  const [command, type, bytes, count, intervalUs] = line.trim().split(/\s+/);
  if (command === 'quit') process.exit(0);
  if (command !== 'burst') return;
  queue = queue.then(async () => {
    await burst(type, Number(bytes), Number(count), Number(intervalUs));
    console.log('sent ' + count);
  });
});
process.on('exit', () => fs.rmSync(configDir, { recursive: true, force: true }));
process.stdin.on('end', () => process.exit(0));
