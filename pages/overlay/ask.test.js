import assert from 'node:assert/strict';
import { beforeEach, test } from 'node:test';

import { channel } from '../shared/bridge.js';
import { FakeBridge } from '../shared/testing/fake-bridge.js';
import { MAX_REQUESTS, askAi, compactToolOutputs, joinText, newConversation } from './ask.js';
import { recorded } from './testing/recorded-streams.js';

const jaina = { key: 'eu:a:jaina', name: 'Jaina', level: 42, class: 'MAGE' };
const context = { selectedKey: jaina.key, characters: [jaina] };

const textStream = (text) => [
  { type: 'response.output_text.delta', delta: text },
  { type: 'response.completed', response: {} },
];
const toolStream = (callId) => [
  {
    type: 'response.output_item.done',
    item: { type: 'function_call', call_id: callId, name: 'get_character', arguments: '{}' },
  },
  { type: 'response.completed', response: {} },
];

let bridge;
let sleeps;
let ids;
beforeEach(() => {
  bridge = new FakeBridge().install();
  bridge
    .reply('wow_character', { name: 'Jaina' })
    .reply('wow_section', { bags: [] })
    .reply('wow_characters', { characters: [jaina] });
  sleeps = 0;
  ids = 0;
});

function ask(conversation, question = 'How much gold?', extra = {}) {
  const seen = { texts: [], added: [], activity: [], requests: [] };
  const promise = askAi(
    conversation,
    question,
    extra.picture ?? null,
    context,
    {
      onText: (text, added) => {
        seen.texts.push(text);
        seen.added.push(added);
      },
      onActivity: (label) => seen.activity.push(label),
      onRequest: (id) => seen.requests.push(id),
    },
    {
      sleep: async () => {
        sleeps += 1;
      },
      randomId: () => `req-${++ids}`,
      signal: extra.signal ?? null,
    },
  );
  return { promise, seen };
}

const bodies = () => bridge.callsOf('ai_stream').map((call) => call.args.body);

test('joinText keeps a preface in front of the answer', () => {
  const cases = [
    ['', 'b', 'b'],
    ['a', '', 'a'],
    ['a', 'b', 'a\n\nb'],
    ['a\n', 'b', 'a\nb'],
  ];
  for (const [a, b, joined] of cases) assert.equal(joinText(a, b), joined);
});

test('a preface, a tool round and the answer', async () => {
  bridge.queueStream(recorded('responses-tools')).queueStream(recorded('responses-text'));
  const start = newConversation('openai', 'gpt-x', 'Be brief.', jaina.key);
  const { promise, seen } = ask(start);
  const { conversation, text } = await promise;
  assert.equal(text, 'Let me look.\n\nYou have **12g 34s**.');
  assert.equal(seen.texts.at(-1), text);
  assert.deepEqual(seen.requests, ['req-1', 'req-2']);
  assert.deepEqual(seen.activity, ['Checked your bags', 'Looked at all your characters']);
  const calls = bridge.callsOf('ai_stream');
  assert.deepEqual(Object.keys(calls[0].args), ['requestId', 'body', 'onEvent']);
  assert.equal(calls[0].args.requestId, 'req-1');
  assert.equal(typeof calls[0].args.onEvent.channel, 'number');
  assert.notEqual(calls[0].args.onEvent.channel, calls[1].args.onEvent.channel);
  assert.deepEqual(
    conversation.items.map((item) => item.type ?? item.role),
    [
      'user',
      'reasoning',
      'assistant',
      'function_call',
      'function_call',
      'function_call_output',
      'function_call_output',
      'assistant',
    ],
  );
  // The second request carries the tool results; the question's conversation is not changed.
  assert.deepEqual(
    bodies()[1]
      .input.slice(5)
      .map((item) => item.call_id),
    ['call_a', 'call_b'],
  );
  assert.deepEqual(start.items, []);
  assert.equal(conversation.characterKey, jaina.key);
  assert.equal(sleeps, 0);
});

// Each text the answer shows is the one before it and what it says it grew by.
function grownBy(seen) {
  return seen.texts.map((text, i) => {
    const before = i === 0 ? '' : seen.texts[i - 1];
    return seen.added[i] !== null && before + seen.added[i] === text;
  });
}

test('the answer says what it grew by, across requests and dialects', async () => {
  const cases = [
    ['openai', ['responses-tools', 'responses-text']],
    ['anthropic', ['messages-tools', 'messages-text']],
    ['gemini', ['gemini-tools', 'gemini-text']],
  ];
  for (const [provider, streams] of cases) {
    bridge = new FakeBridge().install().reply('wow_character', { name: 'Jaina' });
    bridge.reply('wow_section', { bags: [] }).reply('wow_characters', { characters: [jaina] });
    for (const name of streams) bridge.queueStream(recorded(name));
    const { promise, seen } = ask(newConversation(provider, 'm', 'x'));
    const { text } = await promise;
    assert.ok(seen.texts.length > 1, provider);
    assert.equal(seen.texts.at(-1), text, provider);
    assert.ok(grownBy(seen).every(Boolean), `${provider}: ${JSON.stringify(seen.added)}`);
  }
});

test('a request tried again after some of its answer came does not say it grew', async () => {
  const rejected = { kind: 'invalid', status: 400, param: 'include', message: 'Unsupported.' };
  bridge
    .queueStream([{ type: 'response.output_text.delta', delta: 'Half an' }], { error: rejected })
    .queueStream(textStream('Answer.'));
  const { promise, seen } = ask(newConversation('openai', 'gpt-x', 'x'));
  assert.equal((await promise).text, 'Answer.');
  assert.deepEqual(seen.texts, ['Half an', 'Answer.']);
  assert.deepEqual(seen.added, ['Half an', null]);
});

test('the ninth request is never made', async () => {
  for (let i = 0; i < MAX_REQUESTS + 1; i += 1) bridge.queueStream(toolStream(`c${i}`));
  const { promise, seen } = ask(newConversation('openai', 'gpt-x', 'x'));
  const { text } = await promise;
  assert.equal(bridge.callsOf('ai_stream').length, 8);
  assert.equal(seen.activity.length, 8);
  assert.equal(text, "I couldn't finish looking that up. Try asking in a simpler way.");
});

test('a rejected reasoning option is retried once without it, outside the count', async () => {
  const rejected = {
    kind: 'invalid',
    status: 400,
    code: null,
    param: 'include',
    message: 'Unsupported.',
    requestId: null,
  };
  bridge.queueStream([], { error: rejected });
  for (let i = 0; i < MAX_REQUESTS; i += 1) bridge.queueStream(toolStream(`c${i}`));
  const { promise } = ask(newConversation('chatgpt', 'gpt-x', 'x'));
  await promise;
  assert.equal(bodies().length, 9);
  assert.deepEqual(bodies()[0].include, ['reasoning.encrypted_content']);
  assert.ok(
    bodies()
      .slice(1)
      .every((body) => !('include' in body)),
  );

  // A second rejection is the question's error.
  bridge = new FakeBridge().install();
  const mentionsReasoning = {
    ...rejected,
    param: null,
    message: 'Encrypted REASONING is not supported.',
  };
  bridge
    .queueStream([], { error: mentionsReasoning })
    .queueStream([], { error: mentionsReasoning });
  await assert.rejects(
    ask(newConversation('openai', 'gpt-x', 'x')).promise,
    (error) => error === mentionsReasoning || error.message === mentionsReasoning.message,
  );
  assert.equal(bridge.callsOf('ai_stream').length, 2);
  // Other dialects never ask for reasoning, so nothing is retried.
  bridge = new FakeBridge().install();
  bridge.queueStream([], { error: rejected });
  await assert.rejects(ask(newConversation('openrouter', 'a/b', 'x')).promise, { kind: 'invalid' });
  assert.equal(bridge.callsOf('ai_stream').length, 1);
});

test('errors of a question', async () => {
  const cases = [
    [
      'a provider error in the stream',
      recorded('responses-failed'),
      {},
      { kind: 'limit', message: 'Slow down.' },
    ],
    [
      'a refusal',
      recorded('messages-refusal'),
      { provider: 'anthropic' },
      { kind: 'refused', message: 'The AI declined to answer.' },
    ],
    ['nothing came', [], {}, { kind: 'network', message: 'The answer stopped early. Try again.' }],
    [
      'cut before any text',
      [{ type: 'response.incomplete', response: {} }],
      {},
      { kind: 'network', message: 'The answer was cut off. Ask again.' },
    ],
    [
      'the stream fails',
      [],
      {
        error: {
          kind: 'unavailable',
          status: null,
          code: null,
          param: null,
          message: 'Not yet.',
          requestId: null,
        },
      },
      { kind: 'unavailable', message: 'Not yet.' },
    ],
    [
      'the bridge fails',
      [],
      { error: 'the desktop bridge broke' },
      { kind: 'other', message: 'the desktop bridge broke' },
    ],
  ];
  for (const [name, events, options, expected] of cases) {
    bridge.queueStream(events, options);
    const { promise } = ask(newConversation(options.provider ?? 'openai', 'm', 'x'));
    await assert.rejects(promise, (error) => {
      assert.deepEqual({ kind: error.kind, message: error.message }, expected, name);
      return true;
    });
  }
});

test('an answer without its end marker: late messages are waited for, at most a second', async () => {
  bridge.queueStream(recorded('responses-text').slice(0, 4));
  const { text } = await ask(newConversation('openai', 'm', 'x')).promise;
  assert.equal(text, 'You have **12g 34s**.');
  assert.equal(sleeps, 20);

  // Messages that arrive after the call settled still count.
  sleeps = 0;
  let pending = [];
  const lateApi = {
    stream: async (id, body, events) => {
      pending = textStream('late').map(
        (event) => () => globalThis.__quorvane_channel(events.id, JSON.stringify(event)),
      );
    },
  };
  const result = await askAi(
    newConversation('openai', 'm', 'x'),
    'q',
    null,
    context,
    {},
    {
      api: lateApi,
      sleep: async () => {
        sleeps += 1;
        pending.shift()?.();
      },
    },
  );
  assert.equal(result.text, 'late');
  assert.equal(sleeps, 2);
  assert.equal(typeof channel, 'function');
});

test('a stopped question starts no further request, even between tool rounds', async () => {
  const controller = new AbortController();
  bridge.queueStream(toolStream('c1'));
  bridge.reply('wow_character', () => {
    controller.abort();
    return {};
  });
  const { promise, seen } = ask(newConversation('openai', 'm', 'x'), 'q', {
    signal: controller.signal,
  });
  await assert.rejects(promise, { kind: 'cancelled', message: 'Stopped.' });
  assert.equal(bridge.callsOf('ai_stream').length, 1);
  assert.deepEqual(seen.activity, ['Looked at your character']);

  // A stop during the stream is the core's cancelled error, passed on as it came.
  bridge.queueStream(textStream('partial').slice(0, 1), { hold: true });
  const held = ask(newConversation('openai', 'm', 'x'));
  for (let turn = 0; turn < 100 && bridge.heldStreams() === 0; turn += 1) {
    await new Promise((resolve) => setTimeout(resolve, 0));
  }
  assert.equal(bridge.heldStreams(), 1);
  assert.deepEqual(held.seen.texts, ['partial']);
  await globalThis.webkit.messageHandlers.quorvane.postMessage(
    JSON.stringify({ cmd: 'ai_cancel', args: { requestId: held.seen.requests[0] } }),
  );
  await assert.rejects(held.promise, { kind: 'cancelled', message: 'Stopped.' });
  assert.equal(bridge.heldStreams(), 0);
});

test('earlier long tool outputs are compacted where the dialect allows it', async () => {
  const long = 'x'.repeat(1501);
  const items = [
    { type: 'function_call_output', call_id: 'a', output: long },
    { type: 'function_call_output', call_id: 'b', output: 'x'.repeat(1500) },
    { role: 'user', content: long },
  ];
  const compacted = compactToolOutputs(items);
  assert.equal(
    compacted[0].output,
    '{"note":"Earlier lookup; call the tool again if you need the details."}',
  );
  assert.equal(compacted[1].output, items[1].output);
  assert.equal(compacted[2], items[2]);

  for (const [provider, kept] of [
    ['openai', false],
    ['openrouter', true],
  ]) {
    bridge.queueStream(textStream('ok'));
    await ask({ ...newConversation(provider, 'm', 'x'), items }).promise;
    const sent = bodies().at(-1).input[0].output;
    assert.equal(sent === long, kept, provider);
  }
});

test('a picture goes with the user turn', async () => {
  bridge.queueStream(recorded('gemini-text'));
  const picture = { mime: 'image/png', data: 'iVBO' };
  const { text } = await ask(
    newConversation('gemini', 'gemini-flash-latest', 'x'),
    'What is this?',
    { picture },
  ).promise;
  assert.equal(text, 'Go to **Westfall**.');
  assert.deepEqual(bodies()[0].contents[0].parts[1], {
    inlineData: { mimeType: 'image/png', data: 'iVBO' },
  });
});
