import { render } from 'preact';

import '../shared/base.css';
import '../shared/widgets.css';
import './main.css';
import { App } from './App.jsx';

render(<App />, document.getElementById('root'));
