// The frame every page of the "shell" layout shares: its top bars and the footer of links.

import { api, errorText } from '../shared/api.js';
import { IconArrowLeft, IconSettings } from '../shared/line-icons.jsx';
import { BrandLogo } from '../shared/logos.jsx';
import { SITE_LINKS } from './hosts.js';

// Links leave only through the core, which hands https addresses to the browser.
export function SiteLinks() {
  const open = (url) => api.openExternal(url).catch((error) => console.error(errorText(error)));
  return (
    <footer class="site-links">
      {SITE_LINKS.map((link) => (
        <button key={link.url} type="button" class="site-link" onClick={() => open(link.url)}>
          {link.label}
        </button>
      ))}
    </footer>
  );
}

export function SettingsButton({ onClick }) {
  return (
    <button type="button" class="icon-btn" aria-label="Settings" title="Settings" onClick={onClick}>
      <IconSettings width={20} height={20} />
    </button>
  );
}

export function BackButton({ onClick }) {
  return (
    <button type="button" class="btn btn-ghost back-btn" onClick={onClick}>
      <IconArrowLeft width={16} height={16} />
      Back
    </button>
  );
}

export function HomeTopBar({ onSettings }) {
  return (
    <header class="topbar">
      <BrandLogo size={32} />
      <SettingsButton onClick={onSettings} />
    </header>
  );
}

export function SheetTopBar({ onBack, onSettings }) {
  return (
    <header class="topbar">
      <BackButton onClick={onBack} />
      <SettingsButton onClick={onSettings} />
    </header>
  );
}

export function SettingsTopBar({ onBack }) {
  return (
    <header class="topbar">
      <BackButton onClick={onBack} />
      <h1 class="topbar-title">Settings</h1>
      <span class="topbar-spacer" aria-hidden="true" />
    </header>
  );
}

// The "shell" layout: a top bar, the scrolling content and the footer.
export function ShellLayout({ topBar, children }) {
  return (
    <div class="shell">
      {topBar}
      <main class="content">{children}</main>
      <SiteLinks />
    </div>
  );
}
