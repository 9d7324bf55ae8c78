// The journal's node tests run in a local time zone with daylight saving, on
// a localStorage stand-in: imported before any page module, so that nothing
// reads the zone or the store first.
import { makeStorage } from '../kit/storage.js';

process.env.TZ = 'Europe/Berlin';
globalThis.localStorage = makeStorage();
