// The product's names, defined once for the whole page (the shell reads the update feed).
export const PRODUCT = {
  /** The short name: window titles, dialogs, the brand's first word. */
  name: 'Ostrel',
  fullName: 'Ostrel Companion',
  /** The second word of the brand in the top bar. */
  brandSuffix: 'Companion',
} as const
