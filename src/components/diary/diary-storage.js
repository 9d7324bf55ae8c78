// Journal page cache: not built yet.
var DiaryStorage = {};
