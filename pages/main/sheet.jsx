// Stand-in until the character sheet lands.
import { SheetTopBar, ShellLayout } from './shell.jsx';

export function CharacterSheetPage({ characterKey, onBack, onSettings }) {
  return (
    <ShellLayout topBar={<SheetTopBar onBack={onBack} onSettings={onSettings} />}>
      <section data-character={characterKey} />
    </ShellLayout>
  );
}
