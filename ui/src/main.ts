import { createApp } from 'vue'
import { createPinia } from 'pinia'
import '@fontsource/be-vietnam-pro/400.css'
import '@fontsource/be-vietnam-pro/500.css'
import '@fontsource/be-vietnam-pro/600.css'
import '@fontsource/be-vietnam-pro/700.css'
import '@fontsource/be-vietnam-pro/800.css'
import '@fontsource/jetbrains-mono/latin-400.css'
import '@fontsource/jetbrains-mono/latin-600.css'
import './style.css'
import App from './App.vue'
import { announceLocale, currentLocale, i18n } from './i18n'
import { registerIcons } from './icons/register'
import { installEmptiedFieldReset } from './lib/emptiedFields'
import { installInputGuards } from './lib/keys'
import { installTooltips } from './lib/tooltips'
import { KEYS, storage } from './lib/storage'
import { isThemePreset } from './layout/types'
import { router } from './router'
import { useLayoutSyncStore } from './stores/layoutSync'
import { applyColors } from './theme/mode'
import { applyScale, readScale } from './theme/scale'

// The bundled icon sets are read a shard at a time as icons are shown; the layout store
// waits for the drawings of the layout's icons before it hands a layout to the core.
registerIcons()
void applyScale(readScale())
const preset = storage.get(KEYS.theme)
if (isThemePreset(preset)) document.documentElement.dataset.theme = preset
applyColors()
installInputGuards()
installEmptiedFieldReset()
installTooltips()

document.documentElement.lang = currentLocale()
const app = createApp(App)
const pinia = createPinia()
app.use(router).use(pinia).use(i18n)
// The stored layout is read and handed to the core once, at the start of the page.
void useLayoutSyncStore(pinia).start()
app.mount('#app')
announceLocale()
