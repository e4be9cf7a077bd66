// Small line drawings on a 24 by 24 view box, stroked in the current text colour. Callers'
// properties override the defaults (size, stroke, class).

function lineIcon(drawing, defaults = {}) {
  return function LineIcon(props) {
    return (
      <svg
        width={18}
        height={18}
        viewBox="0 0 24 24"
        fill="none"
        stroke="currentColor"
        stroke-width={1.8}
        stroke-linecap="round"
        stroke-linejoin="round"
        aria-hidden="true"
        focusable="false"
        {...defaults}
        {...props}
      >
        {drawing()}
      </svg>
    );
  };
}

export const IconSettings = lineIcon(() =>
  <>
    <circle cx="12" cy="12" r="3" />
    <path d="M19.4 15a1.7 1.7 0 0 0 .3 1.8l.1.1a2 2 0 1 1-2.8 2.8l-.1-.1a1.7 1.7 0 0 0-1.8-.3 1.7 1.7 0 0 0-1 1.5V21a2 2 0 1 1-4 0v-.1a1.7 1.7 0 0 0-1.1-1.5 1.7 1.7 0 0 0-1.8.3l-.1.1a2 2 0 1 1-2.8-2.8l.1-.1a1.7 1.7 0 0 0 .3-1.8 1.7 1.7 0 0 0-1.5-1H3a2 2 0 1 1 0-4h.1a1.7 1.7 0 0 0 1.5-1.1 1.7 1.7 0 0 0-.3-1.8l-.1-.1a2 2 0 1 1 2.8-2.8l.1.1a1.7 1.7 0 0 0 1.8.3H9a1.7 1.7 0 0 0 1-1.5V3a2 2 0 1 1 4 0v.1a1.7 1.7 0 0 0 1 1.5 1.7 1.7 0 0 0 1.8-.3l.1-.1a2 2 0 1 1 2.8 2.8l-.1.1a1.7 1.7 0 0 0-.3 1.8V9a1.7 1.7 0 0 0 1.5 1H21a2 2 0 1 1 0 4h-.1a1.7 1.7 0 0 0-1.5 1z" />
  </>,
);
export const IconCheck = lineIcon(() => <path d="M20 6 9 17l-5-5" />);
export const IconArrowRight = lineIcon(() => <path d="M5 12h14M13 6l6 6-6 6" />);
export const IconArrowLeft = lineIcon(() => <path d="M19 12H5M11 6l-6 6 6 6" />);
export const IconClose = lineIcon(() => <path d="M18 6 6 18M6 6l12 12" />);
export const IconMinus = lineIcon(() => <path d="M5 12h14" />);
export const IconPlus = lineIcon(() => <path d="M12 5v14M5 12h14" />);
export const IconImage = lineIcon(() =>
  <>
    <rect x="3" y="3" width="18" height="18" rx="3" />
    <circle cx="8.5" cy="8.5" r="1.5" />
    <path d="m21 15-5-5L5 21" />
  </>,
);
export const IconArrowUp = lineIcon(() => <path d="M12 19V5M6 11l6-6 6 6" />);
export const IconStop = lineIcon(() => <rect x="6" y="6" width="12" height="12" rx="2" />, {
  fill: 'currentColor',
  stroke: 'none',
});
export const IconExternal = lineIcon(() =>
  <path d="M18 13v6a2 2 0 0 1-2 2H5a2 2 0 0 1-2-2V8a2 2 0 0 1 2-2h6M15 3h6v6M10 14 21 3" />,
);
export const IconKeyboard = lineIcon(() =>
  <>
    <rect x="2" y="5" width="20" height="14" rx="2" />
    <path d="M6 9h.01M10 9h.01M14 9h.01M18 9h.01M7 15h10" />
  </>,
);
export const IconSpinner = lineIcon(() =>
  <path d="M12 2v4M12 18v4M4.9 4.9l2.8 2.8M16.3 16.3l2.8 2.8M2 12h4M18 12h4M4.9 19.1l2.8-2.8M16.3 7.7l2.8-2.8" />,
);
export const IconChevron = lineIcon(() => <path d="m9 18 6-6-6-6" />);
export const IconGlobe = lineIcon(() =>
  <>
    <circle cx="12" cy="12" r="10" />
    <path d="M2 12h20M12 2a15 15 0 0 1 0 20 15 15 0 0 1 0-20z" />
  </>,
);
export const IconPuzzle = lineIcon(() =>
  <path d="M19.4 12.5H21a1.5 1.5 0 0 0 0-3h-1.6V6a1 1 0 0 0-1-1h-3.5V3.5a1.5 1.5 0 0 0-3 0V5H8.4a1 1 0 0 0-1 1v3.5H6a1.5 1.5 0 0 0 0 3h1.4V17a1 1 0 0 0 1 1h3.5v1.5a1.5 1.5 0 0 0 3 0V18h3.5a1 1 0 0 0 1-1z" />,
);
