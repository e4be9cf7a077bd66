// The widget test page: built on its own into a folder the browser tests choose, so it never
// reaches the embedded asset table.
import { resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

import appConfig from './vite.config.js';

const root = fileURLToPath(new URL('.', import.meta.url));

export default {
  ...appConfig,
  build: {
    ...appConfig.build,
    outDir: resolve(root, 'test-dist'),
    rollupOptions: {
      ...appConfig.build.rollupOptions,
      input: { widgets: resolve(root, 'test/widgets.html') },
    },
  },
};
