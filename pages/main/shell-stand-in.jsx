// STAND-IN until the shared shell (pages/main/shell.jsx) lands: the "shell" layout with the
// three top bars and an empty footer, so the pages can be drawn and tested on their own.
// The lead swaps these for the shell's own components.

import { IconArrowLeft, IconSettings } from '../shared/line-icons.jsx';
import { BrandLogo } from '../shared/logos.jsx';

export function GearButton({ onClick }) {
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

export function ShellLayout({ bar, children }) {
  return (
    <div class="shell">
      <header class="topbar">{bar}</header>
      <main class="content">{children}</main>
      <footer class="site-links" />
    </div>
  );
}

export function HomeBar({ onSettings }) {
  return (
    <>
      <BrandLogo size={32} />
      <GearButton onClick={onSettings} />
    </>
  );
}

export function SheetBar({ onBack, onSettings }) {
  return (
    <>
      <BackButton onClick={onBack} />
      <GearButton onClick={onSettings} />
    </>
  );
}

export function SettingsBar({ onBack }) {
  return (
    <>
      <BackButton onClick={onBack} />
      <h1 class="topbar-title">Settings</h1>
      <span class="topbar-spacer" />
    </>
  );
}
