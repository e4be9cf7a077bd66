import assert from 'node:assert/strict';
import { beforeEach, test } from 'node:test';

import { channel, invoke, listen } from './bridge.js';

// A stand-in for the shell's script message handler: records each message and answers from
// `answer`, a function of the parsed request.
let sent;
let answer;
beforeEach(() => {
  sent = [];
  answer = () => ({ ok: null });
  globalThis.webkit = {
    messageHandlers: {
      quorvane: {
        postMessage: async (text) => {
          assert.equal(typeof text, 'string');
          const request = JSON.parse(text);
          sent.push(request);
          return JSON.stringify(answer(request));
        },
      },
    },
  };
});

test('invoke sends the command and resolves with the reply', async () => {
  answer = () => ({ ok: { version: '0.1.17', list: [1, 2] } });
  assert.deepEqual(await invoke('app_info'), { version: '0.1.17', list: [1, 2] });
  await invoke('wow_inspect', { path: '/games/wow' });
  assert.deepEqual(sent, [
    { cmd: 'app_info', args: {} },
    { cmd: 'wow_inspect', args: { path: '/games/wow' } },
  ]);
});

test('invoke rejects with the error value unchanged', async () => {
  for (const error of ['No game folder.', { kind: 'http', message: 'm' }, null, '']) {
    answer = () => ({ error });
    await assert.rejects(invoke('x'), (value) => {
      assert.deepEqual(value, error);
      return true;
    });
  }
});

test('invoke resolves with a null or false reply', async () => {
  for (const ok of [null, false, 0, '']) {
    answer = () => ({ ok });
    assert.equal(await invoke('x'), ok);
  }
});

test('invoke fails without the native handler', async () => {
  delete globalThis.webkit;
  await assert.rejects(invoke('x'));
});

test('listen delivers payloads until unsubscribed', async () => {
  const seen = [];
  const stop = await listen('sync-status', (event) => seen.push(event.payload));
  const other = await listen('account-changed', () => seen.push('wrong event'));
  assert.equal(sent[0].cmd, 'plugin:event|listen');
  assert.equal(sent[0].args.event, 'sync-status');

  globalThis.__quorvane_event('sync-status', '{"b":1,"a":[true]}');
  globalThis.__quorvane_event('nobody-listens', '{}');
  await stop();
  globalThis.__quorvane_event('sync-status', '2');
  await other();

  assert.deepEqual(seen, [{ b: 1, a: [true] }]);
  assert.deepEqual(Object.keys(seen[0]), ['b', 'a']);
  const unlisten = sent.find((r) => r.cmd === 'plugin:event|unlisten');
  assert.deepEqual(unlisten.args, sent[0].args);
  // A second call of the same unsubscribe function asks the shell nothing more.
  const count = sent.length;
  await stop();
  assert.equal(sent.length, count);
});

test('a handler that throws does not stop the others', async () => {
  const seen = [];
  const stops = [
    await listen('e', () => {
      throw new Error('handler failed');
    }),
    await listen('e', (event) => seen.push(event.payload)),
  ];
  const consoleError = console.error;
  console.error = () => {};
  try {
    globalThis.__quorvane_event('e', '"x"');
  } finally {
    console.error = consoleError;
  }
  assert.deepEqual(seen, ['x']);
  for (const stop of stops) await stop();
});

test('a refused subscription leaves no handler behind', async () => {
  answer = (request) =>
    request.cmd === 'plugin:event|listen' ? { error: 'not allowed' } : { ok: null };
  const seen = [];
  await assert.rejects(listen('e2', () => seen.push(1)), (value) => value === 'not allowed');
  globalThis.__quorvane_event('e2', 'null');
  assert.deepEqual(seen, []);
});

test('a channel is sent as its number and receives its own messages in order', async () => {
  const first = [];
  const second = [];
  const a = channel((message) => first.push(message));
  const b = channel((message) => second.push(message));
  assert.notEqual(a.id, b.id);
  assert.ok(a.id > 0 && b.id > 0);
  await invoke('ai_stream', { requestId: 'r1', body: {}, onEvent: a });
  assert.deepEqual(sent, [{ cmd: 'ai_stream', args: { requestId: 'r1', body: {}, onEvent: { channel: a.id } } }]);

  const deliver = globalThis.__quorvane_channel;
  deliver(a.id, '{"type":"delta","text":"Hel"}');
  deliver(b.id, '[1]');
  deliver(a.id, '{"type":"delta","text":"lo"}');
  deliver(a.id, 'null');
  deliver(b.id + 1000, '"nobody listens"');
  assert.deepEqual(first, [{ type: 'delta', text: 'Hel' }, { type: 'delta', text: 'lo' }, null]);
  assert.deepEqual(second, [[1]]);

  a.close();
  deliver(a.id, '"after close"');
  assert.equal(first.length, 3);
  b.close();
});

test('a channel handler that throws does not stop the messages after it', () => {
  const seen = [];
  const ch = channel((message) => {
    seen.push(message);
    if (message === 1) throw new Error('page bug');
  });
  const originalError = console.error;
  console.error = () => {};
  try {
    globalThis.__quorvane_channel(ch.id, '1');
    globalThis.__quorvane_channel(ch.id, '2');
  } finally {
    console.error = originalError;
  }
  assert.deepEqual(seen, [1, 2]);
  ch.close();
});
