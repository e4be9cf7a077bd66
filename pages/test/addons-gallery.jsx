// The add-on pieces that only other screens show, each in a section of its own over the one
// store, for the browser tests of those pieces.
import { useAppState } from '../shared/store.js';
import {
  AddonConnectionPanel,
  AddonSettingsList,
  ConnectedStatus,
  GameFolderFinder,
} from '../main/addons.jsx';

export function AddonsGallery() {
  const store = useAppState();
  if (!store.settings) return null;
  return (
    <main class="content">
      <section data-case="settings-list">
        <AddonSettingsList store={store} />
      </section>
      <section data-case="panel">
        <AddonConnectionPanel store={store} />
      </section>
      <section data-case="finder-path">
        <GameFolderFinder folder={store.settings.wowPath} showPath />
      </section>
      <section data-case="connected">
        <ConnectedStatus chars={store.chars} />
      </section>
    </main>
  );
}
