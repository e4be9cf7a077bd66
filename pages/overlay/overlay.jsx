import { render } from 'preact';

import '../shared/base.css';
import './overlay.css';
import '../shared/bridge.js';

function Overlay() {
  return <div class="overlay" />;
}

render(<Overlay />, document.getElementById('overlay'));
