// Journal dashboard: not built yet.
var DiaryApp = { init() {} };
function initDiary() {}
