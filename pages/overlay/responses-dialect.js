// The Responses dialect (chatgpt, openai, openrouter): request bodies, turns and the reader of
// the streamed events.

import { toAiError } from './ai-error.js';
import { GAME_TOOLS } from './tools.js';

export const RESPONSES_NAMESPACE_TOOLS = [
  {
    type: 'namespace',
    name: 'game',
    description:
      "Read the player's own World of Warcraft: Forever data, saved on this computer by the Zelvik add-on: characters, gold, bags, bank, mail, gear, quests, professions, reputations and lockouts.",
    tools: GAME_TOOLS.map(({ name, description, parameters }) => ({
      type: 'function',
      strict: true,
      name,
      description,
      parameters,
    })),
  },
];

export const RESPONSES_FLAT_TOOLS = GAME_TOOLS.map(({ name, description, parameters }) => ({
  type: 'function',
  name,
  description,
  parameters,
}));

export function responsesUserTurn(text, picture) {
  const content = [{ type: 'input_text', text }];
  if (picture) {
    content.push({
      type: 'input_image',
      image_url: `data:${picture.mime};base64,${picture.data}`,
      detail: 'auto',
    });
  }
  return { role: 'user', content };
}

export function responsesBody(conversation, tools, reasoning) {
  const body = {
    model: conversation.model,
    instructions: conversation.instructions,
    input: conversation.items,
    tools,
    tool_choice: 'auto',
    parallel_tool_calls: true,
  };
  if (reasoning) body.include = ['reasoning.encrypted_content'];
  return body;
}

export function responsesToolResults(calls, results) {
  return calls.map((call, i) => ({
    type: 'function_call_output',
    call_id: call.id,
    output: results[i].output,
  }));
}

const isObject = (value) => value !== null && typeof value === 'object' && !Array.isArray(value);
const argumentsText = (item) => (typeof item.arguments === 'string' ? item.arguments : '{}');

// What goes back into the conversation for a provider that does not take its own items back
// as they came: reasoning only when it can be replayed, calls and messages reduced.
function cleanEcho(item) {
  switch (item.type) {
    case 'reasoning':
      return item.encrypted_content ? item : null;
    case 'function_call': {
      const call = { type: item.type, call_id: item.call_id, name: item.name };
      if (Object.hasOwn(item, 'namespace')) call.namespace = item.namespace;
      call.arguments = argumentsText(item);
      return call;
    }
    case 'message': {
      const parts = Array.isArray(item.content) ? item.content : [];
      const text = parts
        .filter((part) => part?.type === 'output_text' && typeof part.text === 'string')
        .map((part) => part.text)
        .join('');
      return text === '' ? null : { role: 'assistant', content: text };
    }
    default:
      return null;
  }
}

export function responsesParser(onText, { rawEcho = false } = {}) {
  let text = '';
  const items = [];
  let ended = false;
  let cut = false;
  let failure = null;
  return {
    feed(event) {
      if (!isObject(event)) return;
      switch (event.type) {
        case 'response.output_text.delta':
          if (typeof event.delta !== 'string') return;
          text += event.delta;
          onText(text, event.delta);
          return;
        case 'response.output_item.done':
          if (isObject(event.item)) items.push(event.item);
          return;
        case 'response.completed':
          ended = true;
          return;
        case 'response.incomplete':
          ended = true;
          cut = true;
          return;
        case 'response.failed':
          failure = toAiError(event.response?.error);
          return;
        case 'error':
          failure = toAiError(isObject(event.error) ? event.error : event);
          return;
        default:
      }
    },
    ended: () => ended,
    failure: () => failure,
    finish() {
      const calls = items
        .filter((item) => item.type === 'function_call')
        .map((item) => ({ id: item.call_id, name: item.name, args: argumentsText(item) }));
      const echo = rawEcho ? items : items.map(cleanEcho).filter((item) => item !== null);
      const stop = calls.length > 0 ? 'tools' : cut ? 'cut' : 'end';
      return { text, echo, calls, stop };
    },
  };
}
