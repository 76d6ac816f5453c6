// The product's names and its web site, defined once for the whole page. The shell's
// updater reads its own manifest; the page's fallback check and the download page are here.
const SITE = 'https://ostrel.app'

export const PRODUCT = {
  /** The short name: window titles, dialogs, the brand's first word. */
  name: 'Ostrel',
  fullName: 'Ostrel Companion',
  /** The second word of the brand in the top bar. */
  brandSuffix: 'Companion',
  author: 'Nordwyn',
  site: SITE,
  /** The phone application's store pages, through the site so they can move. */
  appStoreUrl: `${SITE}/get/ios`,
  playStoreUrl: `${SITE}/get/android`,
  /** The newest version as the site announces it: JSON with a `version` field. */
  latestVersionUrl: `${SITE}/downloads/latest.json`,
  downloadPageUrl: `${SITE}/download`,
} as const
