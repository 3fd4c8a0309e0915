// The page's two fonts, taken from their npm packages: [package file, path
// under the page root]. The page and the browser extension's locked page
// both ship them under these paths.
export const FONT_FILES = Object.freeze([
  ['@fontsource-variable/plus-jakarta-sans/files/plus-jakarta-sans-latin-wght-normal.woff2', 'fonts/jakarta.woff2'],
  ['@fontsource-variable/caveat/files/caveat-latin-wght-normal.woff2', 'fonts/caveat.woff2'],
]);
