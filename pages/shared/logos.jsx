// The product's two images, bundled as hashed assets of the app's own origin.

import iconUrl from './assets/quorvane-icon.png';
import logoUrl from './assets/quorvane-logo.png';

// The wordmark is 480 by 128; the width follows the height.
export function BrandLogo({ size = 22 }) {
  return (
    <img class="brand-logo" src={logoUrl} alt="WoW Quorvane" height={size} draggable={false} />
  );
}

export function AppMark({ size = 28 }) {
  return <img class="app-mark" src={iconUrl} alt="" width={size} height={size} draggable={false} />;
}
