// The window's one store, handed down to the screens: App passes it as the `store` property
// and also provides it here, for a component deeper down that needs it.

import { createContext } from 'preact';
import { useContext } from 'preact/hooks';

export const StoreContext = createContext(null);

export function useStore() {
  return useContext(StoreContext);
}
