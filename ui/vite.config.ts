/// <reference types="vitest/config" />
import { defineConfig } from 'vite'
import vue from '@vitejs/plugin-vue'
import tailwindcss from '@tailwindcss/vite'
import { iconShards } from './scripts/icon-shards-plugin'

export default defineConfig({
  plugins: [vue(), tailwindcss(), iconShards()],
  base: '/',
  build: {
    // The embedded page runs under a policy without data: fonts, so nothing is inlined.
    assetsInlineLimit: 0,
    chunkSizeWarningLimit: 16000,
    target: 'es2020',
  },
  server: { port: 1420, strictPort: true },
  test: {
    include: ['tests/unit/**/*.test.ts'],
    environment: 'node',
    // Only ends a hung test: on a loaded machine one test may take far longer than usual.
    testTimeout: 120_000,
  },
})
