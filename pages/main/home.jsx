// Stand-in until the home page lands.
import { HomeTopBar, ShellLayout } from './shell.jsx';

export function HomePage({ store, onSettings, onOpenCharacter }) {
  return (
    <ShellLayout topBar={<HomeTopBar onSettings={onSettings} />}>
      <section>
        <h2>Your characters</h2>
        <ul>
          {(store?.chars?.characters ?? []).map((c) => (
            <li key={c.key}>
              <button type="button" class="link" onClick={() => onOpenCharacter(c.key)}>
                {c.name}
              </button>
            </li>
          ))}
        </ul>
      </section>
    </ShellLayout>
  );
}
