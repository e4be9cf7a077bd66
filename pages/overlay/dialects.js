// Which dialect each provider speaks, as one record the question loop uses without knowing the
// provider behind it.

import { geminiBody, geminiParser, geminiToolResults, geminiUserTurn } from './gemini-dialect.js';
import {
  messagesBody,
  messagesParser,
  messagesToolResults,
  messagesUserTurn,
} from './messages-dialect.js';
import {
  RESPONSES_FLAT_TOOLS,
  RESPONSES_NAMESPACE_TOOLS,
  responsesBody,
  responsesParser,
  responsesToolResults,
  responsesUserTurn,
} from './responses-dialect.js';

const MESSAGES = {
  compactable: false,
  reasoning: false,
  userTurn: messagesUserTurn,
  body: (conversation) => messagesBody(conversation),
  parser: (onText) => messagesParser(onText),
  toolResults: messagesToolResults,
};

const GEMINI = {
  compactable: false,
  reasoning: false,
  userTurn: geminiUserTurn,
  body: (conversation) => geminiBody(conversation),
  parser: (onText) => geminiParser(onText),
  toolResults: geminiToolResults,
};

// OpenRouter takes its own items back as they came and knows no tool namespaces or reasoning
// replay.
const OPENROUTER = {
  compactable: false,
  reasoning: false,
  userTurn: responsesUserTurn,
  body: (conversation) => responsesBody(conversation, RESPONSES_FLAT_TOOLS, false),
  parser: (onText) => responsesParser(onText, { rawEcho: true }),
  toolResults: responsesToolResults,
};

const RESPONSES = {
  compactable: true,
  reasoning: true,
  userTurn: responsesUserTurn,
  body: (conversation, reasoning) =>
    responsesBody(conversation, RESPONSES_NAMESPACE_TOOLS, reasoning),
  parser: (onText) => responsesParser(onText),
  toolResults: responsesToolResults,
};

export function providerAdapter(provider) {
  if (provider === 'anthropic') return MESSAGES;
  if (provider === 'gemini') return GEMINI;
  if (provider === 'openrouter') return OPENROUTER;
  return RESPONSES;
}
