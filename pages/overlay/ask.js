// The question loop: send the conversation, stream the answer, run the tools the model asks for,
// send their results back, until the model answers without a tool or eight requests were made.

import { api as defaultApi, errorText } from '../shared/api.js';
import { channel as defaultChannel } from '../shared/bridge.js';
import { aiError } from './ai-error.js';
import { providerAdapter } from './dialects.js';
import { runTool } from './tools.js';

export const MAX_REQUESTS = 8;
const COMPACT_ABOVE = 1500;
const COMPACT_NOTE = JSON.stringify({
  note: 'Earlier lookup; call the tool again if you need the details.',
});
// The core settles a request when it has finished, while the channel's last messages may still
// be on their way: wait for them this often, this many times.
const SETTLE_STEP_MS = 50;
const SETTLE_STEPS = 20;

export function newConversation(provider, model, instructions, characterKey = null) {
  return { provider, model, instructions, items: [], characterKey };
}

// What parts the text of one request's answer from the text before it.
const gap = (a, b) => (a !== '' && b !== '' && !a.endsWith('\n') ? '\n\n' : '');

export function joinText(a, b) {
  return a + gap(a, b) + b;
}

// Long tool outputs of earlier questions are not sent again and again.
export function compactToolOutputs(items) {
  return items.map((item) =>
    item?.type === 'function_call_output' &&
    typeof item.output === 'string' &&
    item.output.length > COMPACT_ABOVE
      ? { ...item, output: COMPACT_NOTE }
      : item,
  );
}

function rejectsReasoning(error, reasoning) {
  if (!reasoning || error?.kind !== 'invalid') return false;
  const words = `${error.param ?? ''} ${error.message ?? ''}`.toLowerCase();
  return words.includes('include') || words.includes('reasoning');
}

function asAiError(error) {
  if (error !== null && typeof error === 'object' && typeof error.kind === 'string') return error;
  return aiError('other', errorText(error));
}

const stopped = () => aiError('cancelled', 'Stopped.');
const sleepMs = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// Resolves with { conversation, text } or rejects with an AiError-shaped record. The given
// conversation is never changed, so a failed question leaves it as it was. Once `signal` is
// aborted no further request starts. `onText(text, added)` gets the answer's whole text each time
// it grows, and what it grew by since the call before, or null when the text is not that one
// grown (a request tried again after some of its answer came).
export async function askAi(
  conversation,
  question,
  picture,
  context,
  { onText = () => {}, onActivity = () => {}, onRequest = () => {} } = {},
  {
    api = defaultApi,
    channel = defaultChannel,
    sleep = sleepMs,
    randomId = () => crypto.randomUUID(),
    signal = null,
  } = {},
) {
  const dialect = providerAdapter(conversation.provider);
  const earlier = dialect.compactable ? compactToolOutputs(conversation.items) : conversation.items;
  let current = {
    ...conversation,
    items: [...earlier, dialect.userTurn(question, picture ?? null)],
  };
  let reasoning = dialect.reasoning;
  let text = '';
  let shown = '';
  let requests = 0;
  while (requests < MAX_REQUESTS) {
    if (signal?.aborted) throw stopped();
    const requestId = randomId();
    onRequest(requestId);
    const base = text;
    const parser = dialect.parser((requestText, added) => {
      const next = joinText(base, requestText);
      const grown = requestText.length === added.length ? gap(base, added) + added : added;
      // Only a request tried again after some of its answer came does not carry on the text
      // shown, and then the lengths never add up.
      onText(next, shown.length + grown.length === next.length ? grown : null);
      shown = next;
    });
    const events = channel((event) => parser.feed(event));
    try {
      await api.stream(requestId, dialect.body(current, reasoning), events);
    } catch (error) {
      events.close();
      if (rejectsReasoning(error, reasoning)) {
        reasoning = false;
        continue;
      }
      throw asAiError(error);
    }
    requests += 1;
    for (let step = 0; step < SETTLE_STEPS && !parser.ended() && !parser.failure(); step += 1) {
      await sleep(SETTLE_STEP_MS);
    }
    events.close();
    if (parser.failure()) throw parser.failure();
    const ended = parser.ended();
    const result = parser.finish();
    text = joinText(base, result.text);
    if (result.stop === 'refused') throw aiError('refused', 'The AI declined to answer.');
    if (!ended && text === '' && result.calls.length === 0) {
      throw aiError('network', 'The answer stopped early. Try again.');
    }
    current = { ...current, items: [...current.items, ...result.echo] };
    if (result.stop !== 'tools') {
      if (result.stop === 'cut' && text === '') {
        throw aiError('network', 'The answer was cut off. Ask again.');
      }
      return { conversation: current, text };
    }
    const results = [];
    for (const call of result.calls) {
      const outcome = await runTool(call.name, call.args, context, api);
      onActivity(outcome.label);
      results.push(outcome);
    }
    current = {
      ...current,
      items: [...current.items, ...dialect.toolResults(result.calls, results)],
    };
  }
  if (signal?.aborted) throw stopped();
  return {
    conversation: current,
    text: text !== '' ? text : "I couldn't finish looking that up. Try asking in a simpler way.",
  };
}
