import { readFileSync } from 'node:fs';
import { fileURLToPath } from 'node:url';
import type { Plugin } from 'vite';
import { defineConfig } from 'vitest/config';
import react from '@vitejs/plugin-react';

// The theme script is the page's only inline script. The shell's content-security
// policy allows it by the SHA-256 of its exact text, so the text lives in one file
// (theme-script.js) and is copied into index.html byte for byte.
const themeScriptPath = fileURLToPath(new URL('./theme-script.js', import.meta.url));
const marker = '<!--velmora-theme-script-->';

function inlineThemeScript(): Plugin {
  return {
    name: 'velmora-inline-theme-script',
    transformIndexHtml: {
      order: 'post',
      handler(html) {
        const text = readFileSync(themeScriptPath, 'utf8');
        if (!html.includes(marker)) throw new Error('index.html lacks the theme script marker');
        return html.replace(marker, () => `<script>${text}</script>`);
      },
    },
  };
}

export default defineConfig({
  base: './',
  plugins: [react(), inlineThemeScript()],
  build: {
    outDir: 'dist',
    emptyOutDir: true,
    modulePreload: { polyfill: false },
  },
  test: {
    environment: 'node',
    include: ['src/**/*.test.ts'],
  },
});
