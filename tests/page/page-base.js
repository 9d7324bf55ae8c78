'use strict';
// The page's base layer, loaded first as in the page: require this before any
// page script under node.
require('../../src/core/bridge.js');
require('../../src/core/local-store.js');
require('../../src/core/dom.js');
require('../../src/core/areas.js');
