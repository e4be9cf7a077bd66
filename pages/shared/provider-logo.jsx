// Each provider's mark: the ChatGPT logo image, or a one-colour drawing of the others.
// Kept apart from the catalogue so the drawings and images load only with the pages that
// show them.

import chatgptLogoBlack from './assets/chatgpt-logo-black.svg';
import chatgptLogoWhite from './assets/chatgpt-logo-white.svg';

// The ChatGPT logo for a dark surface (white) and for a light one (black).
export const CHATGPT_LOGOS = { white: chatgptLogoWhite, black: chatgptLogoBlack };

// Path data on a 24 by 24 view box, filled with one colour (even-odd, so rings stay open).
export const PROVIDER_MARKS = {
  anthropic: 'M10.2 4h3.6L20 20h-3.7l-1.4-3.6H9.1L7.7 20H4zm-.1 9.4h3.8L12 8.5z',
  gemini:
    'M12 2c.7 5.4 4.6 9.3 10 10-5.4.7-9.3 4.6-10 10-.7-5.4-4.6-9.3-10-10 5.4-.7 9.3-4.6 10-10z',
  openai:
    'M12 2.5 20.2 7.2v9.6L12 21.5l-8.2-4.7V7.2zm0 3.2L6.6 8.8v6.4l5.4 3.1 5.4-3.1V8.8zm0 3.5 2.4 1.4v2.8L12 14.8l-2.4-1.4v-2.8z',
  openrouter: 'M3 6.5h8.2l4.4 5.5-4.4 5.5H3v-3h6.8l2-2.5-2-2.5H3zm13.5 0H21v3h-4.5zm0 8H21v3h-4.5z',
};

export function ProviderLogo({ provider, size = 20, tone = 'white' }) {
  if (provider === 'chatgpt') {
    return (
      <img
        class="provider-logo"
        src={CHATGPT_LOGOS[tone] ?? chatgptLogoWhite}
        alt=""
        width={size}
        height={size}
        draggable={false}
      />
    );
  }
  const mark = Object.hasOwn(PROVIDER_MARKS, provider) ? PROVIDER_MARKS[provider] : null;
  if (!mark) return null;
  return (
    <svg
      class="provider-logo"
      width={size}
      height={size}
      viewBox="0 0 24 24"
      fill="currentColor"
      aria-hidden="true"
      focusable="false"
    >
      <path d={mark} fill-rule="evenodd" />
    </svg>
  );
}
