// Stand-in until the Settings page lands.
import { api } from '../shared/api.js';
import { SettingsTopBar, ShellLayout } from './shell.jsx';

export function SettingsPage({ onBack }) {
  return (
    <ShellLayout topBar={<SettingsTopBar onBack={onBack} />}>
      <section>
        <button type="button" class="link" onClick={() => api.updateSettings({ onboarded: false })}>
          Run setup again
        </button>
      </section>
    </ShellLayout>
  );
}
