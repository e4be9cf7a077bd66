// The Messages dialect (anthropic): request bodies, turns and the reader of the streamed events.

import { toAiError } from './ai-error.js';
import { GAME_TOOLS } from './tools.js';

export const MESSAGES_TOOLS = GAME_TOOLS.map(({ name, description, parameters }) => ({
  name,
  description,
  input_schema: parameters,
  eager_input_streaming: true,
}));

// Models that may hand a request on to a fallback model.
export const FALLBACK_MODELS = /^claude-(opus-5|sonnet-5-5|fable-5)/;

export function messagesUserTurn(text, picture) {
  const content = [];
  if (picture) {
    content.push({
      type: 'image',
      source: { type: 'base64', media_type: picture.mime, data: picture.data },
    });
  }
  content.push({ type: 'text', text });
  return { role: 'user', content };
}

export function messagesBody(conversation) {
  const body = {
    model: conversation.model,
    max_tokens: 32000,
    system: conversation.instructions,
    messages: conversation.items,
    tools: MESSAGES_TOOLS,
    tool_choice: { type: 'auto' },
    output_config: { effort: 'low' },
    cache_control: { type: 'ephemeral' },
  };
  if (FALLBACK_MODELS.test(String(conversation.model ?? ''))) body.fallbacks = 'default';
  return body;
}

export function messagesToolResults(calls, results) {
  const content = calls.map((call, i) => {
    const part = { type: 'tool_result', tool_use_id: call.id, content: results[i].output };
    if (results[i].isError) part.is_error = true;
    return part;
  });
  return [{ role: 'user', content }];
}

const isObject = (value) => value !== null && typeof value === 'object' && !Array.isArray(value);
const isIndex = (value) => Number.isSafeInteger(value) && value >= 0;

// A tool call's streamed arguments: a JSON object when they are one; blank arguments are an
// empty object; anything else goes to the tool as written, which answers it as invalid input.
function toolInput(text) {
  if (text.trim() === '') return { input: {}, args: '{}' };
  try {
    const parsed = JSON.parse(text);
    if (isObject(parsed)) return { input: parsed, args: JSON.stringify(parsed) };
  } catch {
    // Not JSON: handed on as it is.
  }
  return { input: {}, args: text };
}

export function messagesParser(onText) {
  let text = '';
  const blocks = new Map();
  const argsByIndex = new Map();
  let stopReason = null;
  let ended = false;
  let failure = null;

  const applyDelta = (index, delta) => {
    const block = blocks.get(index);
    if (!block || !isObject(delta)) return;
    switch (delta.type) {
      case 'text_delta':
        if (typeof delta.text !== 'string') return;
        block.text = (typeof block.text === 'string' ? block.text : '') + delta.text;
        text += delta.text;
        onText(text, delta.text);
        return;
      case 'input_json_delta':
        if (argsByIndex.has(index) && typeof delta.partial_json === 'string') {
          argsByIndex.set(index, argsByIndex.get(index) + delta.partial_json);
        }
        return;
      case 'thinking_delta':
        if (typeof delta.thinking !== 'string') return;
        block.thinking =
          (typeof block.thinking === 'string' ? block.thinking : '') + delta.thinking;
        return;
      case 'signature_delta':
        block.signature = delta.signature;
        return;
      case 'citations_delta':
        block.citations = [
          ...(Array.isArray(block.citations) ? block.citations : []),
          delta.citation,
        ];
        return;
      default:
    }
  };

  return {
    feed(event) {
      if (!isObject(event)) return;
      switch (event.type) {
        case 'content_block_start':
          if (!isIndex(event.index) || !isObject(event.content_block)) return;
          blocks.set(event.index, structuredClone(event.content_block));
          if (event.content_block.type === 'tool_use') argsByIndex.set(event.index, '');
          else argsByIndex.delete(event.index);
          return;
        case 'content_block_delta':
          applyDelta(event.index, event.delta);
          return;
        case 'message_delta':
          if (typeof event.delta?.stop_reason === 'string') stopReason = event.delta.stop_reason;
          return;
        case 'message_stop':
          ended = true;
          return;
        case 'error':
          failure = toAiError(event.error);
          return;
        default:
      }
    },
    ended: () => ended,
    failure: () => failure,
    finish() {
      const ordered = [...blocks.entries()].sort(([a], [b]) => a - b);
      let lastFallback = -1;
      ordered.forEach(([, block], position) => {
        if (block.type === 'fallback') lastFallback = position;
      });
      const included = [];
      const calls = [];
      ordered.forEach(([index, block], position) => {
        if (block.type === 'text') {
          if (typeof block.text === 'string' && block.text !== '') included.push(block);
          return;
        }
        if (position < lastFallback && block.type !== 'fallback') return;
        if (block.type === 'tool_use') {
          const { input, args } = toolInput(argsByIndex.get(index) ?? '');
          included.push({ ...block, input });
          calls.push({ id: block.id, name: block.name, args });
          return;
        }
        included.push(block);
      });
      const echo = included.length > 0 ? [{ role: 'assistant', content: included }] : [];
      if (stopReason === 'refusal') return { text, echo: [], calls: [], stop: 'refused' };
      if (stopReason === 'max_tokens' || stopReason === 'model_context_window_exceeded') {
        return { text, echo: calls.length > 0 ? [] : echo, calls: [], stop: 'cut' };
      }
      return { text, echo, calls, stop: calls.length > 0 ? 'tools' : 'end' };
    },
  };
}
