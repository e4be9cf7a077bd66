// A failed question, told in the provider's name with what the player can do about it.

import { api } from '../shared/api.js';
import { IconExternal } from '../shared/line-icons.jsx';
import { ProviderLogo } from '../shared/provider-logo.jsx';
import { PROVIDERS } from '../shared/providers.js';

function providerRecord(provider) {
  return Object.hasOwn(PROVIDERS, provider ?? '') ? PROVIDERS[provider] : null;
}

const logError = (tag) => (error) => console.error(tag, error);

export function errorLine(error, provider) {
  const record = providerRecord(provider);
  const name = record?.name ?? 'The AI';
  switch (error?.kind) {
    case 'signin':
      if (provider === 'chatgpt') return 'Your ChatGPT connection ended.';
      return record
        ? `${name} didn't accept your key.`
        : 'Choose an AI in Quorvane to start asking.';
    case 'limit':
      return `${name} is getting too many questions. Try again in a minute.`;
    case 'billing':
      return `Your ${record?.company ?? name} account is out of credit.`;
    case 'unavailable':
      return `${name} is busy. Try again in a moment.`;
    case 'noteligible':
      return provider === 'chatgpt'
        ? 'Zelvik needs ChatGPT Plus or Pro.'
        : `${name} can't answer with this key.`;
    case 'refused':
      return `${name} couldn't answer that. Try asking another way.`;
    case 'network':
      return typeof error.message === 'string' && error.message !== ''
        ? error.message
        : `Can't reach ${name}. Check your internet connection.`;
    case 'cancelled':
      return 'Stopped.';
    default:
      return 'Something went wrong. Try asking again.';
  }
}

export function AiErrorView({ error, provider }) {
  if (provider === 'chatgpt' && error?.kind === 'limit') {
    return (
      <div class="usage-limit">
        <div class="usage-limit-provider">
          <ProviderLogo provider="chatgpt" size={16} /> ChatGPT
        </div>
        <strong class="usage-limit-title">Usage limit reached</strong>
        <p>Review your plan or this app's limit in ChatGPT settings.</p>
        <button
          type="button"
          class="button-primary"
          onClick={() => api.openUsage().catch(logError('usage'))}
        >
          Manage usage <IconExternal width={16} height={16} />
        </button>
      </div>
    );
  }
  const needsMain = error?.kind === 'signin' || error?.kind === 'noteligible';
  return (
    <div class="ai-error">
      <p class="ai-error-line">{errorLine(error, provider)}</p>
      {needsMain && (
        <button
          type="button"
          class="button-primary"
          onClick={() => api.showMain().catch(logError('main'))}
        >
          {provider === 'chatgpt' && error.kind === 'signin' ? 'Connect again' : 'Open Quorvane'}
        </button>
      )}
    </div>
  );
}
