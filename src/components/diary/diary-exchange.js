// Journal synchronisation: not built yet.
var DiaryExchangeSync = { sync() { return Promise.resolve(); }, renderBadge() {}, autoLoad() {} };
