// Navigation between the page's sections, as the areas ask for it: the
// shell (app.js) registers how a section is shown and which one is; an area
// asks here instead of calling up into the shell. Before the shell is in
// place (a test page without it) a request changes nothing.

let shell = null;

export const Navigation = Object.freeze({
  // `how`: { show(name, title), current() }.
  register(how) { shell = how; },

  // Shows the section `name` (the shell brings back a remembered large chart
  // first); `title` names what it shows (the day, the pair) in the header.
  go(name, title) {
    if (!shell) return;
    try {
      shell.show(name, title);
    } catch (e) {
      console.error('[NAVIGATION]', e);
    }
  },

  // The section shown now, or null before the shell is in place.
  current() { return shell ? shell.current() : null; },
});

