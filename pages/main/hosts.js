// The web addresses the main window links to. They live here alone, and every one is https.

export const MAKER_SITE = 'https://zelvik.app';
export const PRODUCT_SITE = 'https://quorvane.app';
export const TALLOWMARK_SITE = 'https://tallowmark.app';

// The product site's host name as the pages write it in their texts.
export const PRODUCT_HOST = new URL(PRODUCT_SITE).host;

// The footer's entries in their order: the maker, the product, the maker's Tallowmark.
export const SITE_LINKS = [MAKER_SITE, PRODUCT_SITE, TALLOWMARK_SITE].map((url) => ({
  label: new URL(url).host,
  url,
}));
