// STAND-IN until the shared shell (pages/main/shell.jsx) and host list (pages/main/hosts.js)
// land: the "shell" layout with the three top bars and an empty footer, and the product site's
// host name, under the names those modules give them. The lead swaps the imports and drops this.

import { IconArrowLeft, IconSettings } from '../shared/line-icons.jsx';
import { BrandLogo } from '../shared/logos.jsx';

export const PRODUCT_HOST = 'quorvane.app';

export function SettingsButton({ onClick }) {
  return (
    <button type="button" class="btn btn-ghost icon-btn" aria-label="Settings" title="Settings" onClick={onClick}>
      <IconSettings />
    </button>
  );
}

export function BackButton({ onClick }) {
  return (
    <button type="button" class="btn btn-ghost" onClick={onClick}>
      <IconArrowLeft width={16} height={16} /> Back
    </button>
  );
}

export function ShellLayout({ topBar, children }) {
  return (
    <div class="shell">
      <header class="topbar">{topBar}</header>
      <main class="content">{children}</main>
      <footer class="site-links" />
    </div>
  );
}

export function HomeTopBar({ onSettings }) {
  return (
    <>
      <BrandLogo size={32} />
      <SettingsButton onClick={onSettings} />
    </>
  );
}

export function SheetTopBar({ onBack, onSettings }) {
  return (
    <>
      <BackButton onClick={onBack} />
      <SettingsButton onClick={onSettings} />
    </>
  );
}

export function SettingsTopBar({ onBack }) {
  return (
    <>
      <BackButton onClick={onBack} />
      <h1 class="topbar-title">Settings</h1>
      <span class="topbar-spacer" />
    </>
  );
}
