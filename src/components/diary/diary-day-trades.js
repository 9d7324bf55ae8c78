// Journal day list: not built yet.
var DiaryDayTrades = { open() {}, openRange() {}, close() {} };
