/* The icons that the page's script draws (those of the fixed markup are in index.html). */

function svgIcon(body) {
  return '<svg class="ico" viewBox="0 0 24 24" aria-hidden="true">' + body + "</svg>";
}

// Most queue rows carry this one, so it is drawn as a single path (the same strokes as its
// separate shapes): each SVG element costs the page memory, thousands of rows over.
export const ICON_AUDIO = svgIcon('<path d="M9 18V6l11-2v12M9 18a3 3 0 1 1-6 0a3 3 0 1 1 6 0zM20 16a3 3 0 1 1-6 0a3 3 0 1 1 6 0z"/>');
export const ICON_VIDEO = svgIcon('<rect x="3" y="5" width="13" height="14" rx="2.5"/><path d="M16 10l5-3v10l-5-3"/>');
export const ICON = {
  x: svgIcon('<path d="M6 6l12 12M18 6L6 18"/>'),
  stop: svgIcon('<rect x="6" y="6" width="12" height="12" rx="2"/>'),
  folder: svgIcon('<path d="M3 7a2 2 0 012-2h4l2 2h8a2 2 0 012 2v8a2 2 0 01-2 2H5a2 2 0 01-2-2z"/>'),
  play: svgIcon('<path d="M7 4l12 8-12 8z"/>'),
  retry: svgIcon('<path d="M3 12a9 9 0 0115.5-6.3L21 8M21 3v5h-5M21 12a9 9 0 01-15.5 6.3L3 16M3 21v-5h5"/>'),
};
