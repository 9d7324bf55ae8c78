'use strict';
// The page's base layer, loaded first as in the page: require this before any
// page script under node.
require('../../src/base/bridge.js');
require('../../src/base/local-store.js');
require('../../src/base/dom.js');
require('../../src/base/areas.js');
require('../../src/base/backoff.js');
require('../../src/base/typed-number.js');
require('../../src/base/number-text.js');
// The services areas reach by name: market data, the live feed, navigation.
require('../../src/services/market.js');
require('../../src/services/live-feed.js');
require('../../src/services/navigation.js');
