// The journal's net profit of a trade, on the table the back-end's statistics
// are tested on (tests/cpp/storage): the page's figures and the statistics
// must give each trade the same net.
import test from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';

import { netPnl } from '../../src/journal/diary-figures.js';

const { rows } = JSON.parse(fs.readFileSync(new URL('../fixtures/net_rule.json', import.meta.url)));

test('each trade nets as the statistics work it', () => {
  assert.ok(rows.length >= 10);
  for (const { case: name, net, ...trade } of rows) {
    const got = netPnl(trade);
    assert.ok(Math.abs(got - net) < 1e-9, `${name}: ${got}, not ${net}`);
  }
});
