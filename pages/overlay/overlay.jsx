import { render } from 'preact';

import '../shared/base.css';
import './overlay.css';
import { Overlay } from './overlay-page.jsx';

render(<Overlay />, document.getElementById('overlay'));
