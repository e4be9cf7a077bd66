// The Gemini dialect: request bodies, turns and the reader of the streamed chunks.

import { toAiError } from './ai-error.js';
import { GAME_TOOLS } from './tools.js';

// Finish reasons that mean the model would not answer.
export const REFUSAL_REASONS = [
  'SAFETY',
  'BLOCKLIST',
  'PROHIBITED_CONTENT',
  'SPII',
  'RECITATION',
  'IMAGE_SAFETY',
  'BLOCKED',
];

// Gemini's schemas know no `additionalProperties` and no type lists: a nullable type is a
// flag beside the type.
export function toGeminiSchema(schema) {
  const out = {};
  for (const [key, value] of Object.entries(schema)) {
    if (key === 'additionalProperties') continue;
    if (key === 'type' && Array.isArray(value)) {
      out.type = value.find((type) => type !== 'null');
      if (value.includes('null')) out.nullable = true;
    } else if (key === 'properties' && value !== null && typeof value === 'object') {
      out.properties = Object.fromEntries(
        Object.entries(value).map(([name, property]) => [name, toGeminiSchema(property)]),
      );
    } else {
      out[key] = value;
    }
  }
  return out;
}

export const GEMINI_TOOLS = [
  {
    functionDeclarations: GAME_TOOLS.map(({ name, description, parameters }) => ({
      name,
      description,
      parameters: toGeminiSchema(parameters),
    })),
  },
];

export function geminiUserTurn(text, picture) {
  const parts = [{ text }];
  if (picture) parts.push({ inlineData: { mimeType: picture.mime, data: picture.data } });
  return { role: 'user', parts };
}

export function geminiBody(conversation) {
  return {
    model: conversation.model,
    systemInstruction: { parts: [{ text: conversation.instructions }] },
    contents: conversation.items,
    tools: GEMINI_TOOLS,
    toolConfig: { functionCallingConfig: { mode: 'AUTO' } },
  };
}

export function parseToolOutput(output) {
  let parsed;
  try {
    parsed = JSON.parse(output);
  } catch {
    return { result: output };
  }
  if (parsed !== null && typeof parsed === 'object' && !Array.isArray(parsed)) return parsed;
  return { result: parsed };
}

export function geminiToolResults(calls, results) {
  const parts = calls.map((call, i) => {
    const response = { name: call.name, response: parseToolOutput(results[i].output) };
    return { functionResponse: call.local ? response : { id: call.id, ...response } };
  });
  return [{ role: 'user', parts }];
}

const isObject = (value) => value !== null && typeof value === 'object' && !Array.isArray(value);

export function geminiParser(onText) {
  let text = '';
  const parts = [];
  let finishReason = null;
  let failure = null;
  return {
    feed(chunk) {
      if (!isObject(chunk)) return;
      if (Object.hasOwn(chunk, 'error')) {
        failure = toAiError(chunk.error);
        return;
      }
      if (typeof chunk.promptFeedback?.blockReason === 'string') finishReason = 'BLOCKED';
      const candidate = Array.isArray(chunk.candidates) ? chunk.candidates[0] : null;
      if (!isObject(candidate)) return;
      const chunkParts = Array.isArray(candidate.content?.parts) ? candidate.content.parts : [];
      let added = null;
      for (const part of chunkParts) {
        if (!isObject(part)) continue;
        parts.push(part);
        if (typeof part.text === 'string' && part.thought !== true) {
          text += part.text;
          added = (added ?? '') + part.text;
        }
      }
      if (added !== null) onText(text, added);
      if (typeof candidate.finishReason === 'string') finishReason = candidate.finishReason;
    },
    ended: () => finishReason !== null,
    failure: () => failure,
    finish() {
      const calls = [];
      parts.forEach((part, position) => {
        if (!isObject(part.functionCall)) return;
        const call = part.functionCall;
        const hasId = typeof call.id === 'string';
        calls.push({
          id: hasId ? call.id : `local-${position}`,
          name: call.name,
          args: JSON.stringify(isObject(call.args) ? call.args : {}),
          ...(hasId ? {} : { local: true }),
        });
      });
      if (REFUSAL_REASONS.includes(finishReason)) {
        return { text, echo: [], calls: [], stop: 'refused' };
      }
      const echo = parts.length > 0 ? [{ role: 'model', parts }] : [];
      if (calls.length > 0) return { text, echo, calls, stop: 'tools' };
      const cut = finishReason === 'MAX_TOKENS' || finishReason === 'MALFORMED_FUNCTION_CALL';
      return { text, echo, calls, stop: cut ? 'cut' : 'end' };
    },
  };
}
