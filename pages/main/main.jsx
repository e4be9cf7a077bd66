import { render } from 'preact';

import '../shared/base.css';
import '../shared/widgets.css';
import './main.css';
import '../shared/bridge.js';

function Shell() {
  return (
    <main class="shell">
      <h1>Quorvane</h1>
      <p>Loading…</p>
    </main>
  );
}

render(<Shell />, document.getElementById('app'));
