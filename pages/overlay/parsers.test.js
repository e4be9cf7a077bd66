// Each dialect's reader fed recorded streams: the JSON values the core passes on, one per event.
import assert from 'node:assert/strict';
import { test } from 'node:test';

import { providerAdapter } from './dialects.js';
import { recorded } from './testing/recorded-streams.js';

function play(provider, events) {
  const reported = [];
  const parser = providerAdapter(provider).parser((text) => reported.push(text));
  for (const event of events) parser.feed(event);
  return { reported, ended: parser.ended(), failure: parser.failure(), result: parser.finish() };
}

const same = (actual, expected, message) =>
  assert.equal(JSON.stringify(actual), JSON.stringify(expected), message);

test('Responses: text, calls, cleaned echo for OpenAI and raw echo for OpenRouter', () => {
  const text = play('openai', recorded('responses-text'));
  assert.deepEqual(text.reported, ['You have ', 'You have **12g 34s**.']);
  assert.equal(text.ended, true);
  same(text.result, {
    text: 'You have **12g 34s**.',
    echo: [{ role: 'assistant', content: 'You have **12g 34s**.' }],
    calls: [],
    stop: 'end',
  });

  const tools = play('chatgpt', recorded('responses-tools'));
  same(tools.result.calls, [
    { id: 'call_a', name: 'get_section', args: '{"section":"bags","name":null}' },
    { id: 'call_b', name: 'list_characters', args: '{}' },
  ]);
  assert.equal(tools.result.stop, 'tools');
  same(tools.result.echo, [
    { type: 'reasoning', id: 'rs_1', summary: [], encrypted_content: 'gAAAAB-secret' },
    { role: 'assistant', content: 'Let me look.' },
    {
      type: 'function_call',
      call_id: 'call_a',
      name: 'get_section',
      namespace: 'game',
      arguments: '{"section":"bags","name":null}',
    },
    { type: 'function_call', call_id: 'call_b', name: 'list_characters', arguments: '{}' },
  ]);

  const events = recorded('openrouter-tools');
  const raw = play('openrouter', events);
  same(raw.result.echo, [events[0].item, events[1].item]);
  same(raw.result.calls, [{ id: 'call_or', name: 'find_item', args: '{"query":"linen"}' }]);
  // The same reasoning item without encrypted content is not replayed to OpenAI.
  assert.equal(play('openai', events).result.echo.length, 1);
});

test('Responses: cut, incomplete and provider errors', () => {
  const incomplete = play('openai', recorded('responses-incomplete'));
  assert.deepEqual(
    [incomplete.ended, incomplete.result.stop, incomplete.result.text],
    [true, 'cut', 'The best'],
  );
  const cutShort = play('openai', recorded('responses-text').slice(0, 3));
  assert.deepEqual([cutShort.ended, cutShort.result.stop], [false, 'end']);
  const cases = [
    [
      'responses-failed',
      {
        kind: 'limit',
        status: null,
        code: 'rate_limit_exceeded',
        param: null,
        message: 'Slow down.',
        requestId: null,
      },
    ],
    [
      'responses-error',
      {
        kind: 'billing',
        status: null,
        code: 'insufficient_quota',
        param: null,
        message: 'You exceeded your current quota.',
        requestId: null,
      },
    ],
  ];
  for (const [name, failure] of cases) same(play('openai', recorded(name)).failure, failure, name);
  const nested = play('openai', [{ type: 'error', error: { type: 'server_error', message: '' } }]);
  same(nested.failure, {
    kind: 'unavailable',
    status: null,
    code: 'server_error',
    param: null,
    message: 'The AI reported an error.',
    requestId: null,
  });
  const unknown = play('openai', [{ type: 'response.failed', response: {} }, 'junk', null, [1]]);
  same(unknown.failure, {
    kind: 'other',
    status: null,
    code: null,
    param: null,
    message: 'The AI reported an error.',
    requestId: null,
  });
});

test('Messages: text with thinking, tool calls and their arguments', () => {
  const text = play('anthropic', recorded('messages-text'));
  assert.deepEqual(text.reported, ['Sell the ', 'Sell the **grey items**.']);
  same(text.result, {
    text: 'Sell the **grey items**.',
    echo: [
      {
        role: 'assistant',
        content: [
          { type: 'thinking', thinking: 'The player asks', signature: 'sig-1' },
          { type: 'text', text: 'Sell the **grey items**.' },
        ],
      },
    ],
    calls: [],
    stop: 'end',
  });

  const tools = play('anthropic', recorded('messages-tools'));
  assert.equal(tools.result.stop, 'tools');
  same(tools.result.calls, [
    // Blank arguments are an empty object; broken ones go to the tool as written.
    { id: 'toolu_1', name: 'list_characters', args: '{}' },
    { id: 'toolu_2', name: 'get_section', args: '{"section":"bags","name":null}' },
    { id: 'toolu_3', name: 'find_item', args: '{"query": ' },
  ]);
  same(
    tools.result.echo[0].content.map((block) => block.input ?? block.text),
    ['Checking.', {}, { section: 'bags', name: null }, {}],
  );
});

test('Messages: fallback, refusal, max_tokens and errors', () => {
  const fallback = play('anthropic', recorded('messages-fallback'));
  same(fallback.result.echo, [
    {
      role: 'assistant',
      content: [
        { type: 'text', text: 'Partly ' },
        { type: 'fallback', model: 'claude-sonnet-5-5' },
        { type: 'text', text: 'answered.' },
      ],
    },
  ]);
  assert.equal(fallback.result.text, 'answered.');

  same(play('anthropic', recorded('messages-refusal')).result, {
    text: "I can't",
    echo: [],
    calls: [],
    stop: 'refused',
  });
  same(play('anthropic', recorded('messages-max-tokens')).result, {
    text: 'Your bags hold',
    echo: [],
    calls: [],
    stop: 'cut',
  });
  const cutText = play('anthropic', [
    ...recorded('messages-text').slice(0, 8),
    { type: 'message_delta', delta: { stop_reason: 'max_tokens' } },
  ]);
  assert.equal(cutText.result.echo.length, 1);
  assert.equal(cutText.result.stop, 'cut');

  const error = play('anthropic', recorded('messages-error'));
  same(error.failure, {
    kind: 'limit',
    status: null,
    code: 'rate_limit_error',
    param: null,
    message: 'Number of requests has exceeded your rate limit.',
    requestId: null,
  });
  assert.equal(error.ended, false);
});

test('Gemini: text without thoughts, local ids, refusals, cuts and errors', () => {
  const text = play('gemini', recorded('gemini-text'));
  assert.deepEqual(text.reported, ['Go to ', 'Go to **Westfall**.']);
  assert.equal(text.ended, true);
  assert.equal(text.result.stop, 'end');
  assert.equal(text.result.echo[0].role, 'model');
  assert.equal(text.result.echo[0].parts.length, 3);

  const tools = play('gemini', recorded('gemini-tools'));
  same(tools.result.calls, [
    { id: 'local-1', name: 'get_character', args: '{"name":"thrall"}', local: true },
    { id: 'fc-7', name: 'find_item', args: '{"query":"linen"}' },
    { id: 'local-3', name: 'list_characters', args: '{}', local: true },
  ]);
  assert.equal(tools.result.stop, 'tools');

  const blocked = play('gemini', recorded('gemini-blocked'));
  assert.equal(blocked.ended, true);
  same(blocked.result, { text: '', echo: [], calls: [], stop: 'refused' });
  const safety = play('gemini', [
    { candidates: [{ content: { parts: [{ text: 'Hm' }] }, finishReason: 'SAFETY' }] },
  ]);
  assert.equal(safety.result.stop, 'refused');
  assert.equal(play('gemini', recorded('gemini-max-tokens')).result.stop, 'cut');
  const error = play('gemini', recorded('gemini-error'));
  same(error.failure, {
    kind: 'limit',
    status: null,
    code: 'RESOURCE_EXHAUSTED',
    param: null,
    message: 'Resource has been exhausted.',
    requestId: null,
  });
});
